#include "support/PulseServer.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace halvex::test {

PulseServer::PulseServer() {
    char pattern[] = "/tmp/halvex-pulse-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp");
    }
    directory_ = pattern;
    auto socket = directory_ / "native";
    server_ = "unix:" + socket.string();
    std::vector<std::string> environment{
        "XDG_RUNTIME_DIR=" + directory_.string(), "HOME=" + directory_.string(),
        "PULSE_RUNTIME_PATH=" + directory_.string(), "PULSE_STATE_PATH=" + directory_.string()};
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                 "--system=false", "-n", "--use-pid-file=false", "--log-target=stderr",
                                 "--log-level=error", "-L",
                                 "module-native-protocol-unix socket=" + socket.string(), "-L",
                                 "module-null-sink sink_name=halvex_test_sink", "-L", "module-always-sink"},
        environment);
    setenv("PULSE_SERVER", server_.c_str(), 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (std::filesystem::exists(socket) &&
            std::system(("pactl --server=" + server_ + " info >/dev/null 2>&1").c_str()) == 0) {
            std::system(
                ("pactl --server=" + server_ + " set-default-sink halvex_test_sink >/dev/null 2>&1").c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("PulseAudio did not start");
}

PulseServer::~PulseServer() {
    process_.reset();
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace halvex::test
