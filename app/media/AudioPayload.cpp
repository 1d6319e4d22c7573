/*
 * Turns one captured audio buffer into interleaved stereo float32 bytes, taking samples that are
 * already interleaved or split into one buffer per channel and refusing the rest with an empty
 * optional.
 */
#include <cstring>

#include "app/media/Capture.h"
#include "app/platform/SystemAudioStream.h"

namespace halvex {

namespace {

constexpr std::size_t sampleBytes = 4;
// Two channels of 4 bytes make 8 bytes a frame, so 480 frames give a payload of 3840 bytes.
constexpr std::size_t frameBytes = 2 * sampleBytes;

bool isCapturedFormat(const std::optional<AudioStreamDescription>& format) {
    return format && format->formatID == audioFormatLinearPCM &&
           (format->formatFlags & audioFormatFlagIsFloat) && format->bitsPerChannel == 32 &&
           format->sampleRate == systemAudioSampleRate && format->channelsPerFrame == systemAudioChannelCount;
}

}  // namespace

std::optional<Bytes> Capture::audioPayload(const AudioSample& sample) {
    std::size_t frames = sample.frameCount;
    if (!isCapturedFormat(sample.format) || frames < 1 || frames > systemAudioMaximumFrames) {
        return std::nullopt;
    }
    const auto& buffers = sample.buffers;
    if (buffers.size() == 1) {
        // A longer buffer is cut to the frame count; a shorter one is refused, since the copy
        // would read past its end.
        if (buffers[0].size() < frameBytes * frames) {
            return std::nullopt;
        }
        return Bytes(buffers[0].begin(),
                     buffers[0].begin() + static_cast<std::ptrdiff_t>(frameBytes * frames));
    }
    if (buffers.size() != 2 || buffers[0].size() < sampleBytes * frames ||
        buffers[1].size() < sampleBytes * frames) {
        return std::nullopt;
    }
    Bytes payload(frameBytes * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Frame 1 puts bytes 4 to 7 of the first buffer at offsets 8 to 11 and those of the second
        // at 12 to 15.
        std::memcpy(&payload[frameBytes * i], &buffers[0][sampleBytes * i], sampleBytes);
        std::memcpy(&payload[frameBytes * i + sampleBytes], &buffers[1][sampleBytes * i], sampleBytes);
    }
    return payload;
}

}  // namespace halvex
