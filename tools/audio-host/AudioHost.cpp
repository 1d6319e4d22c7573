#include "tools/audio-host/AudioHost.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "tools/audio-host/DefaultDeviceGuard.h"
#include "tools/audio-host/PulseModules.h"

namespace halvex {

namespace {

constexpr std::chrono::milliseconds connectTimeout{2000};
constexpr std::uint32_t cycleBytes = AudioHost::cycleFrames * sizeof(float);
constexpr std::uint32_t feedQueueBytes = 4 * cycleBytes;
// Beyond this lag the cycle clock jumps to now instead of catching up.
constexpr double maximumLagFrames = 16384;

std::uint64_t hostTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

// Sleeps until the monotonic time `deadline`; returns early when a signal arrives.
void sleepUntil(std::uint64_t deadline) {
    const timespec until{time_t(deadline / 1000000000u), long(deadline % 1000000000u)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// WirePlumber makes the node of highest session priority the default, and one without any counts as -1:
// below that, it chooses the virtual devices only when nothing else is there. PulseAudio already ranks a
// device with no class or bus, as these are, below every real one (and its switch-on-connect module skips
// devices that are not hardware).
std::string pipeArguments(const std::string& kind, const std::string& name, const std::filesystem::path& file,
                          const std::string& description) {
    return kind + "_name=" + name + " file='" + file.string() + "' format=float32le rate=48000 channels=1 " +
           kind + "_properties='device.description=\"" + description + "\" priority.session=-1000'";
}

// What the feed's pipe holds, taken a cycle at a time.
struct FeedPipe {
    std::array<std::uint8_t, feedQueueBytes> bytes{};
    std::size_t pending = 0;

    // Short of a whole cycle the missing end is silence, but a partial sample waits for its rest.
    void read(int fifo, std::array<float, AudioHost::cycleFrames>& cycle) {
        const ssize_t got = ::read(fifo, bytes.data() + pending, bytes.size() - pending);
        pending += got > 0 ? std::size_t(got) : 0;
        const std::size_t whole = std::min<std::size_t>(pending / sizeof(float), cycle.size());
        std::memcpy(cycle.data(), bytes.data(), whole * sizeof(float));
        std::fill(cycle.begin() + whole, cycle.end(), 0.0f);
        std::memmove(bytes.data(), bytes.data() + whole * sizeof(float), pending - whole * sizeof(float));
        pending -= whole * sizeof(float);
    }
};

bool stillConnected(PulseConnection& connection) {
    PulseConnection::Lock lock(connection);
    return connection.connected();
}

}  // namespace

AudioHost::AudioHost(DriverBundle& bundle, std::filesystem::path fifoDirectory)
    : bundle_(bundle), fifoDirectory_(std::move(fifoDirectory)) {
    for (hal::AudioObjectID device : bundle_.objects(1, hal::code::deviceList, hal::code::globalScope)) {
        const auto inputs = bundle_.objects(device, hal::code::streams, hal::code::inputScope);
        const auto outputs = bundle_.objects(device, hal::code::streams, hal::code::outputScope);
        if (!inputs.empty()) {
            microphone_ = {device, inputs.front(), bundle_.text(device, hal::code::deviceUID)};
        } else if (!outputs.empty()) {
            feed_ = {device, outputs.front(), bundle_.text(device, hal::code::deviceUID)};
        }
    }
    if (microphone_.device == 0 || feed_.device == 0) {
        throw std::runtime_error("o driver não publica um microfone e um dispositivo de alimentação");
    }
    const hal::AudioObjectPropertyAddress rate{hal::code::nominalSampleRate, hal::code::globalScope, 0};
    double sampleRate = 0;
    std::uint32_t size = 0;
    if ((*bundle_).getPropertyData(bundle_.driver(), feed_.device, 0, &rate, 0, nullptr, sizeof(sampleRate),
                                   &size, &sampleRate) != hal::noError ||
        !(sampleRate > 0)) {
        throw std::runtime_error("o driver não informa a taxa de amostragem");
    }
    ticksPerFrame_ = 1e9 / sampleRate;
}

void AudioHost::run(const std::atomic<bool>& stopping) {
    bool waiting = false;
    while (!stopping) {
        auto connection = PulseConnection::connect("halvex-audio-host", connectTimeout);
        if (!connection) {
            if (!waiting) {
                std::cerr << "halvex-audio-host: aguardando o servidor PulseAudio" << std::endl;
                waiting = true;
            }
            sleepUntil(hostTimeNow() + 500000000u);
            continue;
        }
        waiting = false;
        serve(*connection, stopping);
    }
}

void AudioHost::serve(PulseConnection& connection, const std::atomic<bool>& stopping) {
    PulseModules modules(connection);
    DefaultDeviceGuard defaults(connection, modules, microphone_.uid);
    // Modules left by a host that did not end cleanly would hold the names.
    if (auto stale = modules.sinkOwner(feed_.uid)) {
        modules.unload(*stale);
    }
    if (auto stale = modules.sourceOwner(microphone_.uid)) {
        modules.unload(*stale);
    }
    const auto feedPath = fifoDirectory_ / "feed";
    const auto microphonePath = fifoDirectory_ / "microphone";
    std::error_code ignored;
    std::filesystem::remove(feedPath, ignored);
    std::filesystem::remove(microphonePath, ignored);
    defaults.remember();
    const auto sink = modules.load(
        "module-pipe-sink", pipeArguments("sink", feed_.uid, feedPath, "Halvex Remote Microphone Feed"));
    const auto source =
        modules.load("module-pipe-source",
                     pipeArguments("source", microphone_.uid, microphonePath, "Halvex Remote Microphone"));
    defaults.restore();
    if (sink && source) {
        pump(connection, defaults, feedPath, microphonePath, stopping);
    } else {
        std::cerr << "halvex-audio-host: o servidor recusou os módulos de canal" << std::endl;
        sleepUntil(hostTimeNow() + 1000000000u);
    }
    if (stillConnected(connection)) {
        // The stand-in output goes first: gone after the feed, the server's automatic sink would find its
        // name still taken.
        defaults.release();
        for (const auto& module : {sink, source}) {
            if (module) {
                modules.unload(*module);
            }
        }
    }
}

void AudioHost::pump(PulseConnection& connection, DefaultDeviceGuard& defaults,
                     const std::filesystem::path& feedPath, const std::filesystem::path& microphonePath,
                     const std::atomic<bool>& stopping) {
    const int feedFifo = open(feedPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int microphoneFifo = open(microphonePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (feedFifo >= 0 && microphoneFifo >= 0) {
        // The sink writes as fast as the pipe takes it, so the pipe's size is the feed's queue: a few
        // cycles absorb the sink thread's jitter without queueing a third of a second.
        fcntl(feedFifo, F_SETPIPE_SZ, int(feedQueueBytes));
        // PipeWire's pipe source reads one quantum at a time instead of draining the pipe as PulseAudio's
        // does, so a full 64 KiB pipe held a third of a second of the microphone; a few cycles are
        // enough.
        fcntl(microphoneFifo, F_SETPIPE_SZ, int(feedQueueBytes));
        std::cerr << "halvex-audio-host: dispositivos " << feed_.uid << " e " << microphone_.uid << " prontos"
                  << std::endl;
        cycles(connection, defaults, feedFifo, microphoneFifo, stopping);
    } else {
        std::cerr << "halvex-audio-host: não foi possível abrir os canais dos módulos: "
                  << std::strerror(errno) << std::endl;
    }
    if (feedFifo >= 0) {
        close(feedFifo);
    }
    if (microphoneFifo >= 0) {
        close(microphoneFifo);
    }
}

void AudioHost::cycles(PulseConnection& connection, DefaultDeviceGuard& defaults, int feedFifo,
                       int microphoneFifo, const std::atomic<bool>& stopping) {
    auto& driver = *bundle_;
    const auto ref = bundle_.driver();
    driver.startIO(ref, feed_.device, 0);
    driver.startIO(ref, microphone_.device, 0);
    double zeroSample = 0;
    std::uint64_t zeroHost = 0, seed = 0;
    const auto hostAt = [&](double sample) {
        return std::uint64_t(double(zeroHost) + (sample - zeroSample) * ticksPerFrame_);
    };
    const auto currentSample = [&] {
        driver.getZeroTimeStamp(ref, feed_.device, 0, &zeroSample, &zeroHost, &seed);
        const std::uint64_t now = hostTimeNow();
        const double elapsed = double(now > zeroHost ? now - zeroHost : 0) / ticksPerFrame_;
        return zeroSample + std::floor(elapsed / cycleFrames) * cycleFrames;
    };
    double sample = currentSample();
    FeedPipe feed;
    std::array<float, cycleFrames> buffer{};
    hal::IOCycleInfo cycle{};
    cycle.nominalBufferFrameSize = cycleFrames;
    while (!stopping && stillConnected(connection)) {
        driver.getZeroTimeStamp(ref, feed_.device, 0, &zeroSample, &zeroHost, &seed);
        const std::uint64_t due = hostAt(sample + cycleFrames);
        if (hostTimeNow() < due) {
            defaults.check();
            sleepUntil(due);
            continue;  // a signal may have cut the sleep short
        }
        if (double(hostTimeNow() - due) / ticksPerFrame_ > maximumLagFrames) {
            sample = currentSample();
            continue;
        }
        feed.read(feedFifo, buffer);
        ++cycle.cycleCounter;
        cycle.currentTime.sampleTime = sample + cycleFrames;
        cycle.outputTime.sampleTime = sample;
        cycle.inputTime.sampleTime = sample;
        cycle.outputTime.hostTime = cycle.inputTime.hostTime = hostAt(sample);
        passThrough(cycle, buffer.data());
        // Nobody recording keeps the pipe full: that cycle's audio is dropped rather than queued.
        [[maybe_unused]] const ssize_t written = write(microphoneFifo, buffer.data(), cycleBytes);
        sample += cycleFrames;
    }
    driver.stopIO(ref, microphone_.device, 0);
    driver.stopIO(ref, feed_.device, 0);
}

void AudioHost::passThrough(hal::IOCycleInfo& cycle, float* buffer) {
    auto& driver = *bundle_;
    const auto ref = bundle_.driver();
    driver.beginIOOperation(ref, feed_.device, 0, hal::code::writeMix, cycleFrames, &cycle);
    driver.doIOOperation(ref, feed_.device, feed_.stream, 0, hal::code::writeMix, cycleFrames, &cycle, buffer,
                         nullptr);
    driver.endIOOperation(ref, feed_.device, 0, hal::code::writeMix, cycleFrames, &cycle);
    driver.beginIOOperation(ref, microphone_.device, 0, hal::code::readInput, cycleFrames, &cycle);
    driver.doIOOperation(ref, microphone_.device, microphone_.stream, 0, hal::code::readInput, cycleFrames,
                         &cycle, buffer, nullptr);
    driver.endIOOperation(ref, microphone_.device, 0, hal::code::readInput, cycleFrames, &cycle);
}

}  // namespace halvex
