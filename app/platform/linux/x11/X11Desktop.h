#pragma once

#include "app/platform/Desktop.h"

namespace halvex {

// The X server of DISPLAY: RandR displays and modes, XCB screen captures, XTEST input.
class X11Desktop final : public Desktop {
  public:
    std::shared_ptr<Displays> displays() override;
    std::shared_ptr<DisplayModes> displayModes() override;
    std::shared_ptr<Permissions> permissions() override;
    std::unique_ptr<DisplayStream> displayStream(const ShareableDisplay& display,
                                                 const DisplayStreamConfiguration& configuration) override;
    InputServices input() override;
    std::shared_ptr<Clipboard> clipboard(std::shared_ptr<Clipboard> application) override {
        return application;
    }
};

}  // namespace halvex
