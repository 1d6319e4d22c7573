#include "app/platform/linux/DesktopBrowser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "app/base/Log.h"

extern char** environ;

namespace halvex {

DesktopBrowser::DesktopBrowser(std::optional<std::string> program)
    : program_(program ? *program : "xdg-open") {}

bool DesktopBrowser::open(const std::string& address, Answer answer) {
    std::string program = program_;
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (int failure = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); failure != 0) {
        Log::error(LogCategory::general, "Não foi possível iniciar o navegador " + program_ + ".");
        return false;
    }
    // The browser may outlive the sign-in; only its exit status is collected, so that no zombie stays behind.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    answer_ = std::move(answer);
    return true;
}

void DesktopBrowser::deliver(std::string callback) {
    if (answer_) {
        answer_(std::move(callback));
    }
}

}  // namespace halvex
