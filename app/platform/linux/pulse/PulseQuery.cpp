#include "app/platform/linux/pulse/PulseQuery.h"

namespace halvex {

namespace {

constexpr std::chrono::milliseconds timeout{2000};
constexpr std::string_view virtualMicrophonePrefix = "com.halvexremote.microphone.";

template <typename Value>
struct Answer {
    PulseConnection* connection;
    Value value{};
    bool done = false;

    void finish() {
        done = true;
        connection->wake();
    }
};

using SinkAnswer = Answer<std::vector<PulseQuery::Sink>>;

void sinkAnswered(pa_context*, const pa_sink_info* info, int last, void* data) {
    auto* answer = static_cast<SinkAnswer*>(data);
    if (info) {
        answer->value.push_back({info->index, info->name ? info->name : "",
                                 info->monitor_source_name ? info->monitor_source_name : ""});
    }
    if (last) {
        answer->finish();
    }
}

void successAnswered(pa_context*, int success, void* data) {
    auto* answer = static_cast<Answer<bool>*>(data);
    answer->value = success != 0;
    answer->finish();
}

std::optional<PulseQuery::Sink> only(std::optional<std::vector<PulseQuery::Sink>> sinks) {
    if (!sinks || sinks->empty()) {
        return std::nullopt;
    }
    return sinks->front();
}

}  // namespace

// A late answer is cancelled so that it never reaches the caller's frame.
template <typename Value>
bool PulseQuery::await(pa_operation* operation, Value& answer) {
    if (!operation) {
        return false;
    }
    connection_.wait([&answer] { return answer.done; }, timeout);
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return answer.done;
}

std::optional<PulseQuery::Defaults> PulseQuery::defaults() {
    Answer<Defaults> answer{&connection_};
    const bool answered =
        await(pa_context_get_server_info(
                  connection_.context(),
                  [](pa_context*, const pa_server_info* info, void* data) {
                      auto* answer = static_cast<Answer<Defaults>*>(data);
                      if (info) {
                          answer->value = {info->default_sink_name ? info->default_sink_name : "",
                                           info->default_source_name ? info->default_source_name : ""};
                      }
                      answer->finish();
                  },
                  &answer),
              answer);
    return answered ? std::optional(answer.value) : std::nullopt;
}

std::optional<std::vector<PulseQuery::Sink>> PulseQuery::sinks() {
    SinkAnswer answer{&connection_};
    const bool answered =
        await(pa_context_get_sink_info_list(connection_.context(), sinkAnswered, &answer), answer);
    return answered ? std::optional(std::move(answer.value)) : std::nullopt;
}

std::optional<PulseQuery::Sink> PulseQuery::sink(std::uint32_t index) {
    SinkAnswer answer{&connection_};
    const bool answered =
        await(pa_context_get_sink_info_by_index(connection_.context(), index, sinkAnswered, &answer), answer);
    return answered ? only(std::move(answer.value)) : std::nullopt;
}

std::optional<PulseQuery::Sink> PulseQuery::sink(const std::string& name) {
    SinkAnswer answer{&connection_};
    const bool answered = await(
        pa_context_get_sink_info_by_name(connection_.context(), name.c_str(), sinkAnswered, &answer), answer);
    return answered ? only(std::move(answer.value)) : std::nullopt;
}

std::optional<bool> PulseQuery::hasSource(const std::string& name) {
    Answer<bool> answer{&connection_};
    const bool answered = await(pa_context_get_source_info_by_name(
                                    connection_.context(), name.c_str(),
                                    [](pa_context*, const pa_source_info* info, int last, void* data) {
                                        auto* answer = static_cast<Answer<bool>*>(data);
                                        answer->value = answer->value || info != nullptr;
                                        if (last) {
                                            answer->finish();
                                        }
                                    },
                                    &answer),
                                answer);
    return answered ? std::optional(answer.value) : std::nullopt;
}

std::optional<PulseQuery::Sink> PulseQuery::realOutput() {
    const auto current = defaults();
    auto all = sinks();
    if (!current || !all) {
        return std::nullopt;
    }
    std::optional<Sink> first;
    for (auto& sink : *all) {
        if (isVirtualMicrophoneDevice(sink.name)) {
            continue;
        }
        if (sink.name == current->sink) {
            return sink;
        }
        if (!first) {
            first = sink;
        }
    }
    return first;
}

bool PulseQuery::setDefaultSink(const std::string& name) {
    Answer<bool> answer{&connection_};
    return await(pa_context_set_default_sink(connection_.context(), name.c_str(), successAnswered, &answer),
                 answer) &&
           answer.value;
}

bool PulseQuery::setDefaultSource(const std::string& name) {
    Answer<bool> answer{&connection_};
    return await(pa_context_set_default_source(connection_.context(), name.c_str(), successAnswered, &answer),
                 answer) &&
           answer.value;
}

bool PulseQuery::isVirtualMicrophoneDevice(std::string_view name) {
    return name.starts_with(virtualMicrophonePrefix);
}

}  // namespace halvex
