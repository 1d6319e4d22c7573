#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/Clipboard.h"

namespace halvex {

// The CLIPBOARD selection of the X server named by DISPLAY, as UTF-8 text, on a connection of its own that
// is made again after the server went away: for the headless instance, whose Qt stays off the display so that
// losing the X server never ends it. A thread of its own answers other clients' requests for the text it
// owns. Main thread only.
class XcbClipboard final : public Clipboard {
  public:
    XcbClipboard();
    ~XcbClipboard() override;
    XcbClipboard(const XcbClipboard&) = delete;
    XcbClipboard& operator=(const XcbClipboard&) = delete;

    std::optional<std::string> string() override;
    bool setString(std::string_view text) override;

  private:
    struct Connection;
    // The live connection, made when there is none or the last one broke; null while no server answers.
    std::shared_ptr<Connection> connection();

    std::shared_ptr<Connection> connection_;
};

}  // namespace halvex
