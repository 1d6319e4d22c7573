/*
 * Turns PulseAudio's asynchronous module requests into blocking calls. Each method takes the
 * connection's lock, starts an operation with an `Answer` on its own stack, and lets `await` wait
 * until the callback has filled it. An empty result covers a refusal, a timeout and a name not
 * found alike, so callers cannot tell these apart.
 */
#include "tools/audio-host/PulseModules.h"

namespace halvex {

namespace {

constexpr std::chrono::milliseconds timeout{3000};

struct Answer {
    PulseConnection* connection;
    std::optional<std::uint32_t> index;
    // Kept apart from `index`, since a finished request may have no index: an unload, or a lookup
    // that found nothing.
    bool done = false;

    void finish() {
        done = true;
        connection->wake();
    }
};

// PulseAudio calls this once per entry with `last` zero, then once more without an entry; `last`
// is positive at the end and negative on an error, and both finish the wait.
template <typename Info>
void ownerAnswered(pa_context*, const Info* info, int last, void* data) {
    auto* answer = static_cast<Answer*>(data);
    // A device that no module owns leaves the index empty, so there is nothing to unload.
    if (info && info->owner_module != PA_INVALID_INDEX) {
        answer->index = info->owner_module;
    }
    if (last) {
        answer->finish();
    }
}

// Waits for `operation` to answer into `answer`; a late answer is cancelled so it never reaches the frame.
std::optional<std::uint32_t> await(PulseConnection& connection, pa_operation* operation, Answer& answer) {
    if (!operation) {
        return std::nullopt;
    }
    connection.wait([&answer] { return answer.done; }, timeout);
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    // After a timeout `done` is still false, and an index that arrived without the closing call is
    // dropped.
    return answer.done ? answer.index : std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> PulseModules::load(const std::string& name, const std::string& arguments) {
    PulseConnection::Lock lock(connection_);
    Answer answer{&connection_, std::nullopt};
    pa_operation* operation = pa_context_load_module(
        connection_.context(), name.c_str(), arguments.c_str(),
        [](pa_context*, std::uint32_t index, void* data) {
            auto* answer = static_cast<Answer*>(data);
            // The server reports a failed load as PA_INVALID_INDEX, which must not reach `unload`
            // as a module number.
            if (index != PA_INVALID_INDEX) {
                answer->index = index;
            }
            answer->finish();
        },
        &answer);
    return await(connection_, operation, answer);
}

void PulseModules::unload(std::uint32_t module) {
    PulseConnection::Lock lock(connection_);
    Answer answer{&connection_, std::nullopt};
    pa_operation* operation = pa_context_unload_module(
        connection_.context(), module,
        [](pa_context*, int, void* data) { static_cast<Answer*>(data)->finish(); }, &answer);
    // Waiting matters although the result is ignored: AudioHost loads modules under the same names
    // right after unloading stale ones.
    await(connection_, operation, answer);
}

std::optional<std::uint32_t> PulseModules::sinkOwner(const std::string& name) {
    PulseConnection::Lock lock(connection_);
    Answer answer{&connection_, std::nullopt};
    return await(connection_,
                 pa_context_get_sink_info_by_name(connection_.context(), name.c_str(),
                                                  ownerAnswered<pa_sink_info>, &answer),
                 answer);
}

std::optional<std::uint32_t> PulseModules::sourceOwner(const std::string& name) {
    PulseConnection::Lock lock(connection_);
    Answer answer{&connection_, std::nullopt};
    return await(connection_,
                 pa_context_get_source_info_by_name(connection_.context(), name.c_str(),
                                                    ownerAnswered<pa_source_info>, &answer),
                 answer);
}

}  // namespace halvex
