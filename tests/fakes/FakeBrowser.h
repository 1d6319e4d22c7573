#pragma once

#include <string>
#include <vector>

#include "app/platform/Browser.h"

namespace halvex::test {

// A browser that records the addresses it was asked to open and lets the test answer any of them.
class FakeBrowser : public Browser {
  public:
    bool open(const std::string& address, Answer answer) override;

    // When false, `open` fails as if no browser could be started.
    bool available = true;
    std::vector<std::string> addresses;
    std::vector<Answer> answers;
};

}  // namespace halvex::test
