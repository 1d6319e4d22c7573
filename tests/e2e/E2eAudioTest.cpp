// Audio through the whole system: a private PulseAudio for the host, the service, `halvex-remote --headless`
// and `halvex-viewer`, each started here.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "E2eSystem.h"
#include "support/AudioSignals.h"
#include "support/PulseServer.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where the samples start in the viewer's WAV file: RIFF, fmt (18 bytes), fact and data headers.
constexpr std::size_t wavHeaderBytes = 58;

double printedNumber(const std::string& output, const std::string& key) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(key + ": ([0-9.e+-]+)\n"))) {
        return -1;
    }
    return std::stod(match[1]);
}

// A 30-second stereo tone played on the default sink.
std::unique_ptr<ChildProcess> playTone(const fs::path& folder, double frequency) {
    const auto file = folder / "tone.raw";
    std::vector<float> stereo;
    for (float sample : sine(frequency, 0.5, 48000 * 30)) {
        stereo.insert(stereo.end(), {sample, sample});
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", file.string()});
}

TEST(E2eAudio, AToneOnTheHostsDefaultSinkArrivesAtItsFrequencyWithoutGaps) {
    PulseServer pulse;
    E2eSystem system;
    auto tone = playTone(system.root, 1000);
    const auto wav = system.root / "received.wav";
    auto run = system.viewer({"--save-audio", wav.string(), "--audio-seconds", "10"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_GE(printedNumber(run.output, "audio seconds"), 10.0) << run.output;
    // The largest time between two arrivals is a figure of bench-audio; here the audio itself must be whole.
    EXPECT_GE(printedNumber(run.output, "audio largest gap ms"), 0) << run.output;

    const auto left = channelOf(readFloats(wav, wavHeaderBytes), 2, 0);
    ASSERT_GE(left.size(), 480000u);
    EXPECT_NEAR(dominantFrequency(left), 1000.0, 2.0);
    // From the tone's first sample on, no 100 ms of the received audio is silent.
    const auto first = std::find_if(left.begin(), left.end(), [](float s) { return std::abs(s) > 0.1f; });
    ASSERT_NE(first, left.end());
    for (auto window = first; left.end() - window >= 4800; window += 4800) {
        const float peak = std::abs(*std::max_element(
            window, window + 4800, [](float a, float b) { return std::abs(a) < std::abs(b); }));
        ASSERT_GT(peak, 0.3f) << "silence at frame " << (window - left.begin());
    }
}

TEST(E2eAudio, TheViewersMicrophoneIsRecordedFromTheVirtualMicrophone) {
    PulseServer pulse;
    ChildProcess audioHost({HALVEX_AUDIO_HOST, "--bundle", HALVEX_DRIVER_BUNDLE});
    ASSERT_TRUE(waitUntil(
        [] {
            return commandOutput("pactl list sinks short").find("com.halvexremote.microphone.feed") !=
                   std::string::npos;
        },
        10s));
    E2eSystem system;
    const auto recording = system.root / "microphone.raw";
    auto recorder = recordMicrophone(recording);
    auto run = system.viewer({"--microphone-sine", "440"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(waitUntil([&] { return endsInSilenceAfterSound(readFloats(recording)); }, 10s));
    recorder->stop();
    EXPECT_NEAR(dominantFrequency(readFloats(recording)), 440.0, 2.0);
}

}  // namespace
}  // namespace halvex::test
