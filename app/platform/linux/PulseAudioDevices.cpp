#include "app/platform/linux/PulseAudioDevices.h"

#include "app/platform/linux/PulseConnection.h"
#include "app/platform/linux/PulseOutputUnit.h"

namespace halvex {

namespace {

constexpr std::chrono::milliseconds lookupTimeout{2000};

struct SinkLookup {
    PulseConnection* connection;
    std::optional<std::uint32_t> index;
    bool done = false;
};

}  // namespace

std::optional<std::uint32_t> PulseAudioDevices::deviceForUID(const std::string& uid) {
    auto connection = PulseConnection::connect("halvex-remote", lookupTimeout);
    if (!connection) {
        return std::nullopt;
    }
    PulseConnection::Lock lock(*connection);
    SinkLookup lookup{connection.get(), std::nullopt};
    pa_operation* operation = pa_context_get_sink_info_by_name(
        connection->context(), uid.c_str(),
        [](pa_context*, const pa_sink_info* info, int last, void* data) {
            auto* lookup = static_cast<SinkLookup*>(data);
            if (info && !lookup->index) {
                lookup->index = info->index;
            }
            if (last) {
                lookup->done = true;
                lookup->connection->wake();
            }
        },
        &lookup);
    if (!operation) {
        return std::nullopt;
    }
    const bool answered = connection->wait([&lookup] { return lookup.done; }, lookupTimeout);
    // A late answer must not reach `lookup` once this frame is gone.
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered || !lookup.index || *lookup.index == PA_INVALID_INDEX) {
        return std::nullopt;
    }
    return *lookup.index + 1;
}

std::unique_ptr<AudioOutputUnit> PulseAudioDevices::newOutputUnit() {
    return std::make_unique<PulseOutputUnit>();
}

std::shared_ptr<AudioDevices> makeAudioDevices() {
    return std::make_shared<PulseAudioDevices>();
}

}  // namespace halvex
