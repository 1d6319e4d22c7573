#pragma once

#include <memory>

#include "app/platform/Pasteboard.h"

namespace halvex {

// GNOME's clipboard through the running remote-desktop session; without one, the application's own.
class MutterPasteboard : public Pasteboard {
  public:
    explicit MutterPasteboard(std::shared_ptr<Pasteboard> application)
        : application_(std::move(application)) {}

    std::optional<std::string> string() override;
    bool setString(std::string_view text) override;

  private:
    std::shared_ptr<Pasteboard> application_;
};

}  // namespace halvex
