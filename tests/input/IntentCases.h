#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/Rect.h"
#include "app/platform/InputServices.h"
#include "app/session/Control.h"

namespace halvex::test {

// One desktop behind the intent cases: its input, the rectangle its observer sees (a display, or the part
// of one the observing client covers) and what that client saw, each in the same words on every desktop:
// "pointer X,Y" (global, whole pixels), "press|release left|right", "scroll up|down|left|right" (one
// wheel click each) and "key NAME" for a key press, NAME being the keysym the client read.
struct IntentBackend {
    InputServices services;
    Rect observed;
    // Whether the desktop types a character that no key of its layout carries.
    bool typesWithoutAKey = true;
    // What the client saw since the last call.
    std::function<std::vector<std::string>()> seen;
};

// Each program that runs the intent cases gives its desktop here, made on the first call, and instantiates
// IntentTest with intentCases() under its desktop's name.
IntentBackend& intentBackend();

struct IntentCase {
    const char* name;
    std::vector<Control::Message> messages;
    // What the client sees, from the observed rectangle.
    std::function<std::vector<std::string>(Rect observed, bool typesWithoutAKey)> expected;
};

std::ostream& operator<<(std::ostream& out, const IntentCase& c);

class IntentTest : public ::testing::TestWithParam<IntentCase> {};

const std::vector<IntentCase>& intentCases();
std::string intentCaseName(const ::testing::TestParamInfo<IntentCase>& info);

inline std::string pointerLine(double x, double y) {
    return "pointer " + std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y));
}

}  // namespace halvex::test
