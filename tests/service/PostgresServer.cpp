/*
 * Creates a throwaway PostgreSQL cluster in a temporary folder and drives it with initdb and
 * pg_ctl. Commands pass through runAsOwner, which switches user under root, and then quietly,
 * which waits for the exit status. Data, log and Unix socket share the one folder, so clusters
 * running side by side do not collide, and the server can be stopped and started again over the
 * same data.
 */
#include "PostgresServer.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

#include "support/ChildProcess.h"

namespace halvex::test {

namespace {

using namespace std::chrono_literals;

const std::filesystem::path bin = "/usr/lib/postgresql/15/bin";
constexpr auto testUser = "halvex-test-pg";

// Gives -1 when no exit status arrives within 60 seconds, which callers comparing with 0 treat as
// failure.
int quietly(std::vector<std::string> argv) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildProcess program(std::move(argv), {}, null);
    ::close(null);
    return program.wait(60s).value_or(-1);
}

}  // namespace

bool PostgresServer::available() {
    return std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl");
}

PostgresServer::PostgresServer() {
    if (!available()) {
        throw std::runtime_error("PostgreSQL 15 is not installed");
    }
    if (::geteuid() == 0) {
        owner_ = testUser;
        // Tests running side by side may both add it; what counts is that it exists afterwards.
        if (!::getpwnam(testUser)) {
            quietly({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", testUser});
        }
    } else {
        owner_ = ::getpwuid(::geteuid())->pw_name;
    }
    // Looked up afresh because the status of useradd is ignored; this result decides whether the
    // user exists.
    const auto* user = ::getpwnam(owner_.c_str());
    if (!user) {
        throw std::runtime_error("no user " + owner_ + " for PostgreSQL");
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("no folder for PostgreSQL");
    }
    folder_ = pattern;
    // mkdtemp makes the folder accessible to its creator alone, so under root it must change hands
    // before initdb can write there as the owner.
    if (::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        throw std::runtime_error("cannot hand " + folder_.string() + " to " + owner_);
    }
    auto data = (folder_ / "data").string();
    // The superuser is named after owner_ and needs no password, which is what address() relies
    // on.
    if (runAsOwner({(bin / "initdb").string(), "-D", data, "-A", "trust", "-U", owner_, "--no-sync"}) != 0 ||
        !start()) {
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("PostgreSQL did not start in " + folder_.string());
    }
}

PostgresServer::~PostgresServer() {
    stop();
    std::filesystem::remove_all(folder_);
}

void PostgresServer::stop() {
    // Immediate mode skips the shutdown checkpoint; the next start recovers committed data from
    // the write-ahead log.
    runAsOwner(
        {(bin / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "immediate", "-w", "stop"});
}

// An empty listen_addresses turns TCP off and -k puts the socket in the folder that address()
// names. With -w, success means the server is ready for connections.
bool PostgresServer::start() {
    return runAsOwner({(bin / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-w", "-t", "60", "-l",
                       (folder_ / "log").string(), "-o", "-c listen_addresses= -k " + folder_.string(),
                       "start"}) == 0;
}

int PostgresServer::runAsOwner(std::vector<std::string> argv) {
    if (::geteuid() == 0) {
        // The "--" ends runuser's own options, so flags such as -D reach the PostgreSQL program.
        argv.insert(argv.begin(), {"runuser", "-u", owner_, "--"});
    }
    return quietly(std::move(argv));
}

// libpq takes a host that begins with a slash as the directory of a Unix socket.
std::string PostgresServer::address() const {
    return "postgresql://" + owner_ + "@/postgres?host=" + folder_.string();
}

}  // namespace halvex::test
