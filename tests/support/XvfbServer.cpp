/*
 * Claims a free X display number, runs Xvfb on it and points DISPLAY at it for the life of the
 * object. Holding both the abstract socket and the lock file claims the number, and both stay held
 * through kill() and restart(). DISPLAY belongs to the whole process, so objects that overlap must
 * be destroyed in reverse order for the first value to come back.
 */
#include "support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace halvex::test {

namespace {

std::string lockFile(int number) {
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

// Binds the abstract socket X servers listen on for display `number`; -1 when another process has it.
int bindAbstract(int number) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto name = "/tmp/.X11-unix/X" + std::to_string(number);
    // The zero byte left at the start of sun_path marks an abstract name. Its length is part of
    // the address, so bind gets the exact size: /tmp/.X11-unix/X5 has 17 characters, which makes
    // 18 bytes with the zero.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the lock file of display `number` names a process that has ended, as a crashed run leaves it.
bool staleLock(int number) {
    char text[16] = {};
    const int fd = ::open(lockFile(number).c_str(), O_RDONLY | O_CLOEXEC);
    // Reads one byte less than the array holds, so the text stays terminated for strtol.
    const bool read = fd >= 0 && ::read(fd, text, sizeof text - 1) > 0;
    if (fd >= 0) {
        ::close(fd);
    }
    const long pid = read ? std::strtol(text, nullptr, 10) : 0;
    // Signal 0 only asks whether the process exists. Only ESRCH means it has ended; EPERM means it
    // lives under another user, so its lock stands.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Creates the lock file of display `number` naming this process; false when a live one exists already.
bool writeLock(int number) {
    const auto path = lockFile(number);
    if (staleLock(number)) {
        ::unlink(path.c_str());
    }
    // O_EXCL makes creation itself the test, so of several processes trying at once only one gets
    // the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
        return false;
    }
    char pid[16];
    // X lock files hold the pid padded to ten characters and a newline: 1234 becomes six spaces,
    // the digits and the newline, 11 bytes.
    const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
    }
    return written;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth)
    : screen_(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth)) {
    for (int number = 0; number < 1000 && reservation_ < 0; ++number) {
        reservation_ = bindAbstract(number);
        // A number counts only with both halves, so the socket is given back before the next
        // number is tried.
        if (reservation_ >= 0 && !writeLock(number)) {
            ::close(reservation_);
            reservation_ = -1;
        }
        if (reservation_ >= 0) {
            display_ = ":" + std::to_string(number);
        }
    }
    if (reservation_ < 0) {
        throw std::runtime_error("no free X display number");
    }
    // The destructor does not run when a constructor throws, so the lock and socket are released
    // here.
    try {
        start();
    } catch (...) {
        ::unlink(lockFile(std::stoi(display_.substr(1))).c_str());
        ::close(reservation_);
        throw;
    }
    if (const char* previous = std::getenv("DISPLAY")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    setenv("DISPLAY", display_.c_str(), 1);
}

void XvfbServer::start() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    // The abstract socket and the lock are this object's, so the server takes neither.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", display_, "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen_, "-nolisten",
        "tcp", "-nolisten", "local", "-nolock", "-noreset", "+extension", "RANDR"});
    // With this end still open here, the read below would not see end of file if Xvfb died without
    // writing.
    close(pipeFds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd fd{pipeFds[0], POLLIN, 0};
    // The ten seconds apply to each byte. A timeout, end of file or newline ends the loop, and the
    // comparison below decides: display :5 needs exactly "5".
    while (poll(&fd, 1, 10000) > 0) {
        char c;
        if (read(pipeFds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    close(pipeFds[0]);
    if (":" + number != display_) {
        throw std::runtime_error("Xvfb did not start on " + display_);
    }
}

void XvfbServer::kill() {
    ::kill(process_->pid(), SIGKILL);
    process_->wait(std::chrono::seconds(10));
}

void XvfbServer::restart() {
    // The old server must be gone before a new one starts on the same display.
    process_.reset();
    start();
}

XvfbServer::~XvfbServer() {
    // The server stops before its number is released, so another process cannot claim the display
    // while it still runs.
    process_.reset();
    ::unlink(lockFile(std::stoi(display_.substr(1))).c_str());
    ::close(reservation_);
    if (hadPrevious_) {
        setenv("DISPLAY", previous_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace halvex::test
