/*
 * Answers what mode, position and rotation a display has through RandR, and switches its mode; a
 * display identifier is used as a RandR output id. Each call takes a fresh snapshot of the
 * screen's resources and mostly goes from the output to its CRTC, so nothing is cached between
 * calls. A switch needs a fixed order: grow the desktop, set the CRTC, then fit the desktop to
 * what a second snapshot shows. When the server cannot be reached, the calls answer with an empty
 * value, false or 0.
 */
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/platform/DisplayModes.h"
#include "app/platform/linux/x11/X11Services.h"

namespace halvex {

namespace {

// XCB hands out replies as malloc memory that the caller must free; a null reply, which stands for
// a failed request, is never passed to `free`.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

template <typename T>
Reply<T> reply(T* raw) {
    return Reply<T>(raw, free);
}

// One connection to the X server of DISPLAY with its current RandR resources, for one query.
class RandrScreen {
  public:
    // Every query of a screen that could not be opened answers nothing.
    static RandrScreen open() {
        int number = 0;
        RandrScreen screen(xcb_connect(nullptr, &number));
        auto* c = screen.connection();
        // xcb_connect returns an object even on failure, and it still has to be disconnected,
        // which `connection_` does.
        if (xcb_connection_has_error(c)) {
            return screen;
        }
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
        // The server can have several screens: DISPLAY ":0.1" gives number 1, so the iterator
        // steps once. If it runs out first, the resources stay null.
        for (int i = 0; i < number && roots.rem > 0; ++i) {
            xcb_screen_next(&roots);
        }
        if (roots.rem > 0) {
            screen.screen_ = roots.data;
            // The "current" request returns what the server already knows, without the slow
            // probing of the outputs that the plain one may cause.
            screen.resources_ = reply(xcb_randr_get_screen_resources_current_reply(
                c, xcb_randr_get_screen_resources_current(c, roots.data->root), nullptr));
        }
        return screen;
    }

    // The resources are filled only after `screen_` is set, so a valid screen also has its root.
    bool valid() const { return resources_ != nullptr; }
    xcb_connection_t* connection() const { return connection_.get(); }

    Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_output_t id) const {
        if (!resources_) {
            return reply<xcb_randr_get_output_info_reply_t>(nullptr);
        }
        auto* c = connection();
        return reply(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, id, resources_->config_timestamp), nullptr));
    }

    // Needs loaded resources, as it reads their timestamp unchecked. `crtcOf` gets here only after
    // `output` has answered, and `desktopAfter` only with ids from `crtcs`, which is empty without
    // resources.
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_crtc_t id) const {
        auto* c = connection();
        return reply(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, id, resources_->config_timestamp), nullptr));
    }

    // The CRTC that the display's output drives, when it is connected and drives one.
    Reply<xcb_randr_get_crtc_info_reply_t> crtcOf(std::uint32_t display,
                                                  xcb_randr_crtc_t* id = nullptr) const {
        auto info = output(display);
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) {
            return reply<xcb_randr_get_crtc_info_reply_t>(nullptr);
        }
        // Written only once a driven CRTC is found; otherwise the caller's value stays as it was.
        if (id) {
            *id = info->crtc;
        }
        return crtc(info->crtc);
    }

    std::optional<DisplayMode> mode(xcb_randr_mode_t id) const {
        if (!resources_) {
            return std::nullopt;
        }
        auto* modes = xcb_randr_get_screen_resources_current_modes(resources_.get());
        int count = xcb_randr_get_screen_resources_current_modes_length(resources_.get());
        for (int i = 0; i < count; ++i) {
            const auto& info = modes[i];
            if (info.id != id) {
                continue;
            }
            // The refresh rate is the pixel clock over the full frame, blanking included:
            // 148500000 / (2200 * 1125) is 60 Hz. A mode without totals gets 0 instead of a
            // division by zero.
            double dots = double(info.htotal) * double(info.vtotal);
            return DisplayMode{.modeID = info.id,
                               .width = double(info.width),
                               .height = double(info.height),
                               .pixelWidth = info.width,
                               .pixelHeight = info.height,
                               .refreshRate = dots > 0 ? double(info.dot_clock) / dots : 0,
                               .usableForDesktop = true};
        }
        return std::nullopt;
    }

    std::vector<xcb_randr_crtc_t> crtcs() const {
        if (!resources_) {
            return {};
        }
        auto* list = xcb_randr_get_screen_resources_current_crtcs(resources_.get());
        return {list, list + xcb_randr_get_screen_resources_current_crtcs_length(resources_.get())};
    }

    std::vector<xcb_randr_output_t> outputs() const {
        if (!resources_) {
            return {};
        }
        auto* list = xcb_randr_get_screen_resources_current_outputs(resources_.get());
        return {list, list + xcb_randr_get_screen_resources_current_outputs_length(resources_.get())};
    }

    // Like `screen`, this dereferences without a check, so callers first make sure that the
    // resources were loaded.
    xcb_timestamp_t configTimestamp() const { return resources_->config_timestamp; }
    const xcb_screen_t& screen() const { return *screen_; }

  private:
    explicit RandrScreen(xcb_connection_t* connection) : connection_(connection, xcb_disconnect) {}

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
    // Points into the setup data that the connection owns, so it must not outlive `connection_`.
    // Its size is the one from the moment of connecting.
    xcb_screen_t* screen_ = nullptr;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources_{nullptr, free};
};

