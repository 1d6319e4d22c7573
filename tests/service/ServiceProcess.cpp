/*
 * Starts halvex-service and its commands as child processes for the tests and signs in to a
 * running service the way a browser would. A service is asked for port 0 and prints its address on
 * its output, which the constructor reads through a pipe; the port and the sign-in helpers work
 * from that address. Commands that run to an end write to a temporary file instead, read once they
 * have exited. Sign-in builds an authorization address, lets the dev browser follow it to a
 * callback, and redeems the code found there with the verifier the address was made from.
 */
#include "ServiceProcess.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/account/HalvexService.h"
#include "support/TestHttpServer.h"

#include "app/account/HalvexService.h"
#include "support/TestHttpServer.h"

namespace halvex::test {

ServiceProcess::ServiceProcess(std::vector<std::string> options, std::vector<std::string> launcher,
                               std::string program) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        throw std::runtime_error("no pipe for halvex-service");
    }
    // A test program run against a shared database points every service at it, in place of its own file.
    if (const char* database = std::getenv("HALVEX_SERVICE_DATABASE")) {
        auto file = std::find_if(options.begin(), options.end(), [](const std::string& option) {
            return option == "--state" || option == "--database";
        });
        // Only the value after the option is replaced, so `--state a.json` stays `--state` with
        // the shared database behind it. Without such a pair, `--database` is appended.
        if (file != options.end() && file + 1 != options.end()) {
            file[1] = database;
        } else {
            options.insert(options.end(), {"--database", database});
        }
    }
    // A whole run may be made on one count of connection threads; a test's own count holds.
    const char* threads = std::getenv("HALVEX_SERVICE_THREADS");
    if (threads && std::find(options.begin(), options.end(), "--threads") == options.end()) {
        options.insert(options.end(), {"--threads", threads});
    }
    // The launcher comes first and the program follows as its arguments, so a launcher must end
    // where a command may begin. With an empty launcher the program itself is argv[0].
    auto argv = std::move(launcher);
    argv.insert(argv.end(), {std::move(program), "--port", "0"});
    argv.insert(argv.end(), options.begin(), options.end());
    // The child writes into the pipe. This process then closes its own write end, since otherwise
    // the read below would never see end of file when the child exits without printing a line.
    process_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, pipe[1]);
    ::close(pipe[1]);
    std::string line;
    pollfd ready{pipe[0], POLLIN, 0};
    char c = 0;
    // One byte at a time, up to the first newline. The 10 seconds apply to each wait for a byte,
    // not to the whole line; a timeout, an error or end of file ends the loop with what has come
    // so far.
    while (::poll(&ready, 1, 10000) == 1 && ::read(pipe[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(pipe[0]);
    // Everything from "http" to the end of the line is taken as the address, so the service must
    // print nothing after it.
    auto start = line.find("http");
    if (start == std::string::npos) {
        throw std::runtime_error("halvex-service did not start: " + line);
    }
    url_ = line.substr(start);
}

unsigned short ServiceProcess::port() const {
    return static_cast<unsigned short>(std::stoi(url_.substr(url_.rfind(':') + 1)));
}

long ServiceProcess::residentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // The line reads like "VmRSS:   5120 kB"; stol skips the blanks and stops at the unit,
            // giving 5120.
            return std::stol(line.substr(6));
        }
    }
    // No such line was found, or the status file could not be opened because the process is gone.
    return -1;
}

ServiceCommand runServiceCommand(const std::vector<std::string>& arguments) {
    char pattern[] = "/tmp/halvex-command-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("no file for the output of halvex-service");
    }
    std::vector<std::string> argv{HALVEX_SERVICE_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess command(argv, {}, fd);
    ::close(fd);
    ServiceCommand result;
    // The output goes to a file, so a command that prints a lot cannot block on a full pipe while
    // it is waited for. Without an exit status after 60 seconds the result is -1.
    result.status = command.wait(std::chrono::seconds(60)).value_or(-1);
    std::ifstream in(pattern);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    ::unlink(pattern);
    return result;
}

void addAccount(const std::string& database, const std::string& name, const std::string& email,
                const std::string& password) {
    auto file = std::filesystem::temp_directory_path() / ("halvex-password-" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of this statement, so the password is on disk
    // before the command reads it.
    std::ofstream(file) << password << "\n";
    auto added = runServiceCommand({"account", "add", "--database", database, "--name", name, "--email",
                                    email, "--password-file", file});
    // Removed before the status is looked at, so a failed command leaves no password file behind.
    std::filesystem::remove(file);
    if (added.status != 0) {
        throw std::runtime_error("halvex-service account add " + email + " failed: " + added.output);
    }
}

std::string devBrowserCallback(const std::string& address) {
    // A stand-in for halvex-remote that keeps the address it is handed.
    auto folder =
        std::filesystem::temp_directory_path() / ("halvex-dev-browser-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto handed = folder / "handed";
    std::filesystem::remove(handed);
    {
        // The inner block closes the script before it is run; an executable still open for writing
        // cannot be started on Linux.
        std::ofstream script(folder / "halvex-remote");
        script << "#!/bin/sh\n[ \"$1\" = --open-url ] && printf %s \"$2\" > '" << handed.string() << "'\n";
    }
    std::filesystem::permissions(folder / "halvex-remote", std::filesystem::perms::owner_all);
    // The folder stands first in PATH, so the script is found ahead of an installed halvex-remote.
    ChildProcess browser({HALVEX_DEV_BROWSER, address},
                         {"PATH=" + folder.string() + ":" + std::string(std::getenv("PATH"))});
    auto status = browser.wait(std::chrono::seconds(30));
    std::ifstream in(handed);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove_all(folder);
    // An empty optional also differs from 0, so a browser that did not finish in time gives the
    // empty string just as a failed one does.
    if (status != 0) {
        return "";
    }
    return text.str();
}

HalvexGrant signedIn(boost::asio::io_context& io, const ServiceProcess& service) {
    HalvexService client(io.get_executor(), service.url());
    const std::string verifier(50, 'v');
    auto callback = devBrowserCallback(client.authorizationURL("s", verifier));
    // From "…?code=abc&state=s" this leaves "abc&state=s", and the next line cuts at the '&' to
    // get "abc". With no '&' the whole rest is the code.
    auto code = callback.substr(callback.find("code=") + 5);
    return runUntilDone(io, client.redeem(code.substr(0, code.find('&')), verifier));
}

std::string signedInAccess(const std::string& url) {
    // A context of its own lets callers that have none sign in with the address alone.
    boost::asio::io_context io;
    HalvexService client(io.get_executor(), url);
    const std::string verifier(50, 'v');
    auto callback = devBrowserCallback(client.authorizationURL("s", verifier));
    auto code = callback.substr(callback.find("code=") + 5);
    return runUntilDone(io, client.redeem(code.substr(0, code.find('&')), verifier)).access;
}

}  // namespace halvex::test
