// halvex-audio-host [--bundle PATH]: serves the virtual microphone driver's two devices to PulseAudio until
// SIGTERM or SIGINT.

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/base/ProgramHelp.h"
#include "tools/audio-host/AudioHost.h"
#include "tools/audio-host/DriverBundle.h"

namespace {

// The handler's only link to main, which passes it to run. A signal handler may do little more
// than set a lock-free atomic, so cleanup waits until run returns.
std::atomic<bool> stopping{false};

void requestStop(int) {
    stopping = true;
}

// A private folder for the modules' pipes, in the user's runtime folder when there is one.
std::filesystem::path makeFifoDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset and an empty XDG_RUNTIME_DIR both lead to /tmp.
    std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/halvex-audio-host-XXXXXX";
    // mkdtemp replaces the six X in place, so after success pattern holds the real folder's name;
    // only the owner has access to it.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("não foi possível criar a pasta dos canais em " + pattern);
    }
    return pattern;
}

const halvex::ProgramHelp& description() {
    static const halvex::ProgramHelp text{
        "halvex-audio-host",
        "Serve os dois aparelhos do microfone virtual do Halvex Remote ao PulseAudio até SIGTERM ou SIGINT.",
        {
            {"--bundle", "PASTA",
             "o pacote do driver (padrão " HALVEX_PREFIX "/lib/halvex-remote/HalvexRemoteMicrophone.driver)"},
            {"--help", "", "mostra esta ajuda e sai"},
            {"--version", "", "mostra a versão e sai"},
        },
        {
            {0, "encerrado por SIGTERM ou SIGINT"},
            {1, "o driver não carregou ou o PulseAudio não respondeu"},
            {2, "opção inválida"},
        },
    };
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path bundle =
        std::filesystem::path(HALVEX_PREFIX) / "lib/halvex-remote/HalvexRemoteMicrophone.driver";
    auto arguments = description().expand(std::vector<std::string>(argv + 1, argv + argc));
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (argument == "--help" || argument == "--version") {
            std::cout << (argument == "--help" ? description().helpText() : description().versionText());
            return 0;
        }
        // A --bundle that comes last or has an empty value falls through to the error and status
        // 2. The increment skips the path; a repeated option keeps the last one.
        if (argument == "--bundle" && i + 1 < arguments.size() && !arguments[i + 1].empty()) {
            bundle = arguments[++i];
        } else {
            std::cerr << "halvex-audio-host: opção inválida: " << argument << "\n"
                      << description().hint() << std::endl;
            return 2;
        }
    }
    // sa_flags stays zero: without SA_RESTART, an interrupted blocking call can return EINTR
    // instead of resuming.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    try {
        halvex::DriverBundle driver(bundle);
        const auto fifoDirectory = makeFifoDirectory();
        {
            // The inner block destroys the host before its folder is deleted, while driver,
            // declared outside, outlives it.
            halvex::AudioHost host(driver, fifoDirectory);
            host.run(stopping);
        }
        // With an error_code remove_all reports failure without throwing, so a leftover folder
        // does not change the exit status.
        std::error_code ignored;
        std::filesystem::remove_all(fifoDirectory, ignored);
    } catch (const std::exception& error) {
        std::cerr << "halvex-audio-host: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
