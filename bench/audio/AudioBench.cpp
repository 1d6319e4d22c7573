// bench-audio: the audio paths through the whole system on this machine (a private PulseAudio, the audio
// host, the development service relaying, the headless host, halvex-viewer). Prints the system audio delay,
// tone start on the host's default sink to the arrival of its first packet at the viewer (median of 20
// bursts), the largest time between two of its packets, and the microphone delay, the viewer's first
// microphone packet sent to its first sample recorded from "Halvex Remote Microphone" (median of 5
// sessions; the pipe source reports no usable latency, so the recording's own 5 ms fragment is included).
// With --pipewire the audio server is a private PipeWire with WirePlumber and its pulse server instead.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <thread>

#include "E2eSystem.h"
#include "microphone/PipeWireServer.h"
#include "support/AudioSignals.h"
#include "support/PulseServer.h"
#include "support/WaitUntil.h"

using namespace halvex::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 48000;

std::int64_t nowNanoseconds() {
    return std::chrono::nanoseconds(Clock::now().time_since_epoch()).count();
}

// The fields after `key:` on each line of `text` that starts with it.
std::vector<std::vector<double>> lines(const std::string& text, const std::string& key) {
    std::vector<std::vector<double>> found;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream fields(line.substr(key.size() + 1));
            found.emplace_back(std::istream_iterator<double>(fields), std::istream_iterator<double>());
        }
    }
    return found;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        throw std::runtime_error("nothing measured");
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

pa_simple* openStream(pa_stream_direction_t direction, const char* device, int channels) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, std::uint8_t(channels)};
    // 5 ms fragments, 10 ms queued: the time a sample is written is close to the time it plays.
    const pa_buffer_attr attributes{std::uint32_t(-1), std::uint32_t(rate / 100 * 4 * channels),
                                    std::uint32_t(-1), std::uint32_t(-1),
                                    std::uint32_t(rate / 200 * 4 * channels)};
    int error = 0;
    auto* stream = pa_simple_new(nullptr, "bench-audio", direction, device, "bench", &format, nullptr,
                                 &attributes, &error);
    if (!stream) {
        throw std::runtime_error(std::string("no audio stream: ") + pa_strerror(error));
    }
    return stream;
}

