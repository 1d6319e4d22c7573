#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/Rect.h"
#include "app/platform/Clipboard.h"
#include "app/platform/Desktop.h"
#include "support/ChildProcess.h"

namespace halvex::test {

// One desktop behind the clipboard and display cases, with the clients of its own server that see it.
struct DesktopBackend {
    std::shared_ptr<Desktop> desktop;
    // The display the test's server was started with.
    Rect screen;
    // The clipboard the application would give the desktop.
    std::shared_ptr<Clipboard> application;
    // Another client of the desktop's clipboard; none where the desktop hands back the application's own.
    std::shared_ptr<Clipboard> client;
    // Runs on this thread while the desktop's clipboard is read on another, for desktops that answer the
    // compositor's requests for their text from this thread's main context.
    std::function<void()> dispatch = [] {};
    // Starts a client that paints a change over the screen; it paints until destroyed.
    std::function<std::unique_ptr<ChildProcess>()> paint;
    // Whether the desktop's display stream delivers frames; where it cannot, the stream reports a failure.
    bool streams = true;
};

// Reads on a thread of its own while this thread runs `dispatch`.
std::optional<std::string> readWhile(const std::function<void()>& dispatch,
                                     const std::function<std::optional<std::string>()>& read);

// Each program that runs these cases gives its desktop here, made on the first call, and instantiates
// ClipboardTest and DisplayTest under its desktop's name.
DesktopBackend& desktopBackend();

struct ClipboardCase {
    const char* name;
    std::string text;
};

struct DisplayCase {
    const char* name;
    // What the desktop showed, in the same words on every desktop: "display WxH at X,Y", "mode WxH",
    // "frame WxH", "changed frame WxH", "failed".
    std::function<std::vector<std::string>(DesktopBackend&)> run;
    std::function<std::vector<std::string>(const DesktopBackend&)> expected;
};

std::ostream& operator<<(std::ostream& out, const ClipboardCase& c);
std::ostream& operator<<(std::ostream& out, const DisplayCase& c);

class ClipboardTest : public ::testing::TestWithParam<ClipboardCase> {};
class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

const std::vector<ClipboardCase>& clipboardCases();
const std::vector<DisplayCase>& displayCases();

template <typename Case>
std::string desktopCaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace halvex::test
