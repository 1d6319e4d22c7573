// The intent cases on X: XTEST into a private Xvfb, seen by a window over the whole screen.
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "app/platform/linux/x11/X11Desktop.h"
#include "input/IntentCases.h"
#include "input/RecordingWindow.h"
#include "support/XvfbServer.h"

namespace halvex::test {

namespace {

std::string buttonLine(const RecordingWindow::Received& event) {
    bool press = event.type == XCB_BUTTON_PRESS;
    switch (event.detail) {
        case 1:
            return press ? "press left" : "release left";
        case 3:
            return press ? "press right" : "release right";
        case 4:
            return press ? "scroll up" : "";
        case 5:
            return press ? "scroll down" : "";
        case 6:
            return press ? "scroll left" : "";
        case 7:
            return press ? "scroll right" : "";
        default:
            return "button " + std::to_string(event.detail);
    }
}

std::vector<std::string> linesOf(const std::vector<RecordingWindow::Received>& events) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
        std::string line;
        if (event.type == XCB_MOTION_NOTIFY) {
            line = pointerLine(event.x, event.y);
        } else if (event.type == XCB_BUTTON_PRESS || event.type == XCB_BUTTON_RELEASE) {
            line = buttonLine(event);
        } else if (event.type == XCB_KEY_PRESS) {
            char name[64];
            xkb_keysym_get_name(event.detail, name, sizeof(name));
            line = std::string("key ") + name;
        }
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace

IntentBackend& intentBackend() {
    static XvfbServer xvfb;
    static RecordingWindow window("org.example.Editor");
    static IntentBackend backend{X11Desktop().input(), Rect{0, 0, 1920, 1080}, true,
                                 [] { return linesOf(window.collect()); }};
    return backend;
}

INSTANTIATE_TEST_SUITE_P(X11, IntentTest, ::testing::ValuesIn(intentCases()), intentCaseName);

}  // namespace halvex::test
