#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/Rect.h"
#include "app/platform/linux/portal/PortalTokenStore.h"
#include "app/platform/linux/wayland/RemoteDesktopInput.h"

namespace halvex {

// One session of the desktop's remote-desktop and screen-cast portals: the whole screen (one monitor)
// with the cursor as metadata where offered, keyboard and pointer. The desktop asks its user once; the
// answer is kept through the restore token that `tokens` keep (the keychain's `restoreTokenKey` item), so
// later sessions start without a dialog. The session closes when this is destroyed. Notify calls do not wait
// for an answer and may come from any thread.
class PortalRemoteDesktop final : public RemoteDesktopInput {
  public:
    static constexpr std::string_view restoreTokenKey = "portal-restore-token";

    // Creates and starts the session, waiting up to `approval` for the desktop's dialog, and opens its
    // PipeWire remote. Throws RemoteError with a text for the user when the portal refuses or is missing.
    PortalRemoteDesktop(const PortalTokenStore& tokens, std::chrono::milliseconds approval);
    ~PortalRemoteDesktop();
    PortalRemoteDesktop(const PortalRemoteDesktop&) = delete;
    PortalRemoteDesktop& operator=(const PortalRemoteDesktop&) = delete;

    // The PipeWire node that carries the monitor's picture.
    std::uint32_t node() const { return node_; }
    // The monitor's place on the desktop, as far as the portal tells it.
    Rect frame() const { return frame_; }
    // A new duplicate of the PipeWire remote's descriptor, owned by the caller; -1 when it cannot be made.
    int remote() const;

    void pointerMotion(double x, double y) override;
    void pointerButton(int evdevButton, bool pressed) override;
    void pointerAxisDiscrete(bool horizontal, int steps) override;
    void keyboardKeycode(std::uint32_t evdevCode, bool pressed) override;
    void keyboardKeysym(std::uint32_t keysym, bool pressed) override;

  private:
    // Calls a method that answers through a Request object and waits for its Response's results.
    GVariant* request(const char* interface, const char* method, GVariantBuilder& options,
                      std::chrono::milliseconds wait);
    std::uint32_t cursorMode();
    void createSession();
    // The keyboard, the pointer and one monitor, restored from `restoreToken` where the desktop keeps one.
    void select(const std::string& restoreToken);
    // Starts the session and reads its stream's node and place; returns the restore token it gives.
    std::string start(std::chrono::milliseconds approval);
    void openRemote();
    void notify(const char* method, GVariant* parameters);
    void end();

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    unsigned tokens_ = 0;
    std::uint32_t node_ = 0;
    Rect frame_{};
    int remote_ = -1;
};

}  // namespace halvex
