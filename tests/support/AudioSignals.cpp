/*
 * Makes sine tones, records sources through a parec child process and measures tones in the
 * samples. A recorder writes raw floats to a file, which can then be loaded, split into channels
 * and searched for a frequency or for closing silence. Nothing is kept between calls; the parts
 * agree only on 48000 Hz, so samples at another rate would give shifted frequencies and durations.
 */
#include "support/AudioSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace halvex::test {

namespace {

constexpr double sampleRate = 48000;

// Squared magnitude of one frequency term, from two running values and no stored spectrum. A sine
// of amplitude A over whole periods in N samples gives about (A * N / 2) squared.
double goertzelPower(std::span<const float> samples, double frequency) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double previous = 0, beforePrevious = 0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

}  // namespace

double toneAmplitude(std::span<const float> samples, double frequency) {
    if (samples.empty()) {
        return 0;
    }
    // Undoes that scale: amplitude 0.5 over 48000 samples has magnitude 12000, and 2 * 12000 /
    // 48000 is 0.5. Rounding can push a tiny power below zero, hence the clamp before the root.
    return 2 * std::sqrt(std::max(0.0, goertzelPower(samples, frequency))) / double(samples.size());
}

double dominantFrequency(std::span<const float> samples) {
    const auto loud = [](float sample) { return std::abs(sample) > 0.05f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    // Without a loud sample, `first` is the end and `last` the beginning, so the difference is not
    // positive and 0 is returned.
    if (last - first < 4800) {
        return 0;
    }
    const std::span<const float> sound(first, last);
    double best = 0, bestPower = -1;
    for (double f = 100; f <= 2000; f += 1) {
        const double power = goertzelPower(sound, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

std::vector<float> channelOf(std::span<const float> interleaved, int channels, int channel) {
    std::vector<float> one;
    one.reserve(interleaved.size() / channels);
    // With 2 channels and channel 1 this takes indexes 1, 3, 5. `channels` must be above zero and
    // `channel` below it, counted from 0.
    for (std::size_t i = channel; i < interleaved.size(); i += channels) {
        one.push_back(interleaved[i]);
    }
    return one;
}

bool endsInSilenceAfterSound(std::span<const float> samples) {
    auto lastLoud =
        std::find_if(samples.rbegin(), samples.rend(), [](float sample) { return std::abs(sample) > 0.1f; });
    return lastLoud != samples.rend() && lastLoud - samples.rbegin() >= 2400;
}

std::vector<float> readFloats(const std::filesystem::path& file, std::size_t offset) {
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (bytes.size() <= offset) {
        return {};
    }
    // Rounds down, so an incomplete float at the end is dropped: 1050 bytes from offset 44 give
    // 251 floats and leave 2 bytes.
    std::vector<float> samples((bytes.size() - offset) / sizeof(float));
    std::memcpy(samples.data(), bytes.data() + offset, samples.size() * sizeof(float));
    return samples;
}

// `phase` counts samples, not radians: a block of 480 followed by one with phase 480 joins without
// a jump.
std::vector<float> sine(double frequency, double amplitude, std::size_t count, std::size_t phase) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] =
            float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(phase + i) / sampleRate));
    }
    return samples;
}

std::unique_ptr<ChildProcess> recordSource(const std::filesystem::path& file, const std::string& device,
                                           int channels, const std::string& server) {
    const int output = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        throw std::runtime_error("cannot write " + file.string());
    }
    std::vector<std::string> arguments{"parec",
                                       "--device=" + device,
                                       "--format=float32le",
                                       "--rate=48000",
                                       "--channels=" + std::to_string(channels),
                                       "--raw",
                                       "--latency-msec=20"};
    if (!server.empty()) {
        arguments.push_back("--server=" + server);
    }
    auto recorder = std::make_unique<ChildProcess>(arguments, std::vector<std::string>{}, output);
    close(output);
    return recorder;
}

std::unique_ptr<ChildProcess> recordMicrophone(const std::filesystem::path& file, const std::string& server) {
    return recordSource(file, "com.halvexremote.microphone.device", 1, server);
}

std::string commandOutput(const std::string& line) {
    std::string output;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
            output.append(buffer, got);
        }
        pclose(pipe);
    }
    return output;
}

}  // namespace halvex::test
