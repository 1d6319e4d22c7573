/*
 * Lists the monitors of the X server through RandR and picks the main one. Each query opens its
 * own connection, reads the outputs and closes it again, so nothing is cached and a monitor
 * plugged in later shows up on the next call. Failures travel as RemoteError out of the listing,
 * while the main display query turns them into 0.
 */
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "app/base/RemoteError.h"
#include "app/platform/Displays.h"
#include "app/platform/linux/x11/X11Services.h"

namespace halvex {

namespace {

// XCB hands replies over as malloc'd memory that the caller must release with free; a null reply
// is simply not freed.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

constexpr std::string_view listingFailure = "Não foi possível listar os monitores deste computador.";

struct Screen {
    Connection connection{nullptr, xcb_disconnect};
    xcb_window_t root = 0;
};

// Walks to the screen that DISPLAY selects: with ":0.1" number is 1, so one step leads to the
// second root. If the server has fewer screens than that, rem reaches 0 and the call throws
// instead of reading past the last root.
Screen openScreen() {
    int number = 0;
    Screen screen{Connection(xcb_connect(nullptr, &number), xcb_disconnect)};
    if (xcb_connection_has_error(screen.connection.get())) {
        throw RemoteError::unavailable(std::string(listingFailure));
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(screen.connection.get()));
    for (int i = 0; i < number && roots.rem > 0; ++i) {
        xcb_screen_next(&roots);
    }
    if (roots.rem == 0) {
        throw RemoteError::unavailable(std::string(listingFailure));
    }
    screen.root = roots.data->root;
    return screen;
}

std::uint32_t primaryOutput(const Screen& screen) {
    auto* c = screen.connection.get();
    Reply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, screen.root), nullptr), free);
    return primary ? primary->output : 0;
}

// Connected outputs that drive a CRTC, in RandR order, with the CRTC's rectangle.
std::vector<ShareableDisplay> listOutputs(const Screen& screen) {
    auto* c = screen.connection.get();
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, screen.root), nullptr),
        free);
    if (!resources) {
        throw RemoteError::unavailable(std::string(listingFailure));
    }
    // Points into the resources reply, which therefore has to outlive the loop.
    auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<ShareableDisplay> displays;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> output(
            xcb_randr_get_output_info_reply(
                c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr),
            free);
        if (!output || output->connection != XCB_RANDR_CONNECTION_CONNECTED || output->crtc == XCB_NONE) {
            continue;
        }
        Reply<xcb_randr_get_crtc_info_reply_t> crtc(
            xcb_randr_get_crtc_info_reply(
                c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr),
            free);
        // The layout can change between the two requests, so an output whose CRTC no longer
        // answers is left out rather than failing the whole list.
        if (!crtc) {
            continue;
        }
        displays.push_back(
            {outputs[i], {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)}});
    }
    return displays;
}

class RandrDisplays final : public Displays {
  public:
    boost::asio::awaitable<std::vector<ShareableDisplay>> shareable() override {
        co_return listOutputs(openScreen());
    }

    // The primary output counts only if it is also listed: with outputs 66 and 68 listed and 70 as
    // primary, the result is 66, the first one. 0 means that no display is listed or that the
    // server could not be asked.
    std::uint32_t mainDisplayID() override {
        try {
            auto screen = openScreen();
            auto listed = listOutputs(screen);
            auto primary = primaryOutput(screen);
            for (const auto& display : listed) {
                if (display.displayID == primary) {
                    return primary;
                }
            }
            return listed.empty() ? 0 : listed.front().displayID;
        } catch (const RemoteError&) {
            return 0;
        }
    }
};

}  // namespace

std::shared_ptr<Displays> makeRandrDisplays() {
    return std::make_shared<RandrDisplays>();
}

}  // namespace halvex
