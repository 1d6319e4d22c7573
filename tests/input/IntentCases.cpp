// The same intent cases against whichever desktop the program gives through intentBackend().
#include "input/IntentCases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "app/input/RemoteInput.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
using Phase = PointerPhase;

// Turns fractions of the rectangle into the line expected for them. The far edge is the last
// pixel, hence the minus one: x = 1 in a 1920 wide rectangle at 1440 gives 3359, not 3360.
std::string at(Rect r, double x, double y) {
    return pointerLine(r.x + (r.width - 1) * x, r.y + (r.height - 1) * y);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const IntentCase& c) {
    return out << c.name;
}

// Built on the first call, so the list is ready whichever order the globals of different files are
// initialised in.
const std::vector<IntentCase>& intentCases() {
    static const std::vector<IntentCase> all{
        {"PointerToCornersAndCentre",
         {Control::Pointer{0, 0, Phase::move}, Control::Pointer{1, 0, Phase::move},
          Control::Pointer{1, 1, Phase::move}, Control::Pointer{0, 1, Phase::move},
          Control::Pointer{0.5, 0.5, Phase::move}},
         [](Rect r, bool) {
             return std::vector{at(r, 0, 0), at(r, 1, 0), at(r, 1, 1), at(r, 0, 1), at(r, 0.5, 0.5)};
         }},
        {"EachButtonClicksWhereItIsPressed",
         {Control::Pointer{0.25, 0.25, Phase::down}, Control::Pointer{0.25, 0.25, Phase::up},
          Control::Pointer{0.75, 0.75, Phase::secondaryDown},
          Control::Pointer{0.75, 0.75, Phase::secondaryUp}},
         [](Rect r, bool) {
             // One pointer line comes before each press; the release is at the same point and adds
             // none.
             return std::vector<std::string>{at(r, 0.25, 0.25), "press left",  "release left",
                                             at(r, 0.75, 0.75), "press right", "release right"};
         }},
        {"ScrollBothAxesInWheelClicks",
         {Control::Scroll{0, 80}, Control::Scroll{0, -40}, Control::Scroll{80, 0}, Control::Scroll{-40, 0}},
         [](Rect, bool) {
             // One wheel click stands for 40 units, so 80 gives two lines and 40 one. Positive
             // values turn up and left.
             return std::vector<std::string>{"scroll up",   "scroll up",   "scroll down",
                                             "scroll left", "scroll left", "scroll right"};
         }},
        {"AKeyWithModifiers",
         {Control::Key{224, 2, true, false}, Control::Key{225, 3, true, false},
          Control::Key{4, 3, true, false}, Control::Key{4, 3, false, false},
          Control::Key{225, 2, false, false}, Control::Key{224, 0, false, false},
          Control::Key{4, 0, true, false}, Control::Key{4, 0, false, false}},
         [](Rect, bool) {
             // Only presses are reported, so eight messages give four lines. The same key reads as
             // A while Shift is down and as a once both modifiers are up.
             return std::vector<std::string>{"key Control_L", "key Shift_L", "key A", "key a"};
         }},
        {"TextTheLayoutHasAndHasNot",
         {Control::Text{"oi ç😀"}},
         [](Rect, bool typesWithoutAKey) {
             // The layout has keys for these three; the cedilla and the emoji are expected only
             // from a desktop that can type without a key.
             std::vector<std::string> keys{"key o", "key i", "key space"};
             if (typesWithoutAKey) {
                 keys.insert(keys.end(), {"key ccedilla", "key U0001F600"});
             }
             return keys;
         }},
    };
    return all;
}

std::string intentCaseName(const ::testing::TestParamInfo<IntentCase>& info) {
    return info.param.name;
}

TEST_P(IntentTest, ReachesTheDesktopsClient) {
    auto& backend = intentBackend();
    // Throws away what an earlier case left behind, so that only this case's input is compared.
    backend.seen();
    RemoteInput input(backend.observed, backend.services);
    for (const auto& message : GetParam().messages) {
        input.handle(Control{message});
    }
    auto expected = GetParam().expected(backend.observed, backend.typesWithoutAKey);
    std::vector<std::string> seen;
    // Input reaches the client some time after it is sent, and each call of seen() gives only the
    // news, so the pieces are gathered until there are enough lines. Stopping at "at least" lets
    // surplus lines from the last piece reach the comparison and fail it.
    waitUntil(
        [&] {
            auto more = backend.seen();
            seen.insert(seen.end(), more.begin(), more.end());
            return seen.size() >= expected.size();
        },
        10s);
    EXPECT_EQ(seen, expected);
    // Runs after a failed comparison too, since EXPECT_EQ does not end the test, so no key or
    // button stays held for the next case.
    input.release();
}

}  // namespace halvex::test
