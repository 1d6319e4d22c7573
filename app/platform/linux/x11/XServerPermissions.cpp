/*
 * Answers permission questions by asking the X server which extensions it has. Each question opens
 * a new connection and closes it before returning, so the answer follows the server's present
 * state. Requesting screen capture just repeats the check, since no prompt is involved.
 */
#include <xcb/xcb.h>

#include <memory>

#include "app/platform/Permissions.h"
#include "app/platform/linux/x11/X11Services.h"

namespace halvex {

namespace {

// Permission on X is reachability: the server of DISPLAY answers and offers the extensions used.
class XServerPermissions final : public Permissions {
  public:
    bool screenCaptureAllowed() override { return hasExtensions({"MIT-SHM", "DAMAGE", "XFIXES", "RANDR"}); }
    bool requestScreenCapture() override { return screenCaptureAllowed(); }
    bool accessibilityTrusted(bool) override { return hasExtensions({"XTEST"}); }
    bool postEventsAllowed() override { return hasExtensions({"XTEST"}); }

  private:
    // True only if all the names are present. The names are asked one after another and the first
    // missing one ends the search: without DAMAGE, XFIXES and RANDR are no longer queried. An
    // unreachable server gives false.
    static bool hasExtensions(std::initializer_list<std::string_view> names) {
        std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                                xcb_disconnect);
        if (xcb_connection_has_error(connection.get())) {
            return false;
        }
        for (auto name : names) {
            auto cookie = xcb_query_extension(connection.get(), name.size(), name.data());
            std::unique_ptr<xcb_query_extension_reply_t, decltype(&free)> reply(
                xcb_query_extension_reply(connection.get(), cookie, nullptr), free);
            if (!reply || !reply->present) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

std::shared_ptr<Permissions> makeXServerPermissions() {
    return std::make_shared<XServerPermissions>();
}

}  // namespace halvex
