/*
 * Gives input tests a real RemoteInput wired to fakes: the helpers wrap one message each and pass
 * it through handle(), and what comes out the other side is read from sink, while layouts and
 * frontmost set the surroundings.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/input/RemoteInput.h"
#include "fakes/FixedFrontmostApplication.h"
#include "fakes/FixtureKeyboardLayouts.h"
#include "fakes/RecordingVirtualInput.h"

namespace halvex::test {

// A RemoteInput on the display at (1440, 0) sized 1920 by 1080, sending into a recording virtual input.
class InputFixture : public ::testing::Test {
  protected:
    void handle(Control::Message message) { input.handle(Control{std::move(message)}); }
    void pointer(double x, double y, PointerPhase phase) { handle(Control::Pointer{x, y, phase}); }
    void key(std::uint16_t hid, std::uint8_t modifiers, bool down, bool repeatKey = false) {
        handle(Control::Key{hid, modifiers, down, repeatKey});
    }
    void text(std::string value) { handle(Control::Text{std::move(value)}); }

    std::shared_ptr<RecordingVirtualInput> sink = std::make_shared<RecordingVirtualInput>();
    std::shared_ptr<FixtureKeyboardLayouts> layouts = std::make_shared<FixtureKeyboardLayouts>();
    std::shared_ptr<FixedFrontmostApplication> frontmost = std::make_shared<FixedFrontmostApplication>();
    // Declared last because it is built from the three fakes above, which must exist by then;
    // members are destroyed in reverse, so it also goes first.
    RemoteInput input{Rect{1440, 0, 1920, 1080}, InputServices{sink, layouts, frontmost}};
};

}  // namespace halvex::test
