/*
 * Carries out a parsed command line inside the running instance and writes the outcome to the
 * caller's reply. Commands with an immediate outcome print it and let go of the reply. An
 * invitation and a session end take longer, so their replies wait in two lists, which keeps the
 * callers' connections open. Subscriptions to the host's values, made in the constructor, print to
 * the waiting replies and clear the lists once the outcome is known. The subscriptions and the
 * invitation task refer to this object, so it has to outlive them.
 */
#include "app/ui/InstanceCommands.h"

#include "app/ui/FileExchangePanel.h"
#include "app/ui/GuestAccessSheet.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/SessionEnd.h"
#include "app/ui/StatusPresentation.h"

namespace halvex {

InstanceCommands::InstanceCommands(HostAppDelegate& delegate, DesktopBrowser& browser,
                                   std::function<void()> showWindow)
    : delegate_(delegate), browser_(browser), showWindow_(std::move(showWindow)) {
    // The published value is ignored: answerInvites reads the invitation and the message afresh,
    // so it does not matter which of the two changed.
    auto answer = [this](const auto&) { answerInvites(invite_.running()); };
    subscriptions_.emplace_back(delegate.host->guestInvite.subscribe(answer, true));
    subscriptions_.emplace_back(delegate.host->inviteMessage.subscribe(answer, true));
    subscriptions_.emplace_back(delegate.host->activeSessionID.subscribe(
        [this](const std::optional<Uuid>& session) {
            // A change to another session is not an end; the callers wait until no session is
            // left.
            if (session) {
                return;
            }
            for (const auto& reply : waitingForEnd_) {
                printState(*reply);
            }
            waitingForEnd_.clear();
        },
        false));
}

void InstanceCommands::stop() {
    waitingForEnd_.clear();
    invite_.cancel();
    signIn_.cancel();
}

// The sign-in does not replace the rest of the line: with `--sign-in` alone the window is shown as
// well. A URL takes precedence over a command, and an instance without a window has an empty
// `showWindow_`.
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
    // A new login would compete with a profile already there, one still loading, a restore that
    // can be tried again, or a login started here earlier, so each of these rules it out.
    if (!account->profile->has_value() && !*account->loading && !account->canRetryRestore() &&
        !signIn_.running()) {
        signIn_ = Task::spawn(delegate_.executors.main, account->login(), "signIn");
    }
}

void InstanceCommands::printState(InstanceReply& reply) {
    reply.print("status: " + shownText(StatusPresentation::textOf(delegate_.host->status())));
    reply.print("problem: " + shownProblem());
    auto wire = delegate_.host->activeWire();
    auto use = wire && wire->link() ? wire->link()->use() : std::nullopt;
    // There is a link line only while a wire has a link with a measured use. The rates are cut to
    // whole kbit/s, so 4500999 prints as 4500, while the frame rate is rounded: 29.97 + 0.5 is cut
    // to 30.
    if (use) {
        reply.print("link: " + std::to_string(use->estimate / 1000) + " kbit/s estimados, vídeo a " +
                    std::to_string(use->bitRate / 1000) + " kbit/s e " +
                    std::to_string(static_cast<int>(use->frameRate + 0.5)) + " quadros/s");
    }
}

// An empty text means no problem. A problem the host reports itself comes before the lack of a
// display.
std::string InstanceCommands::shownProblem() const {
    if (auto problem = StatusPresentation::problemOf(*delegate_.host)) {
        return *problem;
    }
    // What the window and the headless lines show while the host itself reports nothing.
    if (!hasDisplayServer()) {
        return std::string(noDisplayText);
    }
    return "";
}

void InstanceCommands::run(CommandLine::Command command, const std::string& path,
                           const std::shared_ptr<InstanceReply>& reply) {
    auto& host = *delegate_.host;
    switch (command) {
        case CommandLine::Command::status:
            break;
        case CommandLine::Command::start:
            host.resume(delegate_.signedIn);
            // The failure is printed here rather than through printState because it can be one
            // that shownProblem does not know, such as a missing sign-in.
            if (auto failure = startFailure()) {
                reply->print("status: " + shownText(StatusPresentation::textOf(host.status())));
                reply->print("problem: " + *failure);
                reply->fail();
                return;
            }
            break;
        case CommandLine::Command::stop:
            host.pause();
            break;
        case CommandLine::Command::endSession:
            if (!host.connected()) {
                reply->print("session: Nenhuma sessão para encerrar.");
                reply->fail();
                break;
            }
            endActiveSession(host);
            // The state after the end: the viewer is told first, then the session goes.
            waitingForEnd_.push_back(reply);
            // No state is printed yet: the subscription to the session does it, and the stored
            // reply keeps the caller connected until then.
            return;
        case CommandLine::Command::sendFile:
        case CommandLine::Command::acceptFile:
        case CommandLine::Command::refuseFile:
        case CommandLine::Command::cancelFile:
            reply->print("file: " + runFile(command, path, *reply));
            return;
        case CommandLine::Command::invite:
            invite(reply);
            return;
        case CommandLine::Command::revokeInvite:
            if (!host.guestInvite->has_value()) {
                reply->print("invite: Nenhum convite para revogar.");
                reply->fail();
                return;
            }
            host.revokeGuest();
            reply->print("invite: Convite revogado.");
            return;
    }
    printState(*reply);
}

