/*
 * Starts Xephyr inside the Xvfb of host_, reads the display number it picked from a pipe, points
 * DISPLAY at it and runs one RandR query. The server counts as started only when that query is
 * answered.
 */
#include "support/NestedXServer.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace halvex::test {

namespace {

// Xephyr makes its RandR output on the first full probe, which a desktop's settings tool would do.
bool probe() {
    auto* c = xcb_connect(nullptr, nullptr);
    auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* resources =
        xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr);
    bool probed = resources != nullptr;
    free(resources);
    xcb_disconnect(c);
    return probed;
}

}  // namespace

NestedXServer::NestedXServer() {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xephyr", "-displayfd", std::to_string(fds[1]), "-screen", "1920x1080",
                                 "-nolisten", "tcp", "-noreset", "+extension", "RANDR"});
    // With the parent's copy closed, an Xephyr that exits early ends the pipe, and the loop stops
    // at once instead of waiting out its ten seconds.
    close(fds[1]);
    std::string number;
    pollfd fd{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&fd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) {
        setenv("DISPLAY", (":" + number).c_str(), 1);
        started_ = probe();
    }
}

NestedXServer::~NestedXServer() {
    // Xephyr goes first, while the Xvfb it draws on still exists.
    process_.reset();
}

}  // namespace halvex::test
