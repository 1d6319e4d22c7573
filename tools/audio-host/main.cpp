// halvex-audio-host [--bundle PATH]: serves the virtual microphone driver's two devices to PulseAudio until
// SIGTERM or SIGINT.

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/audio-host/AudioHost.h"
#include "tools/audio-host/DriverBundle.h"

namespace {

std::atomic<bool> stopping{false};

void requestStop(int) {
    stopping = true;
}

// A private folder for the modules' pipes, in the user's runtime folder when there is one.
std::filesystem::path makeFifoDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/halvex-audio-host-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("não foi possível criar a pasta dos canais em " + pattern);
    }
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path bundle =
        std::filesystem::path(HALVEX_PREFIX) / "lib/halvex-remote/HalvexRemoteMicrophone.driver";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--bundle" && i + 1 < argc) {
            bundle = argv[++i];
        } else {
            std::cerr << "uso: halvex-audio-host [--bundle PASTA]" << std::endl;
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    try {
        halvex::DriverBundle driver(bundle);
        const auto fifoDirectory = makeFifoDirectory();
        {
            halvex::AudioHost host(driver, fifoDirectory);
            host.run(stopping);
        }
        std::error_code ignored;
        std::filesystem::remove_all(fifoDirectory, ignored);
    } catch (const std::exception& error) {
        std::cerr << "halvex-audio-host: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
