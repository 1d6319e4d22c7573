#include "app/microphone/MicrophoneBridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "app/base/RemoteError.h"
#include "app/platform/linux/files/PlistDriverBundleInfo.h"
#include "fakes/FakeAudioDevices.h"

namespace halvex {
namespace {

using test::FakeAudioDevices;

constexpr std::uint32_t feedDevice = 7;

Bytes payloadOf(const std::vector<float>& samples) {
    Bytes bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

class MicrophoneBridgeTest : public ::testing::Test {
  protected:
    MicrophoneBridgeTest() { audio->devices[MicrophoneBridge::feedUID] = feedDevice; }

    // Pulls `frames` through the render function the unit was given, as the real-time thread would.
    std::vector<float> render(std::uint32_t frames) {
        std::vector<float> samples(frames, -9.0f);
        AudioBuffer buffer{samples.data(), frames * 4};
        AudioBufferList list{{&buffer, 1}};
        EXPECT_EQ(audio->log->render(audio->log->renderContext, frames, &list), 0);
        return samples;
    }

    // How many samples the ring holds: render until silence-padded reads stop yielding data is not
    // reliable for zero samples, so count through non-zero payloads instead.
    std::size_t stored() {
        const auto samples = render(MicrophoneBridge::ringCapacity);
        return std::count(samples.begin(), samples.end(), 0.5f);
    }

    std::shared_ptr<FakeAudioDevices> audio = std::make_shared<FakeAudioDevices>();
};

TEST_F(MicrophoneBridgeTest, StartsTheUnitInOrderOnTheFeedDevice) {
    MicrophoneBridge bridge(audio);
    bridge.start();
    bridge.start();
    EXPECT_EQ(audio->unitsCreated, 1);
    EXPECT_EQ(audio->log->calls, (std::vector<std::string>{"setCurrentDevice 7", "setStreamFormat",
                                                           "setRenderCallback", "initialize", "start"}));
    const AudioStreamFormat expected{48000.0, 0x6C70636D, 9, 4, 1, 4, 1, 32};
    EXPECT_EQ(audio->log->format, expected);
}

TEST_F(MicrophoneBridgeTest, PayloadsBecomeSamplesOnlyWhenWhole) {
    MicrophoneBridge bridge(audio);
    bridge.push(payloadOf(std::vector<float>(1024, 0.5f)));  // before start: nothing
    bridge.start();
    EXPECT_EQ(stored(), 0u);
    bridge.push(payloadOf(std::vector<float>(1024, 0.5f)));
    EXPECT_EQ(stored(), 1024u);
    Bytes odd = payloadOf(std::vector<float>(1024, 0.5f));
    odd.pop_back();
    bridge.push(odd);
    bridge.push({});
    EXPECT_EQ(stored(), 0u);
}

TEST_F(MicrophoneBridgeTest, APayloadThatDoesNotFitIsDroppedWhole) {
    MicrophoneBridge bridge(audio);
    bridge.start();
    bridge.push(payloadOf(std::vector<float>(8192, 0.5f)));
    bridge.push(payloadOf(std::vector<float>(8192, -0.5f)));
    const auto samples = render(8192 + 16);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 8192);
    EXPECT_EQ(std::count(samples.begin() + 8192, samples.end(), 0.0f), 16);
    bridge.push(payloadOf(std::vector<float>(16, 0.5f)));  // room again: later payloads go in
    EXPECT_EQ(stored(), 16u);
}

TEST_F(MicrophoneBridgeTest, RenderFillsEveryBufferUpToTheFrameCount) {
    MicrophoneBridge bridge(audio);
    bridge.start();
    bridge.push(payloadOf({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    std::vector<float> first(4, -9.0f), second(2, -9.0f);
    std::vector<AudioBuffer> buffers{{first.data(), 16}, {nullptr, 64}, {second.data(), 8}};
    AudioBufferList list{buffers};
    EXPECT_EQ(MicrophoneBridge::render(audio->log->renderContext, 3, &list), 0);
    EXPECT_EQ(first, (std::vector<float>{0.1f, 0.2f, 0.3f, -9.0f}));
    EXPECT_EQ(second, (std::vector<float>{0.4f, 0.5f}));
    EXPECT_EQ(MicrophoneBridge::render(audio->log->renderContext, 3, nullptr), -50);
}

TEST_F(MicrophoneBridgeTest, AFailedStepClosesTheUnitAndLeavesTheBridgeUnstarted) {
    for (const std::string step :
         {"setCurrentDevice", "setStreamFormat", "setRenderCallback", "initialize", "start"}) {
        audio->log->calls.clear();
        audio->log->failingStep = step;
        MicrophoneBridge bridge(audio);
        try {
            bridge.start();
            ADD_FAILURE() << step;
        } catch (const RemoteError& error) {
            EXPECT_STREQ(error.what(), "Não foi possível abrir o microfone virtual.");
        }
        const auto& calls = audio->log->calls;
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                  (std::vector<std::string>{"stop", "uninitialize", "dispose"}))
            << step;
        const auto before = calls.size();
        bridge.push(payloadOf({0.5f}));
        EXPECT_EQ(calls.size(), before);
    }
}

TEST_F(MicrophoneBridgeTest, NoOutputUnitFailsStart) {
    audio->hasOutputUnit = false;
    MicrophoneBridge bridge(audio);
    EXPECT_THROW(bridge.start(), RemoteError);
}

TEST_F(MicrophoneBridgeTest, MissingFeedDeviceFailsConstructionAndCreatesNothing) {
    audio->devices.clear();
    try {
        MicrophoneBridge bridge(audio);
        ADD_FAILURE();
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.kind(), RemoteError::Kind::unavailable);
        EXPECT_STREQ(error.what(), "O dispositivo Halvex Remote Microphone não está disponível no Mac.");
    }
    EXPECT_EQ(audio->unitsCreated, 0);
    EXPECT_FALSE(MicrophoneBridge::findDevice(*audio));
    audio->devices[MicrophoneBridge::feedUID] = 0;  // the audio system's "unknown object"
    EXPECT_FALSE(MicrophoneBridge::findDevice(*audio));
}

TEST_F(MicrophoneBridgeTest, DroppingAStartedBridgeStopsTheUnitFirst) {
    {
        MicrophoneBridge bridge(audio);
        bridge.start();
        audio->log->calls.clear();
    }
    EXPECT_EQ(audio->log->calls, (std::vector<std::string>{"stop", "uninitialize", "dispose"}));
}

class ComponentVersionTest : public ::testing::Test {
  protected:
    ComponentVersionTest() {
        char pattern[] = "/tmp/halvex-bundle-XXXXXX";
        bundle = mkdtemp(pattern);
        std::filesystem::create_directories(bundle / "Contents");
    }
    ~ComponentVersionTest() override { std::filesystem::remove_all(bundle); }

    void writePlist(const std::string& dictionary) {
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << "<key>CFBundleIdentifier</key><string>com.halvexremote.microphone</string>\n"
            << dictionary << "</dict>\n</plist>\n";
    }

    bool current() { return MicrophoneBridge::componentIsCurrent(info, bundle); }

    std::filesystem::path bundle;
    PlistDriverBundleInfo info;
};

TEST_F(ComponentVersionTest, VersionTextDecides) {
    const std::pair<const char*, bool> cases[] = {
        {"2", true},    {"+10", true}, {"1", false},  {"1.5", false}, {"abc", false},
        {"", false},    {"-3", false}, {" 2", false}, {"+-2", false}, {"99999999999999999999", false},
        {"0002", true},
    };
    for (const auto& [text, expected] : cases) {
        writePlist(std::string("<key>CFBundleVersion</key><string>") + text + "</string>\n");
        EXPECT_EQ(current(), expected) << '"' << text << '"';
    }
}

TEST_F(ComponentVersionTest, MissingOrMalformedListsAreNotCurrent) {
    EXPECT_FALSE(current());  // no file
    writePlist("<key>CFBundleShortVersionString</key><string>2</string>\n");
    EXPECT_FALSE(current());
    writePlist("<key>CFBundleVersion</key><integer>2</integer>\n");
    EXPECT_FALSE(current());
    std::ofstream(bundle / "Contents" / "Info.plist") << "<plist><dict><key>CFBundleVersion</key><string>2";
    EXPECT_FALSE(current());
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<plist><array><string>CFBundleVersion</string><string>2</string></array></plist>";
    EXPECT_FALSE(current());
}

TEST_F(ComponentVersionTest, TheBuiltBundleIsCurrent) {
    EXPECT_TRUE(MicrophoneBridge::componentIsCurrent(info, HALVEX_DRIVER_BUNDLE));
}

}  // namespace
}  // namespace halvex
