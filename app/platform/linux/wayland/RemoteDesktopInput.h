#pragma once

#include <cstdint>

namespace halvex {

// The input calls of a compositor's remote-desktop session, which take evdev codes and keysyms. They do
// not wait for an answer and may come from any thread.
class RemoteDesktopInput {
  public:
    virtual ~RemoteDesktopInput() = default;

    // Pointer at (x, y) on the desktop.
    virtual void pointerMotion(double x, double y) = 0;
    virtual void pointerButton(int evdevButton, bool pressed) = 0;
    // One wheel click per step; positive `steps` scroll down or right.
    virtual void pointerAxisDiscrete(bool horizontal, int steps) = 0;
    virtual void keyboardKeycode(std::uint32_t evdevCode, bool pressed) = 0;
    virtual void keyboardKeysym(std::uint32_t keysym, bool pressed) = 0;
};

}  // namespace halvex