// An invitation that exists already, pending or ready, is reused: the caller joins the waiting
// list and no second one is sent.
void InstanceCommands::invite(const std::shared_ptr<InstanceReply>& reply) {
    auto& host = *delegate_.host;
    if (!host.guestInvite->has_value()) {
        if (auto unavailable = GuestAccessSheet::inviteUnavailable(host)) {
            reply->print("invite: " + shownText(*unavailable));
            reply->fail();
            return;
        }
        // The lambda takes the object as a parameter instead of capturing it: parameters live in
        // the coroutine's frame, while captures would go with the temporary lambda at the end of
        // this statement, before the coroutine is done.
        invite_ = Task::spawn(
            delegate_.executors.main,
            [](InstanceCommands& commands) -> boost::asio::awaitable<void> {
                co_await commands.delegate_.host->inviteGuest();
                // The task still counts as running at this point, so `false` is passed outright;
                // otherwise a send that produced no invitation would leave its callers waiting.
                commands.answerInvites(false);
            }(*this),
            "inviteGuest");
    }
    waitingForInvite_.push_back(reply);
    // With a ready invitation this answers at once, without waiting for a change to be published.
    answerInvites(invite_.running());
}

void InstanceCommands::answerInvites(bool sending) {
    const auto& host = *delegate_.host;
    const auto& invitation = *host.guestInvite;
    // A ready invitation gives code, password and expiry. One that is not ready keeps the callers
    // waiting, as does none while `sending`. None with nothing being sent is a failure, and the
    // invite message is printed.
    bool ready = invitation && invitation->ready();
    // Until the service answers, a pending invitation (or the send that makes one) keeps the callers waiting.
    if (waitingForInvite_.empty() || (!ready && (invitation || sending))) {
        return;
    }
    auto line = ready ? invitation->code + " " + invitation->password + " " +
                            GuestAccessSheet::expiryText(*invitation)
                      : *host.inviteMessage;
    for (const auto& reply : waitingForInvite_) {
        reply->print("invite: " + line);
    }
    waitingForInvite_.clear();
}

std::optional<std::string> InstanceCommands::startFailure() const {
    const auto& host = *delegate_.host;
    // Starting counts as success, since the command does not wait for the host to listen. The
    // checks below run from the specific reason to the general one, so the last text appears only
    // when nothing else explains the failure.
    if (*host.listening || *host.starting) {
        return std::nullopt;
    }
    if (auto problem = shownProblem(); !problem.empty()) {
        return problem;
    }
    if (!delegate_.signedIn->accountID()) {
        return "Entre na conta para disponibilizar este computador.";
    }
    if (!*host.screenRecordingAllowed || !*host.inputControlAllowed) {
        return std::string(hasDisplayServer() ? permissionsMissingText : noDisplayText);
    }
    return "Não foi possível disponibilizar este computador.";
}

std::string InstanceCommands::runFile(CommandLine::Command command, const std::string& path,
                                      InstanceReply& reply) {
    // Each command acts only where the window's file panel shows its button.
    auto& files = *delegate_.host->files();
    auto refuse = [&reply](std::string text) {
        reply.fail();
        return text;
    };
    // A pending offer and a transfer are told apart by these two values: with a request present,
    // cancelling is refused even if a name is set, because an offer has to be accepted or refused
    // instead.
    bool offered = files.request->has_value();
    bool busy = files.name->has_value();
    switch (command) {
        case CommandLine::Command::sendFile:
            if (!*files.available) {
                return refuse("Conecte o iPad para enviar um arquivo.");
            }
            if (busy) {
                return refuse("Já existe uma transferência em andamento.");
            }
            // The size is announced before the pick so that the watch knows it when the transfer
            // begins. A size that cannot be read is no failure here; the path still goes to the
            // exchange.
            if (std::error_code error; delegate_.transferWatch) {
                if (auto size = std::filesystem::file_size(path, error); !error) {
                    delegate_.transferWatch->expectSize(size);
                }
            }
            files.pick(std::filesystem::path(path));
            // No name after the pick means that no transfer began. The reply fails, but the
            // exchange's own message is still returned as the explanation.
            if (!files.name->has_value()) {
                reply.fail();
            }
            break;
        case CommandLine::Command::acceptFile:
        case CommandLine::Command::refuseFile:
            if (!offered) {
                return refuse("Nenhum arquivo aguarda resposta.");
            }
            if (command == CommandLine::Command::acceptFile) {
                files.accept();
            } else {
                files.abort(FileExchangePanel::refusedText);
            }
            break;
        // `run` passes only the four file commands, so this branch is the cancellation.
        default:
            if (!busy || offered) {
                return refuse("Nenhuma transferência em andamento.");
            }
            files.abort(FileExchangePanel::cancelledText);
            break;
    }
    return shownText(files.message->value_or(""));
}

}  // namespace halvex
