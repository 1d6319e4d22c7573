// halvex-service: the account and relay service.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <iostream>

#include "app/base/ErrorText.h"
#include "app/base/Log.h"
#include "tools/service/AccountCommand.h"
#include "tools/service/ServiceServer.h"

namespace {

// Every connection takes a descriptor: take all that the hard limit allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halvex::service;
    if (argc > 1 && std::string_view(argv[1]) == "account") {
        return accountCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    raiseDescriptorLimit();
    // Started by systemd, standard error is the journal, which keeps the time itself.
    if (std::getenv("JOURNAL_STREAM")) {
        halvex::Log::writeToJournal();
    }
    try {
        auto options = ServiceOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help || options.version) {
            std::cout << (options.help ? ServiceOptions::description().helpText()
                                       : ServiceOptions::description().versionText());
            return 0;
        }
        boost::asio::io_context io;
        ServiceServer server(io, options);
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        // The first signal drains the node, a second one ends it at once.
        signals.async_wait([&](auto, int) {
            signals.async_wait([&io](auto, int) { io.stop(); });
            boost::asio::co_spawn(io, server.drain(options.drainGrace), [&io](std::exception_ptr error) {
                logEscaped("stopping failed", error);
                io.stop();
            });
        });
        int status = 0;
        // The listener ends on its own only when draining closed it; the drain then stops the service.
        boost::asio::co_spawn(io, server.run(), [&](std::exception_ptr error) {
            if (error) {
                logEscaped("the listener stopped", error);
                status = 1;
                io.stop();
            }
        });
        std::cout << "halvex-service: " << server.listening() << std::endl;
        io.run();
        // Sessions still suspended refer to the server; unwinding them against a half-destroyed server
        // crashed. Every change of state is already saved, so end the process as a signal would.
        std::cout.flush();
        std::_Exit(status);
    } catch (const std::invalid_argument& error) {
        std::cerr << "halvex-service: " << error.what() << "\n"
                  << ServiceOptions::description().hint() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "halvex-service: " << halvex::errorText(error) << std::endl;
        return 2;
    }
}
