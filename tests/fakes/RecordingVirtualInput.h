#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/VirtualInput.h"

namespace halvex::test {

// Keeps every verb sent, in order, as a line: "move X,Y", "button CODE down|up", "axis H,V",
// "key CODE down|up", and "text" with the characters' code points in hexadecimal.
class RecordingVirtualInput : public VirtualInput {
  public:
    void movePointer(Point at) override { add("move ", at.x, ",", at.y); }
    void pointerButton(std::uint32_t evdevButton, bool pressed) override {
        add("button ", evdevButton, pressed ? " down" : " up");
    }
    void pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) override {
        add("axis ", horizontalPixels, ",", verticalPixels);
    }
    void key(std::uint32_t evdevCode, bool pressed) override {
        add("key ", evdevCode, pressed ? " down" : " up");
    }
    void text(std::u32string_view characters) override {
        std::ostringstream out;
        out << "text" << std::hex << std::uppercase;
        for (char32_t scalar : characters) {
            out << " " << static_cast<std::uint32_t>(scalar);
        }
        sent.push_back(out.str());
    }

    // The lines so far; the record starts again empty.
    std::vector<std::string> take() { return std::exchange(sent, {}); }

    std::vector<std::string> sent;

  private:
    template <typename... Parts>
    void add(const Parts&... parts) {
        std::ostringstream out;
        (out << ... << parts);
        sent.push_back(out.str());
    }
};

}  // namespace halvex::test
