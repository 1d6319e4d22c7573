#pragma once

#include "app/platform/Desktop.h"
#include "app/platform/linux/gnome/MutterSessions.h"

namespace halvex {

// GNOME's compositor on Wayland through its own remote-desktop and screen-cast services: no dialog, the
// picture over PipeWire, input and clipboard through the one session they share.
class GnomeDesktop final : public Desktop {
  public:
    std::shared_ptr<Displays> displays() override;
    std::shared_ptr<DisplayModes> displayModes() override;
    std::shared_ptr<Permissions> permissions() override;
    std::unique_ptr<DisplayStream> displayStream(const ShareableDisplay& display,
                                                 const DisplayStreamConfiguration& configuration) override;
    InputServices input() override;
    std::shared_ptr<Clipboard> clipboard(std::shared_ptr<Clipboard> application) override;

    // The session that the stream, the input and the clipboard share.
    MutterSessions& sessions() { return *sessions_; }

  private:
    std::shared_ptr<MutterSessions> sessions_ = std::make_shared<MutterSessions>();
};

}  // namespace halvex
