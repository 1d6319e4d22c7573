/*
 * Plays the viewer's microphone into the virtual device through a ring: `push` writes each
 * packet's samples, and the output unit calls `render` to read them. The constructor finds the
 * device and makes the ring, and `start` must succeed before `push` stores anything. The remaining
 * functions tell whether an installed driver bundle is recent enough.
 */
#include "app/microphone/MicrophoneBridge.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

constexpr const char* deviceMissingText =
    "O dispositivo Halvex Remote Microphone não está disponível no Mac.";
constexpr const char* openFailedText = "Não foi possível abrir o microfone virtual.";
constexpr std::uint32_t minimumVersion = 2;

static_assert(std::endian::native == std::endian::little, "payload samples are copied as they arrive");

// A decimal integer with one optional sign, digits only, in range; nothing otherwise.
std::optional<long long> parseDecimal(std::string_view text) {
    // `from_chars` takes a minus but no plus, so the plus is removed first. A minus after it is
    // then left among the digits, and "+-5" is refused.
    const bool plus = text.starts_with('+');
    if (plus) {
        text.remove_prefix(1);
    }
    const std::string_view digits = !plus && text.starts_with('-') ? text.substr(1) : text;
    // `from_chars` stops at the first character it cannot use, so without this check "2abc" would
    // pass as 2.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

MicrophoneBridge::MicrophoneBridge(std::shared_ptr<AudioDevices> audio) : audio_(std::move(audio)) {
    const auto device = findDevice(*audio_);
    if (!device) {
        throw RemoteError::unavailable(deviceMissingText);
    }
    device_ = *device;
    // Made last, so neither throw in this constructor leaves a ring behind; the destructor does
    // not run for an object whose constructor threw.
    ring_ = HVCreateRing(ringCapacity);
    if (!ring_) {
        throw RemoteError::unavailable(deviceMissingText);
    }
}

MicrophoneBridge::~MicrophoneBridge() {
    // The unit stops before the ring goes, so the render thread never reads freed memory.
    dispose();
    HVFreeRing(ring_);
}

void MicrophoneBridge::start() {
    if (unit_) {
        return;
    }
    unit_ = audio_->newOutputUnit();
    if (!unit_) {
        throw RemoteError::unavailable(openFailedText);
    }
    // The first step that fails skips the rest. The device, format and callback are set before the
    // unit is initialized and started, and the callback gets the bare ring, which must outlive the
    // unit.
    const bool started = unit_->setCurrentDevice(device_) && unit_->setStreamFormat(streamFormat()) &&
                         unit_->setRenderCallback(&MicrophoneBridge::render, ring_) && unit_->initialize() &&
                         unit_->start();
    if (!started) {
        // Also clears `unit_`, so a later `start` tries again from the beginning instead of
        // returning early.
        dispose();
        throw RemoteError::unavailable(openFailedText);
    }
}

// Can be called repeatedly, as `unit_` is empty after the first time. The ring stays, so the
// bridge can be started again.
void MicrophoneBridge::dispose() {
    if (!unit_) {
        return;
    }
    unit_->stop();
    unit_->uninitialize();
    unit_.reset();
}

void MicrophoneBridge::push(ByteView payload) {
    // A payload that is not a whole number of floats is dropped whole: 10 bytes would be two and a
    // half samples.
    if (!unit_ || payload.empty() || payload.size() % sizeof(float) != 0) {
        return;
    }
    const auto count = static_cast<std::uint32_t>(payload.size() / sizeof(float));
    if (count > ringCapacity) {
        return;  // could never fit: dropped whole, as a full ring would
    }
    // The wire's bytes carry no float alignment.
    float samples[ringCapacity];
    std::memcpy(samples, payload.data(), payload.size());
    // The result is not needed: when the reader is behind and the ring lacks room, this packet is
    // lost and the stored samples stay in order.
    HVWriteRing(ring_, samples, count);
}

std::int32_t MicrophoneBridge::render(void* ring, std::uint32_t frameCount, AudioBufferList* buffers) {
    if (!buffers) {
        return audioParameterError;
    }
    for (AudioBuffer& buffer : buffers->buffers) {
        if (buffer.data) {
            // Bounded by the buffer as well as the request: 1024 bytes hold 256 samples, so a
            // request for 480 frames fills 256.
            const std::uint32_t count = std::min<std::uint32_t>(buffer.byteSize / sizeof(float), frameCount);
            HVReadRing(static_cast<HVRing*>(ring), static_cast<float*>(buffer.data), count);
        }
    }
    return 0;
}

const AudioStreamFormat& MicrophoneBridge::streamFormat() {
    static const AudioStreamFormat format{48000.0, linearPCMFormat, floatPackedFlags, 4, 1, 4, 1, 32};
    return format;
}

std::optional<std::uint32_t> MicrophoneBridge::findDevice(AudioDevices& audio) {
    const auto device = audio.deviceForUID(feedUID);
    // An identifier of 0 counts as no device, just like a failed lookup.
    if (!device || *device == 0) {
        return std::nullopt;
    }
    return device;
}

std::filesystem::path MicrophoneBridge::componentURL() {
    return std::filesystem::path(HALVEX_PREFIX) / "lib/halvex-remote/HalvexRemoteMicrophone.driver";
}

std::filesystem::path MicrophoneBridge::packagedComponentURL() {
    return "/usr/lib/halvex-remote/HalvexRemoteMicrophone.driver";
}

bool MicrophoneBridge::componentIsCurrent(DriverBundleInfo& info) {
    // The packaged bundle is looked at only when the one under the prefix is absent or too old.
    return componentIsCurrent(info, componentURL()) || componentIsCurrent(info, packagedComponentURL());
}

bool MicrophoneBridge::componentIsCurrent(DriverBundleInfo& info, const std::filesystem::path& bundle) {
    const auto text = info.bundleVersion(bundle);
    if (!text) {
        return false;
    }
    // The version must be a plain integer: "2" and "+2" pass, while "1" is too old and "2.1" does
    // not parse.
    const auto version = parseDecimal(*text);
    return version && *version >= minimumVersion;
}

}  // namespace halvex