// Rotation is a bit mask, so reflection bits set beside the quarter turn do not disturb the test.
bool sideways(std::uint16_t rotation) {
    return rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
}

struct Extent {
    int width = 0;
    int height = 0;
};

// The desktop that holds every active CRTC once `changed` shows `mode` (with its own rotation).
Extent desktopAfter(const RandrScreen& screen, xcb_randr_crtc_t changed, const DisplayMode& mode) {
    // The size reaches from the origin to the farthest right and bottom edges: 1920x1080 at 0,0
    // beside 1280x1024 at 1920,0 gives 3200x1080.
    Extent extent;
    for (auto id : screen.crtcs()) {
        auto info = screen.crtc(id);
        if (!info || info->mode == XCB_NONE) {
            continue;
        }
        int width = info->width;
        int height = info->height;
        // A CRTC reports its size already rotated, but a mode gives it unrotated. With a quarter
        // turn, a 1920x1080 mode therefore covers 1080x1920.
        if (id == changed) {
            width = int(sideways(info->rotation) ? mode.height : mode.width);
            height = int(sideways(info->rotation) ? mode.width : mode.height);
        }
        extent.width = std::max(extent.width, info->x + width);
        extent.height = std::max(extent.height, info->y + height);
    }
    return extent;
}

// Sets the desktop size, keeping the physical size's pixel density.
void resizeDesktop(const RandrScreen& screen, Extent extent) {
    // With no active CRTC the extent is 0x0, and the desktop is left as it is.
    if (!screen.valid() || extent.width <= 0 || extent.height <= 0) {
        return;
    }
    const auto& root = screen.screen();
    if (extent.width == root.width_in_pixels && extent.height == root.height_in_pixels) {
        return;
    }
    // Multiplying before dividing keeps the integer result useful: 1920 pixels over 508 mm,
    // resized to 1280, gives 1280 * 508 / 1920 = 338 mm.
    auto millimetres = [](int pixels, int currentPixels, int currentMillimetres) {
        return std::uint32_t(currentPixels > 0 ? pixels * currentMillimetres / currentPixels : 0);
    };
    auto* c = screen.connection();
    // The checked request waits until the server has handled it, so the new size is settled before
    // the next step. An error is freed and not reported to the caller.
    free(xcb_request_check(
        c, xcb_randr_set_screen_size_checked(
               c, root.root, std::uint16_t(extent.width), std::uint16_t(extent.height),
               millimetres(extent.width, root.width_in_pixels, root.width_in_millimeters),
               millimetres(extent.height, root.height_in_pixels, root.height_in_millimeters))));
}

class RandrDisplayModes final : public DisplayModes {
  public:
    std::optional<DisplayMode> currentMode(std::uint32_t display) override {
        auto screen = RandrScreen::open();
        auto crtc = screen.crtcOf(display);
        if (!crtc || crtc->mode == XCB_NONE) {
            return std::nullopt;
        }
        return screen.mode(crtc->mode);
    }

    std::vector<DisplayMode> allModes(std::uint32_t display) override {
        auto screen = RandrScreen::open();
        auto output = screen.output(display);
        std::vector<DisplayMode> modes;
        if (!output) {
            return modes;
        }
        auto* ids = xcb_randr_get_output_info_modes(output.get());
        int count = xcb_randr_get_output_info_modes_length(output.get());
        for (int i = 0; i < count; ++i) {
            // The output lists only mode ids; their sizes and timings come from the screen's
            // table, and an id not found there is skipped.
            if (auto mode = screen.mode(ids[i])) {
                modes.push_back(*mode);
            }
        }
        return modes;
    }

