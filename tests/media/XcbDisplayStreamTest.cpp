/*
 * Compares the frame a display stream delivers, byte for byte, with a reference built from one
 * full grab of the root window. The test paints noise, parks the pointer, takes a frame through
 * the stream, stops it, and then grabs the unchanged screen over its own connection. The reference
 * goes through drawCursor and FrameConverter, so the check is agreement with a single
 * whole-picture conversion, not colours against fixed values.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>
#include <random>

#include "app/platform/linux/video/CursorOverlay.h"
#include "app/platform/linux/video/FrameConverter.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

// Noise all over the root window, so that a band put one row off shows.
void paintNoise(xcb_connection_t* connection, const xcb_screen_t* screen, int width, int height) {
    xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, screen->root, 0, nullptr);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(3);
    constexpr int band = 16;
    // Four bytes per pixel: 1280 * 16 * 4 = 81920 bytes a request. The whole 1280x960 picture,
    // 4915200 bytes, would not fit in one core X11 request.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * band * 4);
    for (int top = 0; top < height; top += band) {
        for (auto& byte : rows) {
            byte = static_cast<std::uint8_t>(random());
        }
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc,
                      static_cast<std::uint16_t>(width), band, 0, static_cast<std::int16_t>(top), 0,
                      screen->root_depth, static_cast<std::uint32_t>(rows.size()), rows.data());
    }
    // Waiting for any reply flushes the buffered requests and shows that the server has handled
    // all earlier ones on this connection.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The root window as it is, with the cursor drawn over it and converted in one go.
PixelBuffer expectedFrame(xcb_connection_t* connection, const xcb_screen_t* screen, int width, int height,
                          int targetWidth, int targetHeight) {
    auto* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    // Copied because the cursor is drawn into the pixels and the reply is freed. The size assumes
    // 32-bit pixels and rows without padding.
    std::vector<std::uint8_t> pixels(
        xcb_get_image_data(image), xcb_get_image_data(image) + static_cast<std::size_t>(width) * height * 4);
    std::free(image);
    // XFixes wants the version negotiated on each connection before its other requests, so this
    // comes before the cursor is asked for.
    xcb_xfixes_query_version_reply_t* version =
        xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr);
    std::free(version);
    auto* cursor =
        xcb_xfixes_get_cursor_image_reply(connection, xcb_xfixes_get_cursor_image(connection), nullptr);
    // The reply gives the hot spot's position, so the image's corner lies up and left of it: a
    // pointer at 300,57 with a hot spot of 7,7 puts the corner at 293,50.
    drawCursor(pixels.data(), width, height, xcb_xfixes_get_cursor_image_cursor_image(cursor), cursor->width,
               cursor->height, cursor->x - cursor->xhot, cursor->y - cursor->yhot);
    std::free(cursor);
    PixelBuffer expected;
    expected.width = targetWidth;
    expected.height = targetHeight;
    expected.luma.resize(static_cast<std::size_t>(targetWidth) * targetHeight);
    // Half the luma size: 640x480 has 307200 luma bytes and 153600 chroma bytes.
    expected.chroma.resize(expected.luma.size() / 2);
    FrameConverter(width, height, targetWidth, targetHeight).convert(pixels.data(), width * 4, expected);
    return expected;
}

// The picture is grabbed in bands and each band converted as it arrives: every band lands at its place
// and the cursor, drawn across a band's edge, is whole, at the screen's own size and halved.
TEST(XcbDisplayStream, APictureGrabbedInBandsIsTheWholeScreenWithItsCursor) {
    struct Case {
        int width, height, targetWidth, targetHeight, pointerY;
    };
    // Bands of 60 and 120 rows: the pointer sits a few rows above a band's end.
    for (auto test : {Case{640, 480, 640, 480, 57}, Case{1280, 960, 640, 480, 117}}) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height));
        test::XvfbServer xvfb(test.width, test.height);
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(connection));
        // The screen points into the connection's own setup data and is valid only until
        // xcb_disconnect.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        paintNoise(connection, screen, test.width, test.height);
        xcb_warp_pointer(connection, XCB_NONE, screen->root, 0, 0, 0, 0, 300,
                         static_cast<std::int16_t>(test.pointerY));
        // The warp must have taken effect before the stream grabs, as X11 sets no order between
        // requests of different connections.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

        boost::asio::io_context queue;
        std::shared_ptr<const PixelBuffer> frame;
        auto stream = X11Desktop().displayStream({0, {0, 0, double(test.width), double(test.height)}},
                                                 {.width = test.targetWidth, .height = test.targetHeight});
        stream->start([&](VideoSample sample) { frame = sample.image; }, queue.get_executor(),
                      [](std::exception_ptr) { ADD_FAILURE() << "the stream failed"; });
        EXPECT_TRUE(test::runUntil(
            queue, [&] { return frame != nullptr; }, 10s));
        // The sample callback writes to a local by reference, so the stream is stopped before that
        // local goes away.
        stream->stop();
        // Without a frame the wait above has already failed the test, and there is nothing to
        // dereference.
        if (frame) {
            auto expected = expectedFrame(connection, screen, test.width, test.height, test.targetWidth,
                                          test.targetHeight);
            EXPECT_TRUE(frame->luma == expected.luma);
            EXPECT_TRUE(frame->chroma == expected.chroma);
        }
        xcb_disconnect(connection);
    }
}

}  // namespace
}  // namespace halvex
