#pragma once

#include <memory>

#include "app/platform/Clipboard.h"
#include "app/platform/linux/gnome/MutterSessions.h"

namespace halvex {

// GNOME's clipboard through the running remote-desktop session; without one, the application's own.
class MutterClipboard : public Clipboard {
  public:
    MutterClipboard(std::shared_ptr<MutterSessions> sessions, std::shared_ptr<Clipboard> application)
        : sessions_(std::move(sessions)), application_(std::move(application)) {}

    std::optional<std::string> string() override;
    bool setString(std::string_view text) override;

  private:
    std::shared_ptr<MutterSessions> sessions_;
    std::shared_ptr<Clipboard> application_;
};

}  // namespace halvex