    bool setMode(std::uint32_t display, const DisplayMode& mode) override {
        auto screen = RandrScreen::open();
        xcb_randr_crtc_t id = XCB_NONE;
        auto crtc = screen.crtcOf(display, &id);
        if (!crtc) {
            return false;
        }
        // The desktop grows before a larger mode is shown and shrinks once a smaller one is.
        auto extent = desktopAfter(screen, id, mode);
        const auto& root = screen.screen();
        // Taking the larger of both sizes makes this step grow only. Going from 1920x1080 to
        // 1280x720 on a single display, the desktop keeps 1920x1080 until the switch is over.
        resizeDesktop(screen, {std::max<int>(extent.width, root.width_in_pixels),
                               std::max<int>(extent.height, root.height_in_pixels)});
        auto* c = screen.connection();
        auto* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
        // Position, rotation and outputs are passed back as they were read, so only the mode
        // changes. `outputs` points into the `crtc` reply, which has to stay alive until the
        // request is made.
        auto result = reply(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(
                c, id, XCB_CURRENT_TIME, screen.configTimestamp(), crtc->x, crtc->y, mode.modeID,
                crtc->rotation, std::uint32_t(xcb_randr_get_crtc_info_outputs_length(crtc.get())), outputs),
            nullptr));
        // No reply counts as a failure, as does a status such as the one for an outdated
        // configuration timestamp.
        bool switched = result && result->status == XCB_RANDR_SET_CONFIG_SUCCESS;
        // The first connection still holds the old root size, so a new one is opened to compare
        // with. XCB_NONE matches no CRTC, so each active one counts with its real size and `mode`
        // is not used. After a failed switch this also takes back the growth.
        auto after = RandrScreen::open();
        resizeDesktop(after, desktopAfter(after, XCB_NONE, mode));
        return switched;
    }

    bool isInMirrorSet(std::uint32_t display) override {
        auto screen = RandrScreen::open();
        auto crtc = screen.crtcOf(display);
        if (!crtc) {
            return false;
        }
        // Mirroring shows in two ways: one CRTC drives several outputs, or, checked below, two
        // CRTCs show the same rectangle of the desktop. A partial overlap does not count.
        if (xcb_randr_get_crtc_info_outputs_length(crtc.get()) > 1) {
            return true;
        }
        for (auto other : screen.outputs()) {
            if (other == display) {
                continue;
            }
            auto shown = screen.crtcOf(other);
            if (shown && shown->mode != XCB_NONE && shown->x == crtc->x && shown->y == crtc->y &&
                shown->width == crtc->width && shown->height == crtc->height) {
                return true;
            }
        }
        return false;
    }

    bool isOnline(std::uint32_t display) override {
        auto screen = RandrScreen::open();
        auto output = screen.output(display);
        // A connected output counts even when it drives no CRTC, so a display can be online and
        // still have no current mode.
        return output && output->connection == XCB_RANDR_CONNECTION_CONNECTED;
    }

    int rotation(std::uint32_t display) override {
        auto screen = RandrScreen::open();
        auto crtc = screen.crtcOf(display);
        if (!crtc) {
            return 0;
        }
        // The low four bits hold the rotation and the ones above them the reflection: 0x12, a
        // quarter turn with a reflection, is masked to 0x02 and gives 90.
        switch (crtc->rotation & 0x0f) {
            case XCB_RANDR_ROTATION_ROTATE_90:
                return 90;
            case XCB_RANDR_ROTATION_ROTATE_180:
                return 180;
            case XCB_RANDR_ROTATION_ROTATE_270:
                return 270;
            default:
                return 0;
        }
    }

    Rect bounds(std::uint32_t display) override {
        auto screen = RandrScreen::open();
        auto crtc = screen.crtcOf(display);
        if (!crtc) {
            return {};
        }
        // The size is the one after rotation, in desktop pixels, and the position is relative to
        // the root window.
        return {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
    }
};

}  // namespace

std::shared_ptr<DisplayModes> makeRandrDisplayModes() {
    return std::make_shared<RandrDisplayModes>();
}

}  // namespace halvex
