#include "support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace halvex::test {

namespace {

// Starts Xvfb with `display` ("" lets it choose) and returns the display number it accepts connections on.
std::string startXvfb(std::unique_ptr<ChildProcess>& process, const std::string& screen,
                      const std::string& display) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> argv{"Xvfb",       "-displayfd", std::to_string(pipeFds[1]),
                                  "-screen",    "0",          screen,
                                  "-nolisten",  "tcp",        "-noreset",
                                  "+extension", "RANDR"};
    if (!display.empty()) {
        argv.insert(argv.begin() + 1, display);
    }
    process = std::make_unique<ChildProcess>(argv);
    close(pipeFds[1]);
    // Xvfb writes the display number it chose once it accepts connections.
    std::string number;
    pollfd fd{pipeFds[0], POLLIN, 0};
    while (poll(&fd, 1, 10000) > 0) {
        char c;
        if (read(pipeFds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    close(pipeFds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    return ":" + number;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth)
    : screen_(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth)) {
    display_ = startXvfb(process_, screen_, "");
    if (const char* previous = std::getenv("DISPLAY")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    setenv("DISPLAY", display_.c_str(), 1);
}

void XvfbServer::kill() {
    ::kill(process_->pid(), SIGKILL);
    process_->wait(std::chrono::seconds(10));
    reserve();
}

void XvfbServer::restart() {
    process_.reset();
    // Given back just before the new server takes it: the socket would keep the server's own listener out.
    release();
    startXvfb(process_, screen_, display_);
}

void XvfbServer::reserve() {
    // An X server looking for a free number skips one whose socket is bound or whose lock names a live
    // process: this one holds both.
    const auto number = display_.substr(1);
    reservation_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto name = "/tmp/.X11-unix/X" + number;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    ::bind(reservation_, reinterpret_cast<sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
    const auto lock = "/tmp/.X" + number + "-lock";
    ::unlink(lock.c_str());
    if (int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444); fd >= 0) {
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        if (::write(fd, pid, static_cast<std::size_t>(length)) != length) {
            ::unlink(lock.c_str());
        }
        ::close(fd);
    }
}

void XvfbServer::release() {
    if (reservation_ < 0) {
        return;
    }
    ::close(reservation_);
    reservation_ = -1;
    ::unlink(("/tmp/.X" + display_.substr(1) + "-lock").c_str());
}

XvfbServer::~XvfbServer() {
    process_.reset();
    release();
    if (hadPrevious_) {
        setenv("DISPLAY", previous_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace halvex::test
