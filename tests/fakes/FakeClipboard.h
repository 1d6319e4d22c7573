/*
 * Keeps one clipboard text in memory, absent until set; only writes through setString are counted,
 * not a test's direct assignment.
 */
#pragma once

#include "app/platform/Clipboard.h"

namespace halvex::test {

class FakeClipboard : public Clipboard {
  public:
    std::optional<std::string> text;
    int writes = 0;

    std::optional<std::string> string() override { return text; }
    bool setString(std::string_view value) override {
        ++writes;
        text = std::string(value);
        return true;
    }
};

}  // namespace halvex::test
