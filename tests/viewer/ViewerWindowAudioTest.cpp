// The viewer window's audio against the whole system: the host on a private PulseAudio of its own, the
// window on a second one standing for this computer's audio server.
#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "WindowSystem.h"
#include "support/PulseServer.h"
#include "support/WaitUntil.h"
#include "tools/viewer/ViewerAudio.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 60-second mono tone of amplitude 0.5 played with pacat on `device` of `server`.
std::unique_ptr<ChildProcess> playTone(const fs::path& folder, double frequency, const std::string& server,
                                       const std::string& device) {
    const auto file = folder / ("tone-" + std::to_string(int(frequency)) + ".raw");
    const auto samples = sine(frequency, 0.5, 48000 * 60);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               std::streamsize(samples.size() * sizeof(float)));
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                 "--channels=1", "--server=" + server, "--device=" + device, file.string()});
}

float peak(std::span<const float> samples) {
    float loudest = 0;
    for (float sample : samples) {
        loudest = std::max(loudest, std::abs(sample));
    }
    return loudest;
}

std::size_t bytesOf(const fs::path& file) {
    std::error_code ignored;
    auto size = fs::file_size(file, ignored);
    return ignored ? 0 : size - size % sizeof(float);
}

QString statusText(QWidget& window) {
    QString texts;
    for (auto* label : window.findChildren<QLabel*>()) {
        texts += label->text() + "\n";
    }
    return texts;
}

// Two audio servers: `host` for the host (with the virtual microphone when asked), `local` for the window.
class ViewerWindowAudioTest : public ::testing::Test {
  protected:
    void launch(bool virtualMicrophone) {
        if (virtualMicrophone) {
            audioHost = std::make_unique<ChildProcess>(
                std::vector<std::string>{HALVEX_AUDIO_HOST, "--bundle", HALVEX_DRIVER_BUNDLE},
                std::vector<std::string>{"PULSE_SERVER=" + host.server()});
            ASSERT_TRUE(waitUntil(
                [&] {
                    return commandOutput("pactl --server=" + host.server() + " list sinks short")
                               .find("com.halvexremote.microphone.feed") != std::string::npos;
                },
                10s));
        }
        setenv("PULSE_SERVER", host.server().c_str(), 1);
        world = std::make_unique<WindowSystem>(WindowSystem::Launch{.connect = true});
        setenv("PULSE_SERVER", local.server().c_str(), 1);
        world->signIn();
        ASSERT_TRUE(world->sessionShown()) << "no picture in the session window";
        window = world->window;
    }
    void TearDown() override { world.reset(); }

    PulseServer host;
    PulseServer local;
    std::unique_ptr<ChildProcess> audioHost;
    std::unique_ptr<WindowSystem> world;
    viewer::SessionWindow* window = nullptr;
};

TEST_F(ViewerWindowAudioTest, AToneOnTheHostPlaysOnThisComputersSink) {
    ASSERT_NO_FATAL_FAILURE(launch(false));
    auto tone = playTone(world->system.root, 1000, host.server(), "halvex_test_sink");
    const auto recording = world->system.root / "played.raw";
    auto recorder = recordSource(recording, "halvex_test_sink.monitor", 2, local.server());
    double frequency = 0;
    EXPECT_TRUE(within(20s,
                       [&] {
                           auto left = channelOf(readFloats(recording), 2, 0);
                           return left.size() > 48000 && (frequency = dominantFrequency(left)) > 998 &&
                                  frequency < 1002;
                       }))
        << frequency << " Hz";
    EXPECT_TRUE(within(5s, [&] { return statusText(*window).contains("áudio até 250 ms"); }))
        << statusText(*window).toStdString();
    // No microphone on this host: the switch cannot be turned on.
    EXPECT_FALSE(window->microphoneSwitch()->isEnabled());
}

TEST_F(ViewerWindowAudioTest, TheMicrophoneSwitchLendsThisComputersMicrophoneOnlyWhileOn) {
    // This computer's microphone: the monitor of a null sink playing a 440 Hz tone.
    commandOutput("pactl --server=" + local.server() +
                  " load-module module-null-sink sink_name=viewer_microphone >/dev/null");
    commandOutput("pactl --server=" + local.server() + " set-default-source viewer_microphone.monitor");
    ASSERT_NO_FATAL_FAILURE(launch(true));
    auto tone = playTone(world->system.root, 440, local.server(), "viewer_microphone");
    const auto recording = world->system.root / "microphone.raw";
    auto recorder = recordMicrophone(recording, host.server());
    auto* toggle = window->microphoneSwitch();
    ASSERT_TRUE(within(10s, [&] { return toggle->isEnabled(); })) << "the host offered no microphone";
    EXPECT_FALSE(toggle->isChecked());

    // Off: the host's microphone stays silent, for longer than the host takes to start playing into it.
    ASSERT_TRUE(within(10s, [&] { return bytesOf(recording) > 0; })) << "nothing recorded on the host";
    auto from = bytesOf(recording);
    within(4s, [] { return false; });
    auto silent = readFloats(recording, from);
    EXPECT_GT(silent.size(), 96000u);
    EXPECT_LT(peak(silent), 0.01f);

    toggle->click();
    from = bytesOf(recording);
    double frequency = 0;
    EXPECT_TRUE(within(15s,
                       [&] {
                           auto heard = readFloats(recording, from);
                           return heard.size() > 48000 && (frequency = dominantFrequency(heard)) > 438 &&
                                  frequency < 442;
                       }))
        << frequency << " Hz";

    // Off again: the tone stops reaching the host.
    toggle->click();
    EXPECT_TRUE(within(10s, [&] {
        auto size = bytesOf(recording);
        return size > 9600 * sizeof(float) &&
               peak(readFloats(recording, size - 9600 * sizeof(float))) < 0.01f;
    }));
    from = bytesOf(recording);
    within(1s, [] { return false; });
    EXPECT_LT(peak(readFloats(recording, from)), 0.01f);
}

// The playback's bound, on a real audio server: a burst far longer than the bound is mostly dropped.
TEST(ViewerAudioBound, ABurstBeyondTheBoundIsDroppedRatherThanQueued) {
    PulseServer local;
    viewer::ViewerAudio audio(false, true, nullptr);
    // 2 s of 10 ms packets at once, against a bound of 250 ms.
    const Bytes packet(480 * 8);
    for (int index = 0; index < 200; ++index) {
        audio.receive(packet, viewer::ViewerAudio::Clock::now());
    }
    EXPECT_GE(audio.dropped(), 150u);
    EXPECT_LT(audio.dropped(), 200u);
}

}  // namespace
}  // namespace halvex::test
