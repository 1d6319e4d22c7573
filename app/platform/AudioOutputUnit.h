#pragma once

#include <cstdint>
#include <span>

namespace halvex {

// The format of the samples a render function supplies.
struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    bool operator==(const AudioStreamFormat&) const = default;
};

inline constexpr std::uint32_t linearPCMFormat = 0x6C70636D;  // 'lpcm'
inline constexpr std::uint32_t floatPackedFlags = 9;

struct AudioBuffer {
    void* data = nullptr;
    std::uint32_t byteSize = 0;
};

struct AudioBufferList {
    std::span<AudioBuffer> buffers;
};

inline constexpr std::int32_t audioParameterError = -50;

// Fills `buffers` with `frameCount` frames; called on the unit's real-time thread, so it must neither
// allocate nor lock. Returns 0 or an error status.
using RenderFunction = std::int32_t (*)(void* context, std::uint32_t frameCount, AudioBufferList* buffers);

// One instance of the system's output unit: configured, initialized and started on the main thread, it then
// pulls samples from its render function until it is stopped. Each call reports whether it succeeded.
// Destroying the instance disposes of it.
class AudioOutputUnit {
  public:
    virtual ~AudioOutputUnit() = default;

    virtual bool setCurrentDevice(std::uint32_t device) = 0;
    virtual bool setStreamFormat(const AudioStreamFormat& format) = 0;
    virtual bool setRenderCallback(RenderFunction render, void* context) = 0;
    virtual bool initialize() = 0;
    virtual bool start() = 0;
    // Once `stop` returns the render function is no longer running and is not called again.
    virtual void stop() = 0;
    virtual void uninitialize() = 0;
};

}  // namespace halvex
