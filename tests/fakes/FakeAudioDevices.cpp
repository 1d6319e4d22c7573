/*
 * Looks devices up in a table the test fills and hands out output units that all write to the same
 * log.
 */
#include "fakes/FakeAudioDevices.h"

namespace halvex::test {

std::optional<std::uint32_t> FakeAudioDevices::deviceForUID(const std::string& uid) {
    ++lookups;
    const auto found = devices.find(uid);
    return found == devices.end() ? std::nullopt : std::optional(found->second);
}

std::unique_ptr<AudioOutputUnit> FakeAudioDevices::newOutputUnit() {
    if (!hasOutputUnit) {
        return nullptr;
    }
    // A refused request returns before this, so only units really handed out are counted.
    ++unitsCreated;
    return std::make_unique<FakeAudioOutputUnit>(log);
}

}  // namespace halvex::test
