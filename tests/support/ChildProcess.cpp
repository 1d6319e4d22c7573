/*
 * Starts a program in its own process group, polls for its end and stops the group with signals.
 * The exit status is fetched from the system once and kept; later calls go by that stored value,
 * which also keeps a finished process from being signalled.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/WaitUntil.h"

extern char** environ;

namespace halvex::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment,
                           std::optional<int> stdoutFd) {
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    for (auto& extra : environment) {
        // The name keeps its '=', so FOO=1 replaces FOO=0 but leaves FOOBAR=0 alone.
        auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(extra);
    }
    // Pointers are taken only now that `env` is complete; a later push_back could move the
    // strings.
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd) {
        posix_spawn_file_actions_adddup2(&actions, *stdoutFd, STDOUT_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that stop() reaches what it starts too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int error = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    return !status_ && !wait(std::chrono::milliseconds(0));
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    waitUntil(
        [&] {
            int status = 0;
            // waitpid() hands out an exit status once, so it is not asked again after status_ is
            // set. Death by a signal maps to 128 plus its number, as in a shell: SIGTERM (15)
            // gives 143.
            if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return status_.has_value();
        },
        timeout);
    return status_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) {
        return;
    }
    // The negative pid addresses the whole group, whose id equals the child's pid because the
    // constructor asked for group 0.
    kill(-pid_, SIGTERM);
    if (!wait(grace)) {
        kill(-pid_, SIGKILL);
        wait(std::chrono::milliseconds(5000));
    }
}

bool ChildProcess::available(const std::string& program) {
    std::string command = "command -v " + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace halvex::test
