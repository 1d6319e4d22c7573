#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace halvex::test {

// Measures on 48000 Hz float audio, for tests that play tones through real audio servers.

// The amplitude of the `frequency` component (Goertzel) of `samples`.
double toneAmplitude(std::span<const float> samples, double frequency);
// The strongest frequency from 100 to 2000 Hz (1 Hz steps) in the part of `samples` that carries sound; gaps
// of silence from scheduling jitter do not move it. 0 when less than 0.1 s is loud.
double dominantFrequency(std::span<const float> samples);
// Whether `samples` hold sound followed by 50 ms of silence: the tail of what was played has come through.
bool endsInSilenceAfterSound(std::span<const float> samples);
// Channel `channel` of interleaved frames of `channels` floats.
std::vector<float> channelOf(std::span<const float> interleaved, int channels, int channel);
// Native floats of a whole file.
std::vector<float> readFloats(const std::filesystem::path& file, std::size_t offset = 0);
// One sine of `amplitude` as float samples.
std::vector<float> sine(double frequency, double amplitude, std::size_t count, std::size_t phase = 0);
// parec recording `device` of `server` (the current server when empty) into `file`, float32 frames of
// `channels`.
std::unique_ptr<ChildProcess> recordSource(const std::filesystem::path& file, const std::string& device,
                                           int channels, const std::string& server = {});
// parec recording the "Halvex Remote Microphone" source of `server` (the current one when empty) into `file`
// (mono float32).
std::unique_ptr<ChildProcess> recordMicrophone(const std::filesystem::path& file,
                                               const std::string& server = {});
// The standard output of a shell command line.
std::string commandOutput(const std::string& line);

}  // namespace halvex::test
