// The host's two audio paths on a private PulseAudio daemon with the real audio host: system audio must be
// the computer's real output and never the viewer's own microphone, and both paths must survive the
// server's restart. The user's default devices stay as they were under PulseAudio and under PipeWire with
// WirePlumber, and a choice of the microphone the user makes stays.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/base/Log.h"
#include "app/microphone/MicrophoneBridge.h"
#include "app/platform/SystemAudioStream.h"
#include "microphone/PipeWireServer.h"
#include "support/AudioSignals.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::commandOutput;
using test::PipeWireServer;
using test::PulseServer;
using test::waitUntil;

// Servers and the audio host start and reconnect on their own time: generous on a loaded machine.
constexpr auto serverTimeout = 10s;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The log's lines while the test runs.
class LogLines {
  public:
    LogLines() {
        previous_ = Log::setSink([this](LogCategory, LogLevel, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { Log::setSink(previous_); }

    std::size_t count(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::size_t(std::count(lines_.begin(), lines_.end(), line));
    }

  private:
    Log::Sink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// System audio as the capture receives it, on a thread of its own.
class SystemAudio {
  public:
    SystemAudio() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~SystemAudio() {
        stream_->stop();
        work_.reset();
        thread_.join();
    }

    bool start() {
        return stream_->start(
            [this](AudioSample sample) {
                std::lock_guard lock(mutex_);
                for (const auto& buffer : sample.buffers) {
                    const auto* floats = reinterpret_cast<const float*>(buffer.data());
                    left_.insert(left_.end(), floats, floats + buffer.size() / sizeof(float));
                }
            },
            io_.get_executor());
    }
    // The left channel received from frame `from` on.
    std::vector<float> left(std::size_t from = 0) {
        std::lock_guard lock(mutex_);
        std::vector<float> frames;
        for (std::size_t i = from * 2; i < left_.size(); i += 2) {
            frames.push_back(left_[i]);
        }
        return frames;
    }
    std::size_t frames() {
        std::lock_guard lock(mutex_);
        return left_.size() / 2;
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<SystemAudioStream> stream_ = makeSystemAudioStream();
    std::mutex mutex_;
    std::vector<float> left_;
    std::thread thread_;
};

std::unique_ptr<ChildProcess> startAudioHost() {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{HALVEX_AUDIO_HOST, "--bundle", HALVEX_DRIVER_BUNDLE});
}

bool feedPresent(AudioDevices& audio) {
    return waitUntil([&] { return MicrophoneBridge::findDevice(audio).has_value(); }, serverTimeout);
}

// A tone played on the default sink by a program of its own, for as long as the test needs it.
std::unique_ptr<ChildProcess> playTone(const std::filesystem::path& directory, double frequency) {
    const auto file = directory / ("tone-" + std::to_string(int(frequency)) + ".raw");
    const auto samples = test::sine(frequency, 0.5, 48000 * 30);
    std::vector<float> stereo;
    for (float sample : samples) {
        stereo.insert(stereo.end(), {sample, sample});
    }
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_EQ(write(fd, stereo.data(), stereo.size() * sizeof(float)),
              ssize_t(stereo.size() * sizeof(float)));
    close(fd);
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", file.string()});
}

// Pushes a 440 Hz tone into the bridge at a viewer's pace for `duration`.
void pushTone(MicrophoneBridge& bridge, std::chrono::milliseconds duration) {
    constexpr std::size_t chunk = 1024;
    const auto begin = std::chrono::steady_clock::now();
    Bytes payload(chunk * sizeof(float));
    for (std::size_t c = 0; std::chrono::steady_clock::now() - begin < duration; ++c) {
        const auto samples = test::sine(440, 0.5, chunk, c * chunk);
        std::memcpy(payload.data(), samples.data(), payload.size());
        bridge.push(payload);
        std::this_thread::sleep_until(
            begin + std::chrono::microseconds(std::int64_t(c + 1) * chunk * 1000000 / 48000));
    }
}

TEST(AudioServer, OnAHeadlessServerTheFeedStaysOutOfTheDefaultsAndTheMicrophoneIsNotEchoed) {
    PulseServer pulse(PulseServer::Sinks::automaticOnly);
    const auto sinkBefore = trimmed(commandOutput("pactl get-default-sink"));
    const auto sourceBefore = trimmed(commandOutput("pactl get-default-source"));
    ASSERT_EQ(sinkBefore, "auto_null");
    auto audio = makeAudioDevices();
    auto host = startAudioHost();
    ASSERT_TRUE(feedPresent(*audio));
    // The audio host puts back both defaults after loading its devices, one after the other.
    EXPECT_TRUE(waitUntil([&] { return trimmed(commandOutput("pactl get-default-sink")) == sinkBefore; },
                          serverTimeout));
    EXPECT_TRUE(waitUntil([&] { return trimmed(commandOutput("pactl get-default-source")) == sourceBefore; },
                          serverTimeout))
        << trimmed(commandOutput("pactl get-default-source")) << " instead of " << sourceBefore;

    SystemAudio system;
    ASSERT_TRUE(system.start());
    MicrophoneBridge bridge(audio);
    bridge.start();
    auto tone = playTone(pulse.directory(), 1000);
    const std::size_t from = system.frames();
    pushTone(bridge, 1500ms);
    ASSERT_TRUE(waitUntil([&] { return system.frames() - from >= 48000; }, serverTimeout));
    const auto heard = system.left(from);
    EXPECT_GT(test::toneAmplitude(heard, 1000), 0.2) << heard.size() << " frames";
    EXPECT_LT(test::toneAmplitude(heard, 440), 0.02);

    tone->stop();
    host->stop();
    EXPECT_TRUE(waitUntil([&] { return !MicrophoneBridge::findDevice(*audio); }, serverTimeout));
    EXPECT_EQ(trimmed(commandOutput("pactl get-default-sink")), sinkBefore);
}

// The default sink and source, as "sink source".
std::string defaults() {
    return trimmed(commandOutput("pactl get-default-sink")) + " " +
           trimmed(commandOutput("pactl get-default-source"));
}

// Whether the defaults come to be `expected` and stay so for a while: WirePlumber changes them some time
// after a device appears, and the audio host changes them back.
bool settleOn(const std::string& expected) {
    std::optional<std::chrono::steady_clock::time_point> since;
    return waitUntil(
        [&] {
            if (defaults() != expected) {
                since.reset();
                return false;
            }
            since = since.value_or(std::chrono::steady_clock::now());
            return std::chrono::steady_clock::now() - *since > 1500ms;
        },
        3 * serverTimeout);
}

struct DefaultsCase {
    const char* name;
    bool pipewire;
    // A microphone of the user's, chosen as the default source; else the server's own choice, the test
    // sink's monitor.
    bool microphone;
};

void PrintTo(const DefaultsCase& c, std::ostream* out) {
    *out << c.name;
}

class AudioServerDefaults : public testing::TestWithParam<DefaultsCase> {};

TEST_P(AudioServerDefaults, TheUsersDefaultsStayThroughTheHostAndAMicrophoneSession) {
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<PipeWireServer> pipewire;
    if (GetParam().pipewire) {
        pipewire = std::make_unique<PipeWireServer>();
    } else {
        pulse = std::make_unique<PulseServer>();
    }
    const auto directory = pulse ? pulse->directory() : pipewire->directory();
    if (GetParam().microphone) {
        ASSERT_NE(
            commandOutput(pulse ? "pactl load-module module-null-source source_name=halvex_test_microphone"
                                : "pactl load-module module-null-sink sink_name=halvex_test_microphone "
                                  "media.class=Audio/Source/Virtual channel_map=mono"),
            "");
        commandOutput("pactl set-default-source halvex_test_microphone");
    }
    const std::string before =
        std::string("halvex_test_sink ") +
        (GetParam().microphone ? "halvex_test_microphone" : "halvex_test_sink.monitor");
    ASSERT_TRUE(settleOn(before)) << defaults();

    auto audio = makeAudioDevices();
    auto host = startAudioHost();
    ASSERT_TRUE(feedPresent(*audio));
    EXPECT_TRUE(settleOn(before)) << defaults() << " after the audio host started";
    {
        const auto recording = directory / "recording.raw";
        auto recorder = test::recordMicrophone(recording);
        MicrophoneBridge bridge(audio);
        bridge.start();
        pushTone(bridge, 1500ms);
        EXPECT_TRUE(waitUntil([&] { return test::endsInSilenceAfterSound(test::readFloats(recording)); },
                              serverTimeout));
        recorder->stop();
        EXPECT_NEAR(test::dominantFrequency(test::readFloats(recording)), 440.0, 2.0);
    }
    EXPECT_TRUE(settleOn(before)) << defaults() << " after a microphone session";
    // The feed, chosen by hand, gives way to the user's output: the desktop's sounds would go into the
    // microphone. The microphone is a choice the user may make, and it stays until the user's next one.
    commandOutput("pactl set-default-sink com.halvexremote.microphone.feed");
    EXPECT_TRUE(settleOn(before)) << defaults() << " after the feed was chosen";
    const auto sourceBefore = before.substr(before.find(' ') + 1);
    commandOutput("pactl set-default-source com.halvexremote.microphone.device");
    EXPECT_TRUE(settleOn("halvex_test_sink com.halvexremote.microphone.device"))
        << defaults() << " after the microphone was chosen";
    commandOutput("pactl set-default-source " + sourceBefore);
    EXPECT_TRUE(settleOn(before)) << defaults() << " after the user's source was chosen again";
    host->stop();
    EXPECT_TRUE(waitUntil([&] { return !MicrophoneBridge::findDevice(*audio); }, serverTimeout));
    EXPECT_EQ(defaults(), before);
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioServerDefaults,
                         testing::Values(DefaultsCase{"PulseAudioMonitor", false, false},
                                         DefaultsCase{"PulseAudioMicrophone", false, true},
                                         DefaultsCase{"PipeWireMonitor", true, false},
                                         DefaultsCase{"PipeWireMicrophone", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioServer, WithNoRealOutputSystemAudioIsOffWithItsLogLine) {
    PulseServer pulse(PulseServer::Sinks::automaticOnly);
    // The feed alone: the automatic null sink gives way to it, and without module-always-sink none returns.
    ASSERT_NE(commandOutput("pactl load-module module-null-sink sink_name=com.halvexremote.microphone.feed"),
              "");
    ASSERT_TRUE(waitUntil(
        [] { return commandOutput("pactl list sinks short").find("auto_null") == std::string::npos; },
        serverTimeout));
    commandOutput("pactl unload-module module-always-sink");
    LogLines log;
    SystemAudio system;
    EXPECT_FALSE(system.start());
    EXPECT_EQ(log.count("Nenhuma saída de áudio real no computador: áudio do sistema desligado."), 1u);
}

TEST(AudioServer, SystemAudioAndTheMicrophoneComeBackWhenTheServerRestarts) {
    PulseServer pulse;
    auto audio = makeAudioDevices();
    auto host = startAudioHost();
    ASSERT_TRUE(feedPresent(*audio));
    LogLines log;
    SystemAudio system;
    ASSERT_TRUE(system.start());
    MicrophoneBridge bridge(audio);
    bridge.start();

    pulse.kill();
    EXPECT_TRUE(waitUntil(
        [&] {
            return log.count("Áudio do sistema interrompido.") == 1 &&
                   log.count("Microfone remoto interrompido.") == 1;
        },
        serverTimeout));
    pulse.start();
    ASSERT_TRUE(feedPresent(*audio));
    EXPECT_TRUE(waitUntil(
        [&] {
            return log.count("Áudio do sistema retomado.") == 1 &&
                   log.count("Microfone remoto retomado.") == 1;
        },
        serverTimeout));

    // System audio: a tone played after the restart arrives.
    auto tone = playTone(pulse.directory(), 1000);
    const std::size_t from = system.frames();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto heard = system.left(from);
            return heard.size() >= 24000 && test::toneAmplitude(heard, 1000) > 0.2;
        },
        serverTimeout));
    tone->stop();

    // The microphone: what the same bridge pushes is recorded from the microphone source again.
    const auto recording = pulse.directory() / "recording.raw";
    auto recorder = test::recordMicrophone(recording);
    pushTone(bridge, 1500ms);
    EXPECT_TRUE(
        waitUntil([&] { return test::endsInSilenceAfterSound(test::readFloats(recording)); }, serverTimeout));
    recorder->stop();
    EXPECT_NEAR(test::dominantFrequency(test::readFloats(recording)), 440.0, 2.0);
    // One line each way, however long the server was away.
    EXPECT_EQ(log.count("Áudio do sistema interrompido."), 1u);
    EXPECT_EQ(log.count("Microfone remoto retomado."), 1u);
}

}  // namespace
}  // namespace halvex
