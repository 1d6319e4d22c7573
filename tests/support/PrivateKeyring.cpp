/*
 * Builds a throw-away folder, starts a D-Bus daemon in it, then a GNOME Keyring on that bus, and
 * waits until the keyring owns the Secret Service name. Each step needs the one before: the
 * daemon's printed address goes into DBUS_SESSION_BUS_ADDRESS, which the keyring and the later
 * check use. The first step that fails stores its reason in unavailable and ends the construction.
 */
#include "support/PrivateKeyring.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/WaitUntil.h"

namespace halvex::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

PrivateKeyring& PrivateKeyring::unlocked() {
    static PrivateKeyring keyring(true);
    return keyring;
}

// A separate instance from unlocked(): creating both in one process would point
// DBUS_SESSION_BUS_ADDRESS at the later one's bus.
PrivateKeyring& PrivateKeyring::withoutLoginKeyring() {
    static PrivateKeyring keyring(false);
    return keyring;
}

PrivateKeyring::~PrivateKeyring() {
    // The keyring is a client of the bus, so it goes before it, and the folder both use goes last.
    keyring_.reset();
    bus_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

PrivateKeyring::PrivateKeyring(bool unlock) {
    for (auto program : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon"}) {
        if (!ChildProcess::available(program)) {
            unavailable = std::string(program) + " is not installed";
            return;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "halvex-keyring-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) {
        unavailable = "no temporary folder";
        return;
    }
    folder_ = pattern;
    fs::create_directories(folder_ / "home" / "data");
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all);
    std::ofstream(folder_ / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:tmpdir=" << folder_.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    std::ofstream(folder_ / "password") << "throw-away";

    int fds[2];
    if (::pipe(fds) != 0) {
        unavailable = "no pipe for the bus address";
        return;
    }
    // The daemon prints its address to descriptor 1, and the pipe's write end is handed over to
    // receive it.
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(),
                                 "--print-address=1", "--nofork"},
        std::vector<std::string>{}, fds[1]);
    ::close(fds[1]);
    std::string address;
    pollfd readable{fds[0], POLLIN, 0};
    char c;
    while (::poll(&readable, 1, 5000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
        address.push_back(c);
    }
    ::close(fds[0]);
    // Covers both a daemon that stayed silent for five seconds and one that ended without
    // printing.
    if (address.empty()) {
        unavailable = "dbus-daemon printed no address";
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto home = folder_ / "home";
    // exec replaces the shell, so the child process is the keyring daemon itself and stopping it
    // leaves no orphan behind.
    std::string daemon = "exec gnome-keyring-daemon --foreground --components=secrets";
    if (unlock) {
        daemon += " --unlock < " + (folder_ / "password").string();
    }
    keyring_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", daemon},
        std::vector<std::string>{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (folder_ / "run").string()});
    // The daemon claims its name some time after it starts, so the bus is asked repeatedly.
    if (waitUntil([this] { return ownsSecretServiceName(); }, 5s)) {
        return;
    }
    unavailable = "gnome-keyring-daemon did not answer on the private session bus";
}

// The status is that of grep, the last command of the pipeline: a dbus-send that fails gives no
// matching line and so counts as not owned.
bool PrivateKeyring::ownsSecretServiceName() const {
    return std::system(
               "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
               "| grep -q 'boolean true'") == 0;
}

}  // namespace halvex::test
