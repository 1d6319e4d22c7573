#pragma once

#include <memory>
#include <string_view>

namespace halvex {

// Opens addresses with the desktop's handlers.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // Whether the address was handed to a handler.
    virtual bool open(std::string_view url) = 0;

    static std::shared_ptr<Workspace> make();
};

}  // namespace halvex
