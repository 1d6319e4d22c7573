/*
 * Runs a PulseAudio daemon whose socket, state and home lie in one temporary folder. The
 * constructor fixes the folder and PULSE_SERVER once, and start launches the daemon and returns
 * only when pactl gets an answer. Because the address does not change, kill followed by start
 * gives clients the same server again.
 */
#include "support/PulseServer.h"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>

#include "support/WaitUntil.h"

namespace halvex::test {

PulseServer::PulseServer(Sinks sinks) : sinks_(sinks) {
    char pattern[] = "/tmp/halvex-pulse-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp");
    }
    directory_ = pattern;
    server_ = "unix:" + (directory_ / "native").string();
    setenv("PULSE_SERVER", server_.c_str(), 1);
    start();
}

void PulseServer::start() {
    const auto socket = directory_ / "native";
    // A killed daemon leaves its socket file behind. Removing it makes the existence check below
    // see only the new daemon's socket.
    std::error_code ignored;
    std::filesystem::remove(socket, ignored);
    std::vector<std::string> environment{
        "XDG_RUNTIME_DIR=" + directory_.string(), "HOME=" + directory_.string(),
        "PULSE_RUNTIME_PATH=" + directory_.string(), "PULSE_STATE_PATH=" + directory_.string()};
    std::vector<std::string> arguments{"pulseaudio",
                                       "--daemonize=no",
                                       "--exit-idle-time=-1",
                                       "--disallow-exit",
                                       "--system=false",
                                       "-n",
                                       "--use-pid-file=false",
                                       "--log-target=stderr",
                                       "--log-level=error",
                                       "-L",
                                       "module-native-protocol-unix socket=" + socket.string()};
    if (sinks_ == Sinks::testSink) {
        arguments.insert(arguments.end(), {"-L", "module-null-sink sink_name=halvex_test_sink"});
    }
    // This module supplies a null sink only while there is no other. Loaded after the test sink it
    // adds none; with automaticOnly it provides the single sink.
    arguments.insert(arguments.end(), {"-L", "module-always-sink"});
    process_ = std::make_unique<ChildProcess>(arguments, environment);
    bool answers = waitUntil(
        [&] {
            // The socket file can exist before the daemon serves it, so pactl must also succeed.
            // The cheap file check spares a process per round until then.
            return std::filesystem::exists(socket) &&
                   std::system(("pactl --server=" + server_ + " info >/dev/null 2>&1").c_str()) == 0;
        },
        std::chrono::seconds(10));
    if (!answers) {
        throw std::runtime_error("PulseAudio did not start");
    }
    // Done on each start, since a restarted daemon has to be told again.
    if (sinks_ == Sinks::testSink) {
        std::system(
            ("pactl --server=" + server_ + " set-default-sink halvex_test_sink >/dev/null 2>&1").c_str());
    }
}

void PulseServer::kill() {
    ::kill(process_->pid(), SIGKILL);
    // Waits for the killed process to be gone before its object is dropped, so a following start
    // does not overlap it.
    process_->wait(std::chrono::milliseconds(5000));
    process_.reset();
}

PulseServer::~PulseServer() {
    process_.reset();
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace halvex::test
