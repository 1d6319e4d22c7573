#include "support/XvfbServer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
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
}

void XvfbServer::restart() {
    process_.reset();
    startXvfb(process_, screen_, display_);
}

XvfbServer::~XvfbServer() {
    process_.reset();
    if (hadPrevious_) {
        setenv("DISPLAY", previous_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace halvex::test
