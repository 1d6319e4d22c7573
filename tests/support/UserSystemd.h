#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace halvex::test {

// A systemd user manager of one test's own, run as the unprivileged user halvex-wl (made if missing) with
// a runtime folder of its own. The machine's systemd is not this sandbox's first process, so the manager
// runs in a mount namespace whose /run/systemd says it is, in a cgroup the test makes and hands to that
// user; both go with it. The manager answers only its own user in that namespace: `bin()` holds a
// systemctl that enters both before it runs the real one, for programs under test to find on PATH.
class UserSystemd {
  public:
    // Why this machine cannot run one (not root, no systemd, no cgroup to delegate); nothing when it can.
    static std::optional<std::string> unavailable();

    // `home` is the manager's home, given to its user; `runtime`, its runtime folder, and `bin` are made.
    UserSystemd(const std::filesystem::path& home, const std::filesystem::path& runtime,
                const std::filesystem::path& bin);
    ~UserSystemd();
    UserSystemd(const UserSystemd&) = delete;
    UserSystemd& operator=(const UserSystemd&) = delete;

    // Whether the manager answers and has started its default target.
    bool ready();
    // What `systemctl --user ARGUMENTS` says to this manager.
    std::string systemctl(const std::string& arguments) const;

  private:
    std::filesystem::path runtime_;
    std::filesystem::path bin_;
    std::filesystem::path cgroup_;
    std::unique_ptr<ChildProcess> manager_;
};

}  // namespace halvex::test
