#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// The general clipboard (on Linux the CLIPBOARD selection), as plain text.
class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // The clipboard's text; none when it holds no text.
    virtual std::optional<std::string> string() = 0;
    // Clears the clipboard and puts `text` on it; false when the clipboard refused it.
    virtual bool setString(std::string_view text) = 0;
};

}  // namespace halvex
