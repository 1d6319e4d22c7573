#pragma once

#include <optional>
#include <string>

#include "app/platform/Browser.h"

namespace halvex {

// Opens the sign-in address with the desktop URL opener (xdg-open) or the `--browser` program, run without
// a shell with the address as its last argument. The callback arrives later through the scheme handler
// (`--open-url`), which hands it to `deliver`.
class DesktopBrowser : public Browser {
  public:
    explicit DesktopBrowser(std::optional<std::string> program = std::nullopt);

    bool open(const std::string& address, Answer answer) override;
    // Gives a callback address to the attempt opened last. Call on the main thread.
    void deliver(std::string callback);

  private:
    std::string program_;
    Answer answer_;
};

}  // namespace halvex
