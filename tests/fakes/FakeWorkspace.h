/*
 * Records each URL it is asked to open, in order, and reports success without opening anything.
 */
#pragma once

#include <string>
#include <vector>

#include "app/platform/Workspace.h"

namespace halvex::test {

class FakeWorkspace : public Workspace {
  public:
    std::vector<std::string> opened;

    bool open(std::string_view url) override {
        opened.emplace_back(url);
        return true;
    }
};

}  // namespace halvex::test
