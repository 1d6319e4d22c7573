/*
 * Drives H264Encoder against a fake compression session and checks when it asks for key frames,
 * which frames it sends and how their payloads are laid out. The fixture's session factory and
 * send callback both work on fixture members: submitted frames collect in state, and payloads
 * handed to the connection collect in sent. A test submits with encode and then plays the
 * session's answer with complete, so the moment at which a frame is still being encoded is under
 * its control. The VideoPayload tests call the static payload builder directly, without a session.
 */
#include <gtest/gtest.h>

#include "app/base/RemoteError.h"
#include "app/media/H264Encoder.h"
#include "fakes/FakeCompressionSession.h"

namespace halvex {
namespace {

using test::FakeCompressionSession;

const Bytes sps{0x67, 0x42, 0xC0};
const Bytes pps{0x68, 0xCE};
// One unit in length-prefixed form: a four-byte big-endian length of 2, then the two bytes 0x65
// 0x88.
const Bytes units{0, 0, 0, 2, 0x65, 0x88};

EncodedFrame keyFrame() {
    return {false, H264FormatDescription{{sps, pps}, 4}, units};
}
EncodedFrame deltaFrame() {
    return {true, H264FormatDescription{{sps, pps}, 4}, Bytes{0, 0, 0, 1, 0x41}};
}

class H264EncoderTest : public testing::Test {
  protected:
    std::shared_ptr<H264Encoder> make() {
        return H264Encoder::make(
            64, 32,
            [this](ByteView payload) {
                // Recorded before the answer is given, so sent also counts payloads that accept =
                // false refuses.
                sent.emplace_back(payload.begin(), payload.end());
                return accept;
            },
            [this](int, int) { return std::make_unique<FakeCompressionSession>(state); });
    }

    void encode(H264Encoder& encoder) { encoder.encode(std::make_shared<PixelBuffer>(), {}); }

    // Completes the latest submitted frame; returns whether a key frame had been forced for it.
    bool complete(std::optional<EncodedFrame> frame, bool succeeded = true) {
        // A copy, so forceKeyFrame can still be read after the handler has run. At least one frame
        // must have been submitted, since back() needs a non-empty list.
        auto submitted = state->frames.back();
        submitted.handler(succeeded, std::move(frame));
        return submitted.forceKeyFrame;
    }

    std::shared_ptr<FakeCompressionSession::State> state = std::make_shared<FakeCompressionSession::State>();
    std::vector<Bytes> sent;
    bool accept = true;
};

TEST_F(H264EncoderTest, ConstructionFailuresCarryTheirTexts) {
    EXPECT_THROW(
        {
            try {
                H264Encoder::make(
                    64, 32, [](ByteView) { return true; }, [](int, int) { return nullptr; });
            } catch (const RemoteError& error) {
                EXPECT_STREQ(error.what(), "Não foi possível iniciar o codificador H.264.");
                // Rethrown so that EXPECT_THROW still sees the exception after its text was
                // compared.
                throw;
            }
        },
        RemoteError);
    for (bool properties : {true, false}) {
        // A fresh state each round keeps the first round's invalidated flag from satisfying the
        // second. The factory reads state when make() runs, so it must be replaced before that.
        state = std::make_shared<FakeCompressionSession::State>();
        state->refuseProperties = properties;
        state->refusePreparation = !properties;
        try {
            make();
            ADD_FAILURE() << "construction succeeded";
        } catch (const RemoteError& error) {
            EXPECT_STREQ(error.what(), "Não foi possível configurar o codificador H.264.");
            EXPECT_TRUE(state->invalidated);
        }
    }
}

TEST_F(H264EncoderTest, FirstFrameIsAForcedKeyFrameWithBothParameterSets) {
    auto encoder = make();
    encode(*encoder);
    ASSERT_EQ(state->frames.size(), 1u);
    EXPECT_TRUE(complete(keyFrame()));
    // Key flag 1, then each parameter set behind a two-byte big-endian length (0, 3 and 0, 2),
    // then the frame data unchanged.
    Bytes expected{1, 0, 3, 0x67, 0x42, 0xC0, 0, 2, 0x68, 0xCE, 0, 0, 0, 2, 0x65, 0x88};
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], expected);

    encode(*encoder);
    EXPECT_FALSE(complete(deltaFrame()));
    // A delta frame gets only the flag byte 0 before its data, although its format description is
    // filled in.
    EXPECT_EQ(sent.back(), (Bytes{0, 0, 0, 0, 1, 0x41}));
}

