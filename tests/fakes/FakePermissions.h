/*
 * Answers permission questions from flags the test sets; only a screen capture request can change
 * one.
 */
#pragma once

#include "app/platform/Permissions.h"

namespace halvex::test {

class FakePermissions : public Permissions {
  public:
    bool screen = true;
    bool accessibility = true;
    bool events = true;
    // What a request grants.
    bool grantsScreen = true;
    int prompts = 0;

    bool screenCaptureAllowed() override { return screen; }
    bool requestScreenCapture() override {
        // A grant sticks: once screen is true, later requests succeed even if grantsScreen has
        // become false.
        screen = screen || grantsScreen;
        return screen;
    }
    bool accessibilityTrusted(bool prompt) override {
        // Asking with a prompt is counted but does not alter the answer.
        prompts += prompt ? 1 : 0;
        return accessibility;
    }
    bool postEventsAllowed() override { return events; }
};

}  // namespace halvex::test
