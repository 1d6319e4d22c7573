// halvex-viewer: a reference viewer that plays the tablet's side of a session from the command line.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "app/base/ErrorText.h"
#include "app/session/Pairing.h"
#include "tools/viewer/RelayBridge.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/ViewerSession.h"
#include "tools/viewer/window/WindowMain.h"

namespace asio = boost::asio;
using namespace halvex;
using namespace halvex::viewer;

namespace {

// Thrown with the exit status that names the step that failed.
struct StepFailure : std::runtime_error {
    StepFailure(int status, const std::string& what) : std::runtime_error(what), status(status) {}
    int status;
};

// Wraps one awaited call so that its failure carries an exit status and a sentence. The work
// starts only when awaited here, inside the try, so errors from its body are caught. Text and work
// are taken by value because they have to last through the suspension.
template <typename T>
asio::awaitable<T> step(int status, std::string what, asio::awaitable<T> work) {
    try {
        co_return co_await std::move(work);
    } catch (const std::exception& error) {
        throw StepFailure(status, what + ": " + errorText(error));
    }
}

// With --sign-in-password-file, the form of the service's page filled with the file's first line.
asio::awaitable<std::string> signIn(const TabletService& service, const ViewerOptions& options) {
    std::optional<TabletService::Credentials> credentials;
    if (options.signInPasswordFile) {
        std::ifstream in(*options.signInPasswordFile);
        std::string password;
        // An empty file fails here, but an empty first line passes as an empty password. The line
        // break is not part of the result.
        if (!in || !std::getline(in, password)) {
            throw std::runtime_error("the password file " + options.signInPasswordFile->string() +
                                     " cannot be read.");
        }
        // Relies on an e-mail being given along with the password file.
        credentials = TabletService::Credentials{*options.signInEmail, std::move(password)};
    }
    co_return co_await service.signIn(std::move(credentials));
}

// Gets the ticket in one request for a guest, and otherwise through the sign-in, the list of
// computers and a session request. access is filled only on the second path, so a guest reaches
// joinRelay() without it.
asio::awaitable<SessionTicket> ticket(const TabletService& service, const ViewerOptions& options,
                                      std::optional<std::string>& access) {
    if (options.kind == "guest") {
        co_return co_await step(sessionRefused, "the guest session request failed",
                                service.guestSession(*options.invite));
    }
    access = co_await step(signInFailed, "the sign-in failed", signIn(service, options));
    auto macs = co_await step(sessionRefused, "the list of computers failed", service.macs(*access));
    // Points into macs, which therefore has to stay unchanged until the last use below.
    const MacEntry* chosen = nullptr;
    for (const auto& mac : macs) {
        // An id or name from the options picks the first match even if that computer is offline;
        // without one, the first online computer is taken.
        if (options.mac ? mac.id == *options.mac || mac.name == *options.mac : mac.online) {
            chosen = &mac;
            break;
        }
    }
    if (!chosen) {
        throw StepFailure(sessionRefused, options.mac ? "no computer " + *options.mac + " in this account."
                                                      : "no computer of this account is online.");
    }
    std::cout << "mac: " << chosen->name << " " << chosen->id << std::endl;
    auto made = co_await step(sessionRefused, "the session request failed",
                              service.ownerSession(*access, chosen->id, options.kind));
    if (options.kind == "legacy") {
        auto pairing = Pairing::fromCode(*options.pairing);
        // The ticket's fingerprint decides which certificate the session pins, so it has to equal
        // the one in the pairing code before the pairing secret replaces the proof that the
        // session sends.
        if (pairing.fingerprint != made.fingerprint) {
            throw StepFailure(sessionRefused, "the pairing code belongs to another certificate.");
        }
        made.proof = pairing.secret;
    }
    co_return made;
}

asio::awaitable<int> view(asio::io_context& io, ViewerOptions options) {
    TabletService service(io.get_executor(), options.service);
    std::optional<std::string> access;
    auto made = co_await ticket(service, options, access);
    auto connection = co_await step(connectionFailed, "joining the relay failed",
                                    joinRelay(service.account(), made.session, access));
    // Both executors belong to the same io_context, which one thread runs, so the session's
    // handlers do not overlap. The local pointer keeps the session alive until run() returns.
    auto session = ViewerSession::make({io.get_executor(), io.get_executor()}, std::move(connection), made,
                                       std::move(options));
    co_return co_await session->run();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--open-url") {
        return openUrl(arguments[1]);
    }
    // The desktop entry's scheme handler: `--window %u` with the sign-in's callback address.
    auto callback = std::ranges::find_if(arguments, [](const std::string& argument) {
        return argument.starts_with("com.halvexremote.auth:");
    });
    // Checked before --window, because the desktop entry passes that flag along with the callback
    // address, and the address has to win.
    if (callback != arguments.end()) {
        return openUrl(*callback);
    }
    if (std::ranges::find(arguments, "--window") != arguments.end()) {
        return runWindow(arguments);
    }
    ViewerOptions options;
    try {
        options = ViewerOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "halvex-viewer: " << error.what() << "\n"
                  << ViewerOptions::description().hint() << std::endl;
        return usage;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? ViewerOptions::description().helpText()
                                   : ViewerOptions::description().versionText());
        return done;
    }
    asio::io_context io;
    int status = connectionFailed;
    asio::co_spawn(io, view(io, std::move(options)), [&](std::exception_ptr error, int result) {
        // After an exception the result is only a default value, so the handlers below overwrite
        // it.
        status = result;
        if (!error) {
            return;
        }
        // StepFailure has to be caught before its base class std::exception, or the status of the
        // failed step would be lost.
        try {
            std::rethrow_exception(error);
        } catch (const StepFailure& failure) {
            std::cerr << "halvex-viewer: " << failure.what() << std::endl;
            status = failure.status;
        } catch (const std::exception& failure) {
            std::cerr << "halvex-viewer: " << errorText(failure) << std::endl;
            status = connectionFailed;
        }
    });
    // Returns when the coroutine and its remaining handlers have finished; status is set by then.
    io.run();
    return status;
}
