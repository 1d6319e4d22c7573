#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// The general pasteboard (on Linux the CLIPBOARD selection), as plain text.
class Pasteboard {
  public:
    virtual ~Pasteboard() = default;

    // The pasteboard's text; none when it holds no text.
    virtual std::optional<std::string> string() = 0;
    // Clears the pasteboard and puts `text` on it; false when the pasteboard refused it.
    virtual bool setString(std::string_view text) = 0;
};

}  // namespace halvex
