#include "app/ui/InstanceCommands.h"

#include "app/ui/SessionEnd.h"
#include "app/ui/StatusPresentation.h"

namespace halvex {

InstanceCommands::InstanceCommands(HostAppDelegate& delegate, DesktopBrowser& browser,
                                   std::function<void()> showWindow)
    : delegate_(delegate), browser_(browser), showWindow_(std::move(showWindow)) {}

void InstanceCommands::handle(const CommandLine& line, const std::shared_ptr<InstanceReply>& reply) {
    if (line.signIn) {
        signInIfSignedOut();
    }
    if (line.openURL) {
        browser_.deliver(*line.openURL);
    } else if (line.command) {
        run(*line.command, line.path, reply);
    } else if (showWindow_) {
        showWindow_();
    }
}

void InstanceCommands::signInIfSignedOut() {
    const auto& account = delegate_.account;
    if (!account->profile->has_value() && !*account->loading && !account->canRetryRestore() &&
        !signIn_.running()) {
        signIn_ = Task::spawn(delegate_.executors.main, account->login(), "signIn");
    }
}

void InstanceCommands::printState(InstanceReply& reply) {
    reply.print("status: " + std::string(StatusPresentation::textOf(delegate_.host->status())));
    reply.print("problem: " + delegate_.host->problem->value_or(""));
}

void InstanceCommands::run(CommandLine::Command command, const std::string&,
                           const std::shared_ptr<InstanceReply>& reply) {
    auto& host = *delegate_.host;
    switch (command) {
        case CommandLine::Command::status:
            break;
        case CommandLine::Command::start:
            host.availabilityPaused = false;
            host.start(delegate_.signedIn);
            break;
        case CommandLine::Command::stop:
            host.availabilityPaused = true;
            host.stop();
            break;
        case CommandLine::Command::endSession:
            endActiveSession(host);
            break;
        default:
            reply->print("Este comando precisa de uma versão mais nova do Halvex Remote.");
            return;
    }
    printState(*reply);
}

}  // namespace halvex
