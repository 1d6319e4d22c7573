#pragma once

#include <memory>
#include <optional>

#include "app/account/HalvexKeychain.h"
#include "app/base/Executors.h"
#include "app/base/Observable.h"
#include "app/base/Task.h"
#include "app/platform/Desktop.h"
#include "app/platform/linux/DesktopBackend.h"
#include "app/platform/linux/DesktopWatch.h"

namespace halvex {

// This session's desktop as it is now: its facts are read again whenever the desktop may have changed
// and the desktop chosen again when they change, so a compositor or X server that starts after the host,
// dies, comes back or is replaced is followed without a restart. It speaks as the current desktop's displays,
// modes, permissions and clipboard. Main executor only.
class FollowedDesktop final : public std::enable_shared_from_this<FollowedDesktop>,
                              public Displays,
                              public DisplayModes,
                              public Permissions,
                              public Clipboard {
  public:
    // `application` is the clipboard of the application's own windows.
    static std::shared_ptr<FollowedDesktop> make(Executors executors,
                                                 std::shared_ptr<HalvexKeychain> keychain,
                                                 std::shared_ptr<Clipboard> application);

    // Stops following it; before the main loop and the I/O thread stop, so that the watch's waits end.
    void stop();

    Desktop& current() { return *desktop_; }
    // Whether the desktop is there; false while its compositor or X server is missing.
    Observable<bool> reachable{false};

    boost::asio::awaitable<std::vector<ShareableDisplay>> shareable() override;
    std::uint32_t mainDisplayID() override { return displays_->mainDisplayID(); }

    std::optional<DisplayMode> currentMode(std::uint32_t display) override;
    std::vector<DisplayMode> allModes(std::uint32_t display) override;
    bool setMode(std::uint32_t display, const DisplayMode& mode) override;
    bool isInMirrorSet(std::uint32_t display) override { return modes_->isInMirrorSet(display); }
    bool isOnline(std::uint32_t display) override { return modes_->isOnline(display); }
    int rotation(std::uint32_t display) override { return modes_->rotation(display); }
    Rect bounds(std::uint32_t display) override { return modes_->bounds(display); }

    bool screenCaptureAllowed() override { return permissions_->screenCaptureAllowed(); }
    bool requestScreenCapture() override { return permissions_->requestScreenCapture(); }
    bool accessibilityTrusted(bool prompt) override { return permissions_->accessibilityTrusted(prompt); }
    bool postEventsAllowed() override { return permissions_->postEventsAllowed(); }

    std::optional<std::string> string() override { return clipboard_->string(); }
    bool setString(std::string_view text) override { return clipboard_->setString(text); }

  private:
    FollowedDesktop(std::shared_ptr<HalvexKeychain> keychain, std::shared_ptr<Clipboard> application);
    void follow(const DesktopFacts& facts);
    static boost::asio::awaitable<void> watch(std::weak_ptr<FollowedDesktop> weak,
                                              std::shared_ptr<DesktopWatch> events, Executor io);
    // Reads the facts again and follows them; false once the followed desktop is gone.
    static bool followAgain(const std::weak_ptr<FollowedDesktop>& weak);

    std::shared_ptr<HalvexKeychain> keychain_;
    std::shared_ptr<Clipboard> application_;
    std::optional<DesktopFacts> facts_;
    std::shared_ptr<Desktop> desktop_;
    std::shared_ptr<Displays> displays_;
    std::shared_ptr<DisplayModes> modes_;
    std::shared_ptr<Permissions> permissions_;
    std::shared_ptr<Clipboard> clipboard_;
    Task watching_;
};

}  // namespace halvex
