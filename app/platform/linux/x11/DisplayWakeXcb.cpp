#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "app/platform/DisplayWake.h"

namespace halvex {

namespace {

// Result codes: the X server of DISPLAY could not be reached, or it did not take the requests.
constexpr int unreachable = 1;
constexpr int refused = 2;

class XcbDisplayWake final : public DisplayWake {
  public:
    int declareUserActivity() override {
        std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                                xcb_disconnect);
        auto* c = connection.get();
        if (xcb_connection_has_error(c)) {
            return unreachable;
        }
        bool failed = false;
        auto check = [&](xcb_void_cookie_t cookie) {
            if (auto* error = xcb_request_check(c, cookie)) {
                failed = true;
                free(error);
            }
        };
        check(xcb_force_screen_saver_checked(c, XCB_SCREEN_SAVER_RESET));
        // Without DPMS, or with it disabled, the server never powers the display down.
        const auto* dpms = xcb_get_extension_data(c, &xcb_dpms_id);
        if (dpms && dpms->present) {
            auto* info = xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr);
            if (info && info->state) {
                check(xcb_dpms_force_level_checked(c, XCB_DPMS_DPMS_MODE_ON));
            }
            free(info);
        }
        return failed ? refused : 0;
    }
};

}  // namespace

std::shared_ptr<DisplayWake> DisplayWake::make() {
    return std::make_shared<XcbDisplayWake>();
}

}  // namespace halvex
