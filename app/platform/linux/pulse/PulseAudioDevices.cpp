/*
 * Finds PulseAudio sinks by name and makes the units that play to them. Each lookup opens a
 * short-lived connection of its own, and an unreachable server looks the same to the caller as an
 * unknown device.
 */
#include "app/platform/linux/pulse/PulseAudioDevices.h"

#include "app/platform/linux/pulse/PulseConnection.h"
#include "app/platform/linux/pulse/PulseOutputUnit.h"
#include "app/platform/linux/pulse/PulseQuery.h"

namespace halvex {

namespace {

constexpr std::chrono::milliseconds lookupTimeout{2000};

}  // namespace

std::optional<std::uint32_t> PulseAudioDevices::deviceForUID(const std::string& uid) {
    auto connection = PulseConnection::connect("halvex-remote", lookupTimeout);
    if (!connection) {
        return std::nullopt;
    }
    PulseConnection::Lock lock(*connection);
    const auto sink = PulseQuery(*connection).sink(uid);
    // The invalid index is the largest 32-bit value, so adding one would wrap to 0.
    if (!sink || sink->index == PA_INVALID_INDEX) {
        return std::nullopt;
    }
    return sink->index + 1;
}

std::unique_ptr<AudioOutputUnit> PulseAudioDevices::newOutputUnit() {
    return std::make_unique<PulseOutputUnit>();
}

std::shared_ptr<AudioDevices> makeAudioDevices() {
    return std::make_shared<PulseAudioDevices>();
}

}  // namespace halvex
