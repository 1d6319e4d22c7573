/*
 * Runs whole sessions against a private X server, with the machine's own displays, capture and
 * input in place of the fakes. The video packets a viewer receives are rebuilt into a plain H.264
 * stream and decoded with libavcodec, which shows that they hold real pictures. Pointer input is
 * checked by asking the X server where the pointer is. Sessions are kept alive with heartbeats
 * while the tests wait.
 */
#include <xcb/xcb.h>

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "HostFixture.h"
#include "app/account/HalvexKeychain.h"
#include "app/main/MachineEnvironment.h"
#include "fakes/FakeSecretStore.h"
#include "support/XvfbServer.h"

namespace halvex::test {
namespace {

// The number of pictures an H.264 decoder makes of `payloads` (`video` payloads: a key frame carries
// its two parameter sets with 2-byte lengths, every NAL unit has a 4-byte length).
int decodedPictures(const std::vector<Bytes>& payloads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    for (const Bytes& payload : payloads) {
        Bytes unit;
        // The first byte only says whether this is a key frame; the length-prefixed units start
        // after it.
        std::size_t offset = 1;
        // Moves one unit from the payload to the decoder's input. The length is big-endian, so the
        // bytes 01 2C give 1 * 256 + 44 = 300. It is replaced by the start code 00 00 00 01, and
        // offset then moves past both the length and the unit.
        auto append = [&](std::size_t lengthSize) {
            std::size_t size = 0;
            for (std::size_t i = 0; i < lengthSize; ++i) {
                size = size << 8 | payload[offset + i];
            }
            unit.insert(unit.end(), {0, 0, 0, 1});
            unit.insert(unit.end(), payload.begin() + long(offset + lengthSize),
                        payload.begin() + long(offset + lengthSize + size));
            offset += lengthSize + size;
        };
        // The two parameter sets have to come before the picture data, or the decoder cannot read
        // the key frame.
        if (payload[0] == 1) {
            append(2);
            append(2);
        }
        while (offset < payload.size()) {
            append(4);
        }
        packet->data = unit.data();
        packet->size = int(unit.size());
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            ++pictures;
        }
    }
    // A null packet tells the decoder that the stream has ended, so it gives out pictures it was
    // still holding back. Without this a short stream could count too few.
    avcodec_send_packet(context, nullptr);
    while (avcodec_receive_frame(context, frame) == 0) {
        ++pictures;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// Sessions on a private Xvfb with the machine's displays, capture and input; the rest stays fake.
class HostCaptureXTest : public HostFixture {
  protected:
    void SetUp() override {
        // makeHost() calls this hook last, after filling in the fakes, so what is assigned here
        // wins. It has to be set before makeHost() below. Permissions, power assertions and the
        // identity stay fake, and the keychain made here is separate from the fixture's map.
        machine = [this](HostEnvironment& environment) {
            auto keychain = std::make_shared<HalvexKeychain>(std::make_shared<FakeSecretStore>());
            auto own = makeMachineEnvironment(
                environment.executors, FollowedDesktop::make(environment.executors, keychain, clipboard),
                keychain, defaults);
            environment.displays = own.displays;
            environment.displayModes = own.displayModes;
            environment.displayWake = own.displayWake;
            environment.makeCapture = own.makeCapture;
            environment.makeInput = own.makeInput;
        };
        makeHost();
        startListening();
    }

    // Keeps the order of arrival, which decoding needs because later frames build on earlier ones.
    static std::vector<Bytes> videoPayloads(Viewer& viewer) {
        std::vector<Bytes> payloads;
        for (const auto& [kind, payload] : viewer.received()) {
            if (kind == Packet::video) {
                payloads.push_back(payload);
            }
        }
        return payloads;
    }

    // Keeps the session alive while waiting for `done`.
    bool runWithHeartbeats(Viewer& viewer, const std::function<bool()>& done) {
        // The condition is evaluated again and again while waiting, so each check also sends a
        // heartbeat. Real capture and encoding may take longer than the fixture's short heartbeat
        // timeout.
        return runUntil([&] {
            viewer.send(Packet::heartbeat, {});
            return done();
        });
    }

    // Built after the base fixture but before SetUp() runs, so the server is up when the machine's
    // displays are created.
    XvfbServer xvfb{1280, 800};
};

TEST_F(HostCaptureXTest, OwnerSeesTheScreenAndMovesTheRealPointer) {
    auto viewer = ownerSession();
    ASSERT_TRUE(runWithHeartbeats(*viewer, [&] { return viewer->count(Packet::video) >= 1; }));
    auto messages = viewer->displayMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (Control::Display{1280, 800, true, std::nullopt, true}));
    EXPECT_GE(decodedPictures(videoPayloads(*viewer)), 1);

    // Positions are fractions of the display: 0.5 of 1280 is 640 and 0.25 of 800 is 200, the point
    // awaited below.
    viewer->sendControl(Control{Control::Pointer{0.5, 0.25, PointerPhase::move}});
    auto* connection = xcb_connect(nullptr, nullptr);
    auto root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    int x = -1;
    int y = -1;
    EXPECT_TRUE(runWithHeartbeats(*viewer,
                                  [&] {
                                      // The move takes effect at some later moment, so the
                                      // position is asked for on each check. A reply can be null
                                      // and is otherwise owned by the caller, hence the free().
                                      auto* pointer = xcb_query_pointer_reply(
                                          connection, xcb_query_pointer(connection, root), nullptr);
                                      if (pointer) {
                                          x = pointer->root_x;
                                          y = pointer->root_y;
                                          free(pointer);
                                      }
                                      return x == 640 && y == 200;
                                  }))
        << x << "," << y;
    xcb_disconnect(connection);

    // Xvfb has one mode: a viewport of another shape cannot be fitted, and the viewer hears so.
    viewer->sendControl(Control{Control::Viewport{1600, 1200}});
    ASSERT_TRUE(runWithHeartbeats(*viewer, [&] { return viewer->displayMessages().size() == 2; }));
    EXPECT_EQ(viewer->displayMessages()[1], (Control::Display{1280, 800, true, false, true}));
}

TEST_F(HostCaptureXTest, GuestLearnsItCannotFit) {
    auto viewer = expectAndConnect("legacy");
    viewer->send(Packet::authenticate, pairing.secret);
    ASSERT_TRUE(runWithHeartbeats(*viewer, [&] { return viewer->count(Packet::video) >= 1; }));
    auto messages = viewer->displayMessages();
    ASSERT_EQ(messages.size(), 1u);
    // A guest may not fit the display, so the third value is false and the fourth stays empty.
    EXPECT_EQ(messages[0], (Control::Display{1280, 800, false, std::nullopt, std::nullopt}));
    EXPECT_GE(decodedPictures(videoPayloads(*viewer)), 1);
}

}  // namespace
}  // namespace halvex::test
