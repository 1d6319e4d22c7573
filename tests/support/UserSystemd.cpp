/*
 * Starts a private systemd user manager and takes it down together with the services it ran. The
 * constructor prepares the account, folders and cgroup, launches the manager through unshare and a
 * shell, and writes the systemctl wrapper that ready() and systemctl() use as well. Check
 * unavailable() first, since the constructor needs root and those tools, and wait for ready()
 * before relying on the manager's answers.
 */
#include "support/UserSystemd.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "support/AudioSignals.h"
#include "support/WaitUntil.h"

namespace halvex::test {

namespace fs = std::filesystem;

namespace {

constexpr auto user = "halvex-wl";
const fs::path manager = "/lib/systemd/systemd";
const fs::path cgroups = "/sys/fs/cgroup/unified";

// A newline left at the end of the systemctl path would cut the wrapper's command line before its
// "$@".
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::optional<std::string> UserSystemd::unavailable() {
    if (::geteuid() != 0) {
        return "a user manager here needs root to make its namespace and cgroup";
    }
    if (!fs::exists(manager) || !ChildProcess::available("unshare") || !ChildProcess::available("runuser")) {
        return "systemd, unshare or runuser is missing";
    }
    if (::access(cgroups.c_str(), W_OK) != 0) {
        return "no writable cgroup2 hierarchy at " + cgroups.string();
    }
    return std::nullopt;
}

UserSystemd::UserSystemd(const fs::path& home, const fs::path& runtime, const fs::path& bin)
    : runtime_(runtime), bin_(bin) {
    if (!::getpwnam(user)) {
        commandOutput(std::string("useradd --system --no-create-home --home-dir /nonexistent ") + user);
    }
    // Looked up again because useradd may only just have made the account.
    const auto* account = ::getpwnam(user);
    if (!account) {
        throw std::runtime_error("no user halvex-wl");
    }
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    // Its home is its own, as a user's is: systemctl enable writes there.
    if (::chown(runtime_.c_str(), account->pw_uid, account->pw_gid) != 0 ||
        ::chown(home.c_str(), account->pw_uid, account->pw_gid) != 0) {
        throw std::runtime_error("chown " + runtime_.string());
    }
    // The process id and the name of the runtime folder's parent keep tests apart: /tmp/abc/run in
    // process 42 gives halvex-test-42-abc.
    cgroup_ = cgroups / ("halvex-test-" + std::to_string(::getpid()) + "-" +
                         runtime_.parent_path().filename().string());
    fs::create_directory(cgroup_);
    // The kernel fills a new cgroup with control files, and the user must own these as well as the
    // folder to move processes and make groups below it.
    for (const auto& entry : fs::recursive_directory_iterator(cgroup_)) {
        (void)::chown(entry.path().c_str(), account->pw_uid, account->pw_gid);
    }
    (void)::chown(cgroup_.c_str(), account->pw_uid, account->pw_gid);
    // The mount and the move into the cgroup need root, so they come before runuser gives it up.
    // The shell enters the cgroup itself, and what it then runs inherits that. The paths arrive as
    // $1 to $3, so the shell does not parse their text.
    const std::string script =
        "mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && echo $$ > \"$1/cgroup.procs\" && "
        "exec runuser -u " +
        std::string(user) + " -- env -i PATH=\"$PATH\" HOME=\"$2\" XDG_RUNTIME_DIR=\"$3\" " +
        manager.string() + " --user";
    // The "sh" after the script becomes $0, so the cgroup is $1. Private propagation keeps the
    // tmpfs out of the machine's own mounts.
    manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                 cgroup_.string(), home.string(), runtime_.string()});
    fs::create_directories(bin_);
    // The real systemctl is written with its resolved path, so the wrapper does not find itself
    // when its own folder is on PATH.
    std::ofstream(bin_ / "systemctl") << "#!/bin/sh\nexec nsenter -t " << manager_->pid() << " -m runuser -u "
                                      << user << " -- env XDG_RUNTIME_DIR=" << runtime_.string() << " "
                                      << trimmed(commandOutput("command -v systemctl")) << " \"$@\"\n";
    fs::permissions(bin_ / "systemctl",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

bool UserSystemd::ready() {
    return waitUntil(
        [&] {
            const auto state = systemctl("is-system-running");
            // "degraded" means startup finished but some unit failed. "starting", or an error
            // message caught by 2>&1, matches neither and is asked again.
            return state.starts_with("running") || state.starts_with("degraded");
        },
        std::chrono::seconds(20));
}

std::string UserSystemd::systemctl(const std::string& arguments) const {
    return commandOutput((bin_ / "systemctl").string() + " --user " + arguments + " 2>&1");
}

UserSystemd::~UserSystemd() {
    // The services it started are in its cgroup, not in its process group.
    std::ofstream(cgroup_ / "cgroup.kill") << "1";
    manager_.reset();
    std::vector<fs::path> folders;
    std::error_code ignored;
    // A folder is listed before what it holds, as in a, a/b, c, so walking the list backwards
    // reaches children before parents.
    for (fs::recursive_directory_iterator entry(cgroup_, ignored), end; entry != end;
         entry.increment(ignored)) {
        if (entry->is_directory(ignored)) {
            folders.push_back(entry->path());
        }
    }
    // Deepest first; a cgroup goes once its processes and children have.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        // rmdir fails while killed processes are still leaving, hence the retries; a group that is
        // already gone counts as removed.
        waitUntil([&] { return ::rmdir(folder->c_str()) == 0 || errno == ENOENT; }, std::chrono::seconds(5));
    }
    waitUntil([&] { return ::rmdir(cgroup_.c_str()) == 0 || errno == ENOENT; }, std::chrono::seconds(5));
}

}  // namespace halvex::test