// 20 bursts of 100 ms of a 1 kHz tone, 500 ms apart, on the default sink; the play times of their first
// samples, in monotonic nanoseconds.
std::vector<std::int64_t> playBursts() {
    auto* player = openStream(PA_STREAM_PLAYBACK, nullptr, 2);
    std::vector<std::int64_t> starts;
    std::vector<float> chunk(rate / 200 * 2);
    const auto tone = sine(1000, 0.5, rate / 10);
    for (int burst = 0; burst < 20; ++burst) {
        for (int piece = 0; piece < 100; ++piece) {  // 500 ms
            const bool sounding = piece < 20;
            for (std::size_t frame = 0; frame < chunk.size() / 2; ++frame) {
                const float value = sounding ? tone[piece * chunk.size() / 2 + frame] : 0.0f;
                chunk[2 * frame] = chunk[2 * frame + 1] = value;
            }
            int error = 0;
            pa_simple_write(player, chunk.data(), chunk.size() * sizeof(float), &error);
            if (piece == 0) {
                // Written now, played once what is queued before it has played.
                const auto latency = pa_simple_get_latency(player, &error);
                starts.push_back(nowNanoseconds() + std::int64_t(latency) * 1000 -
                                 std::int64_t(chunk.size() / 2) * 1'000'000'000 / rate);
            }
        }
    }
    int error = 0;
    pa_simple_drain(player, &error);
    pa_simple_free(player);
    return starts;
}

double systemAudioDelay(E2eSystem& system) {
    const auto log = system.root / "audio.log";
    auto viewer = system.startViewer({"--audio-times", "--audio-seconds", "10", "--timeout", "40"}, log);
    // The host leaves out digital silence, so a quiet sink sends nothing: the session is ready once the
    // display message is in, and the bursts with their quiet half-seconds make about 10 s of audio.
    if (!waitUntil([&] { return fileText(log).find("display: ") != std::string::npos; }, 30s)) {
        throw std::runtime_error("the session did not start:\n" + fileText(log));
    }
    const auto starts = playBursts();
    viewer->wait(30s);
    // audio-time: ARRIVAL FRAMES FIRST_LOUD_FRAME (-1 when quiet)
    const auto packets = lines(fileText(log), "audio-time");
    std::vector<double> delays;
    for (auto start : starts) {
        const auto loud =
            std::find_if(packets.begin(), packets.end(), [&](const std::vector<double>& packet) {
                return packet.size() == 3 && packet[0] > double(start) && packet[2] >= 0;
            });
        if (loud != packets.end()) {
            delays.push_back(((*loud)[0] - double(start)) / 1e6);
        }
    }
    std::printf("system audio: %zu of %zu bursts seen\n", delays.size(), starts.size());
    const auto gap = lines(fileText(log), "audio largest gap ms");
    if (!gap.empty() && !gap[0].empty()) {
        std::printf("system audio: largest time between two packets %.1f ms\n", gap[0][0]);
    }
    return median(delays);
}

// The monotonic time of the first loud sample recorded from the microphone after `from`.
class MicrophoneRecorder {
  public:
    MicrophoneRecorder() : stream_(openStream(PA_STREAM_RECORD, "com.halvexremote.microphone.device", 1)) {
        thread_ = std::thread([this] { record(); });
    }
    ~MicrophoneRecorder() {
        stopping_ = true;
        thread_.join();
        pa_simple_free(stream_);
    }
    void arm() {
        heard_ = 0;
        armed_ = true;
    }
    std::int64_t heard() const { return heard_; }

  private:
    void record() {
        std::vector<float> chunk(rate / 200);
        while (!stopping_) {
            int error = 0;
            if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                return;
            }
            const auto now = nowNanoseconds();
            const auto loud =
                std::find_if(chunk.begin(), chunk.end(), [](float s) { return std::fabs(s) > 0.1f; });
            if (armed_ && loud != chunk.end()) {
                // The read returns once a 5 ms fragment arrived: the figure includes at most that much.
                heard_ = now - std::int64_t(chunk.end() - loud) * 1'000'000'000 / rate;
                armed_ = false;
            }
        }
    }

    pa_simple* stream_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> armed_{false};
    std::atomic<std::int64_t> heard_{0};
    std::thread thread_;
};

double microphoneDelay(E2eSystem& system) {
    MicrophoneRecorder recorder;
    std::vector<double> delays;
    for (int session = 0; session < 5; ++session) {
        // The tail of the previous session's tone drains first.
        std::this_thread::sleep_for(1s);
        recorder.arm();
        const auto run = system.viewer({"--audio-times", "--microphone-sine", "440"});
        const auto sent = lines(run.output, "microphone-time");
        waitUntil([&] { return recorder.heard() != 0; }, 2s);
        if (!sent.empty() && sent[0].size() == 1 && recorder.heard() != 0) {
            delays.push_back((double(recorder.heard()) - sent[0][0]) / 1e6);
        }
    }
    std::printf("microphone: %zu of 5 sessions heard\n", delays.size());
    return median(delays);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const bool pipewire = argc == 2 && std::string(argv[1]) == "--pipewire";
        std::unique_ptr<PulseServer> pulse;
        std::unique_ptr<PipeWireServer> pipeWire;
        if (pipewire) {
            pipeWire = std::make_unique<PipeWireServer>();
        } else {
            pulse = std::make_unique<PulseServer>();
        }
        ChildProcess audioHost({HALVEX_AUDIO_HOST, "--bundle", HALVEX_DRIVER_BUNDLE});
        if (!waitUntil(
                [] {
                    return commandOutput("pactl list sources short")
                               .find("com.halvexremote.microphone.device") != std::string::npos;
                },
                10s)) {
            throw std::runtime_error("the audio host published no microphone");
        }
        E2eSystem system;
        std::printf("system audio delay, tone start on the host to arrival at the viewer: median %.1f ms\n",
                    systemAudioDelay(system));
        std::printf("microphone delay, viewer send to the microphone source: median %.1f ms\n",
                    microphoneDelay(system));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-audio: %s\n", error.what());
        return 1;
    }
    return 0;
}
