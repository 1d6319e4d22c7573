#include "app/ui/HalvexRemoteMac.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/base/Log.h"
#include "app/ui/CommandLine.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/InstanceClient.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/QtTranslations.h"
#include "app/ui/RunningInstance.h"

namespace halvex {

namespace {

void fail(const std::string& text) {
    std::fprintf(stderr, "halvex-remote: %s\n", text.c_str());
}

// Under systemd the journal takes the lines; otherwise a file of the user's state folder, also on the
// terminal when there is one.
void startLog(const CommandLine& line) {
    Log::setVerbose(line.verbose);
    if (std::getenv("JOURNAL_STREAM") && std::getenv("INVOCATION_ID")) {
        Log::writeToJournal();
        return;
    }
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder = state && *state == '/' ? std::filesystem::path(state)
                                   : home && *home == '/' ? std::filesystem::path(home) / ".local/state"
                                                          : std::filesystem::path();
    if (folder.empty()) {
        return;
    }
    constexpr std::uintmax_t logLimit = 1024 * 1024;
    try {
        Log::writeToFile(folder / "halvex-remote/halvex-remote.log", logLimit, ::isatty(STDERR_FILENO) != 0);
    } catch (const std::runtime_error& error) {
        fail(error.what());
    }
}

// The window needs a screen. The headless instance stays off the display server: Qt ends the whole process
// when its display connection breaks, and a headless host must outlive an X server that a display manager
// restarts (capture, input and the clipboard keep connections of their own).
bool chooseDisplay(const CommandLine& line) {
    if (line.headless) {
        if (!std::getenv("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return true;
    }
    return hasDisplayServer() || std::getenv("QT_QPA_PLATFORM");
}

// The arguments as the running instance must read them: its working folder is not this one.
std::vector<std::string> forInstance(std::vector<std::string> arguments, const CommandLine& line) {
    if (line.command == CommandLine::Command::sendFile) {
        for (auto& argument : arguments) {
            if (argument == line.path) {
                argument = std::filesystem::absolute(line.path).lexically_normal().string();
            }
        }
    }
    return arguments;
}

}  // namespace

int HalvexRemoteMac::main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLine line;
    try {
        line = CommandLine::parse(arguments);
    } catch (const CommandLine::Error& error) {
        fail(error.what());
        std::fprintf(stderr, "%s\n", CommandLine::description().hint().c_str());
        return 2;
    }
    if (line.isQuestion()) {
        auto text =
            line.help ? CommandLine::description().helpText() : CommandLine::description().versionText();
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    try {
        // Handing over needs no display: a command works from a terminal of a computer without a screen.
        if (auto answered =
                handToRunningInstance(forInstance(CommandLine::description().expand(arguments), line))) {
            return *answered;
        }
        if (line.isRequest()) {
            fail("o Halvex Remote não está em execução.");
            return 1;
        }
        if (!chooseDisplay(line)) {
            fail("nenhuma tela disponível; use --headless para rodar sem janela.");
            return 1;
        }
        startLog(line);
        QApplication application(argc, argv);
        QApplication::setApplicationName("Halvex Remote");
        QApplication::setQuitOnLastWindowClosed(HostAppDelegate::terminatesAfterLastWindowClosed);
        QIcon::setFallbackThemeName("Adwaita");
        // The standard dialogs (file chooser, alerts) in the language of the application's own texts.
        QTranslator qtTexts;
        loadQtTranslations(qtTexts);
        return RunningInstance(line, arguments).run(application);
    } catch (const std::exception& error) {
        fail(error.what());
        return 1;
    }
}

}  // namespace halvex
