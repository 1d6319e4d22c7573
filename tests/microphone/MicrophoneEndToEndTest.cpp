// The whole path on a private PulseAudio daemon: the bridge plays into the feed sink that
// halvex-audio-host publishes, the driver loops it, and the "Halvex Remote Microphone" source records it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "app/microphone/MicrophoneBridge.h"
#include "support/AudioSignals.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::commandOutput;
using test::dominantFrequency;

constexpr const char* microphoneSource = "com.halvexremote.microphone.device";

std::optional<std::uint32_t> waitForFeed(AudioDevices& audio, bool present) {
    test::waitUntil([&] { return MicrophoneBridge::findDevice(audio).has_value() == present; }, 5s);
    return MicrophoneBridge::findDevice(audio);
}

TEST(MicrophoneEndToEnd, ASinePushedThroughTheBridgeIsRecordedFromTheMicrophone) {
    test::PulseServer pulse;
    auto audio = makeAudioDevices();
    EXPECT_FALSE(MicrophoneBridge::findDevice(*audio));
    auto host = std::make_unique<ChildProcess>(
        std::vector<std::string>{HALVEX_AUDIO_HOST, "--bundle", HALVEX_DRIVER_BUNDLE});
    ASSERT_TRUE(waitForFeed(*audio, true));
    const auto sources = commandOutput("pactl list sources");
    EXPECT_NE(sources.find(std::string("Name: ") + microphoneSource), std::string::npos) << sources;
    EXPECT_NE(sources.find("Description: Halvex Remote Microphone\n"), std::string::npos) << sources;

    const auto recording = pulse.directory() / "recording.raw";
    auto recorder = test::recordMicrophone(recording);

    MicrophoneBridge bridge(audio);
    bridge.start();
    // 1.5 s of a 440 Hz sine in 1024-sample payloads, at the pace a viewer sends them.
    constexpr int chunk = 1024, chunks = 70;
    std::vector<float> samples(chunk);
    Bytes payload(chunk * sizeof(float));
    const auto begin = std::chrono::steady_clock::now();
    for (int c = 0; c < chunks; ++c) {
        for (int i = 0; i < chunk; ++i) {
            samples[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * (c * chunk + i) / 48000.0));
        }
        std::memcpy(payload.data(), samples.data(), payload.size());
        bridge.push(payload);
        std::this_thread::sleep_until(
            begin + std::chrono::microseconds(std::int64_t(c + 1) * chunk * 1000000 / 48000));
    }
    EXPECT_TRUE(
        test::waitUntil([&] { return test::endsInSilenceAfterSound(test::readFloats(recording)); }, 10s));
    recorder->stop();
    auto recorded = test::readFloats(recording);
    EXPECT_NEAR(dominantFrequency(recorded), 440.0, 2.0) << recorded.size() << " samples recorded";
    EXPECT_LE(*std::max_element(recorded.begin(), recorded.end()), 0.51f);

    host->stop();
    EXPECT_FALSE(waitForFeed(*audio, false));  // SIGTERM unloads its modules
    EXPECT_EQ(commandOutput("pactl list sources short").find(microphoneSource), std::string::npos);
}

TEST(MicrophoneEndToEnd, WithoutAnAudioServerThereIsNoDevice) {
    setenv("PULSE_SERVER", "unix:/nonexistent/halvex-no-pulse", 1);
    auto audio = makeAudioDevices();
    EXPECT_FALSE(MicrophoneBridge::findDevice(*audio));
    EXPECT_EQ(audio->newOutputUnit()->initialize(), false);
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace halvex