TEST_F(H264EncoderTest, FrameWhileEncodingIsDroppedWithoutTouchingKeyFrameNeed) {
    auto encoder = make();
    encode(*encoder);
    complete(keyFrame());
    encode(*encoder);
    encode(*encoder);
    // The third encode came while the second frame was still open, so it never reached the
    // session.
    EXPECT_EQ(state->frames.size(), 2u);
    EXPECT_FALSE(complete(deltaFrame()));
    encode(*encoder);
    ASSERT_EQ(state->frames.size(), 3u);
    EXPECT_FALSE(state->frames.back().forceKeyFrame);

    // Dropped while a forced key frame is in the encoder: the need stays.
    accept = false;
    // The refused payload is what creates the need for a key frame that the next encode carries.
    complete(deltaFrame());
    accept = true;
    encode(*encoder);
    encode(*encoder);
    EXPECT_EQ(state->frames.size(), 4u);
    EXPECT_TRUE(state->frames.back().forceKeyFrame);
}

TEST_F(H264EncoderTest, LostFramesForceTheNextKeyFrame) {
    auto encoder = make();
    encode(*encoder);
    complete(keyFrame());

    // Refused by the connection.
    accept = false;
    encode(*encoder);
    complete(deltaFrame());
    accept = true;

    // Forced, but the encoder returned a delta frame: not sent, and the next is forced again.
    encode(*encoder);
    EXPECT_TRUE(complete(deltaFrame()));
    // The first key frame and the refused delta; the delta that answered a forced request added
    // nothing.
    EXPECT_EQ(sent.size(), 2u);
    encode(*encoder);
    EXPECT_TRUE(complete(std::nullopt));
    encode(*encoder);
    // A failed status outweighs the usable key frame that comes with it: nothing is sent and the
    // need remains.
    EXPECT_TRUE(complete(keyFrame(), false));
    state->refuseFrames = true;
    encode(*encoder);
    state->refuseFrames = false;
    // Reaches the session only if the refused submission did not leave the encoder waiting for a
    // completion.
    encode(*encoder);
    EXPECT_TRUE(complete(keyFrame()));
    EXPECT_EQ(sent.size(), 3u);
    encode(*encoder);
    EXPECT_FALSE(complete(deltaFrame()));
}

TEST_F(H264EncoderTest, InvalidatedEncoderIgnoresFrames) {
    auto encoder = make();
    encoder->invalidate();
    EXPECT_TRUE(state->invalidated);
    encode(*encoder);
    EXPECT_TRUE(state->frames.empty());
    EXPECT_TRUE(sent.empty());
}

TEST(VideoPayload, SizeLimitIsThePacketMaximum) {
    // The flag byte counts towards the limit: 2499999 bytes of data make exactly 2500000, one more
    // gives no payload.
    for (auto [dataSize, sent] : {std::pair{2499999u, true}, std::pair{2500000u, false}}) {
        EncodedFrame frame{true, std::nullopt, Bytes(dataSize, 7)};
        auto payload = H264Encoder::videoPayload(frame, false);
        ASSERT_EQ(payload.has_value(), sent) << dataSize;
        if (payload) {
            EXPECT_EQ(payload->size(), 2500000u);
        }
    }
    EncodedFrame key = keyFrame();
    // The 10 bytes are the flag, two lengths of 2 bytes each, and the 3 and 2 bytes of sps and
    // pps.
    key.data = Bytes(2500000 - 10, 7);
    EXPECT_EQ(H264Encoder::videoPayload(key, true)->size(), 2500000u);
    key.data->push_back(7);
    EXPECT_FALSE(H264Encoder::videoPayload(key, true));
}

TEST(VideoPayload, FrameWithoutSyncAttachmentCountsAsKey) {
    EncodedFrame frame = keyFrame();
    // With notSync empty rather than false, the frame must still get the key flag.
    frame.notSync.reset();
    auto payload = H264Encoder::videoPayload(frame, true);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)[0], 1);
}

TEST(VideoPayload, RejectsKeyFramesWithUnusableParameterSets) {
    // In order: no description, a single parameter set, a 2 where the accepted frames carry 4, an
    // empty set, and a set of 65536 bytes, one more than a two-byte length can express.
    std::vector<std::optional<H264FormatDescription>> descriptions{
        std::nullopt,
        H264FormatDescription{{sps}, 4},
        H264FormatDescription{{sps, pps}, 2},
        H264FormatDescription{{Bytes{}, pps}, 4},
        H264FormatDescription{{sps, Bytes(65536, 1)}, 4},
    };
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        EXPECT_FALSE(H264Encoder::videoPayload({false, descriptions[i], units}, false)) << i;
    }
    // 65535 is the largest length two bytes hold, so this set still fits: 1 + 2 + 3 + 2 + 65535 +
    // 6 = 65549 bytes.
    EXPECT_EQ(
        H264Encoder::videoPayload({false, H264FormatDescription{{sps, Bytes(65535, 1)}, 4}, units}, false)
            ->size(),
        1 + 2 + sps.size() + 2 + 65535 + units.size());
    EXPECT_FALSE(H264Encoder::videoPayload({false, keyFrame().formatDescription, std::nullopt}, false));
    EXPECT_FALSE(H264Encoder::videoPayload({false, keyFrame().formatDescription, Bytes{}}, false));
}

}  // namespace
}  // namespace halvex
