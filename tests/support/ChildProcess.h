#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace halvex::test {

// A program a test starts and always stops: SIGTERM, then SIGKILL after a grace period, at destruction.
class ChildProcess {
  public:
    // Starts `argv` (argv[0] looked up on PATH) with the current environment plus `environment`
    // ("NAME=value" entries). Standard output goes to `stdoutFd` when given.
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment = {},
                          std::optional<int> stdoutFd = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // Waits for the program to end on its own; its exit status, or nothing after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // True when `program` is found on PATH.
    static bool available(const std::string& program);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace halvex::test
