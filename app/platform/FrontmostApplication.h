#pragma once

#include <optional>
#include <string>

namespace halvex {

// The application that has the user's focus. Used on the main thread only.
class FrontmostApplication {
  public:
    virtual ~FrontmostApplication() = default;

    // Its identifier (on X the class of its window), read anew on each call; nothing when no application
    // is frontmost.
    virtual std::optional<std::string> identifier() = 0;
};

}  // namespace halvex
