#pragma once

#include <optional>
#include <vector>

#include "app/platform/EventPoster.h"

namespace halvex::test {

// Keeps every posted event in order; the cursor is where the test puts it.
class RecordingEventSink : public EventPoster {
  public:
    void post(const InputEvent& event) override { events.push_back(event); }
    std::optional<Point> cursorPosition() override { return cursor; }

    std::vector<InputEvent> events;
    std::optional<Point> cursor;
};

}  // namespace halvex::test
