#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/base/Bytes.h"

namespace halvex {

inline constexpr std::uint32_t audioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr std::uint32_t audioFormatFlagIsFloat = 1;

// The basic description of an audio stream's samples.
struct AudioStreamDescription {
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bitsPerChannel = 0;
    double sampleRate = 0;
    std::uint32_t channelsPerFrame = 0;
};

// One buffer of captured audio: its format (absent when the source gave none), its number of frames,
// and its data as one interleaved buffer or one buffer per channel.
struct AudioSample {
    std::optional<AudioStreamDescription> format;
    std::size_t frameCount = 0;
    std::vector<Bytes> buffers;
};

}  // namespace halvex
