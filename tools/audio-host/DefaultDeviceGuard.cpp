#include "tools/audio-host/DefaultDeviceGuard.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace halvex {

namespace {

// How long after the devices appear, or after the guard sets the default source, the server still applies its
// own choice: WirePlumber answers a new node or a changed default within a few hundred milliseconds.
constexpr std::chrono::seconds settlingTime{3};

// A name that can go into module arguments as it stands.
bool plainName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    });
}

}  // namespace

DefaultDeviceGuard::DefaultDeviceGuard(PulseConnection& connection, PulseModules& modules,
                                       std::string microphone)
    : connection_(connection), modules_(modules), microphone_(std::move(microphone)) {
    PulseConnection::Lock lock(connection_);
    pa_context_set_subscribe_callback(
        connection_.context(),
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* changed) {
            static_cast<std::atomic<bool>*>(changed)->store(true);
        },
        &changed_);
    if (pa_operation* operation =
            pa_context_subscribe(connection_.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
}

DefaultDeviceGuard::~DefaultDeviceGuard() {
    PulseConnection::Lock lock(connection_);
    pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
}

void DefaultDeviceGuard::remember() {
    PulseConnection::Lock lock(connection_);
    if (auto defaults = PulseQuery(connection_).defaults()) {
        previous_ = std::move(*defaults);
    }
}

void DefaultDeviceGuard::restore() {
    // Cleared before the defaults are read: a change the server makes after that is seen by `check`.
    changed_ = false;
    settling_ = std::chrono::steady_clock::now() + settlingTime;
    std::optional<PulseQuery::Defaults> now;
    bool sinkGone = false;
    {
        PulseConnection::Lock lock(connection_);
        PulseQuery query(connection_);
        now = query.defaults();
        sinkGone = plainName(previous_.sink) && !PulseQuery::isVirtualMicrophoneDevice(previous_.sink) &&
                   !query.sink(previous_.sink);
    }
    if (!now) {
        return;
    }
    if (sinkGone && PulseQuery::isVirtualMicrophoneDevice(now->sink)) {
        standIn_ =
            modules_.load("module-null-sink", "sink_name=" + previous_.sink +
                                                  " sink_properties='device.description=\"Dummy Output\"'");
        if (standIn_) {
            std::cerr << "halvex-audio-host: saída " << previous_.sink << " recriada sem som" << std::endl;
        }
    }
    PulseConnection::Lock lock(connection_);
    PulseQuery query(connection_);
    const bool sinkAsked = restoreSink(query, *now);
    const bool sourceAsked = restoreSource(query, *now);
    if (sinkAsked || sourceAsked) {
        changed_ = true;  // `check` looks whether it took
    }
}

void DefaultDeviceGuard::check() {
    if (!changed_.exchange(false)) {
        return;
    }
    PulseConnection::Lock lock(connection_);
    PulseQuery query(connection_);
    const auto now = query.defaults();
    if (!now) {
        changed_ = true;  // asked again next cycle
        return;
    }
    if (!PulseQuery::isVirtualMicrophoneDevice(now->sink)) {
        previous_.sink = now->sink;
    }
    bool sourceAsked = false;
    if (now->source == microphone_) {
        const auto serverChose = serverChoseMicrophone(query);
        if (!serverChose) {
            changed_ = true;
        } else if (*serverChose) {
            sourceAsked = restoreSource(query, *now);
        } else {
            previous_.source = microphone_;
            std::cerr
                << "halvex-audio-host: o microfone remoto fica como entrada padrão, escolhido pelo usuário"
                << std::endl;
        }
    } else if (!PulseQuery::isVirtualMicrophoneDevice(now->source)) {
        previous_.source = now->source;
    } else {
        sourceAsked = restoreSource(query, *now);
    }
    // WirePlumber applies a new default later, and may apply the one it was reacting to after it: the next
    // cycle looks again until the defaults read are the user's.
    if (sourceAsked) {
        settling_ = std::chrono::steady_clock::now() + settlingTime;
    }
    if (restoreSink(query, *now) || sourceAsked) {
        changed_ = true;
    }
}

std::optional<bool> DefaultDeviceGuard::serverChoseMicrophone(PulseQuery& query) {
    if (previous_.source == microphone_) {
        return false;  // the user's choice from before
    }
    if (std::chrono::steady_clock::now() < settling_) {
        return true;
    }
    if (!plainName(previous_.source)) {
        return true;
    }
    // The user's source gone, the server falls back to the microphone; while it is there, the user chose.
    const auto present = query.hasSource(previous_.source);
    if (!present) {
        return std::nullopt;
    }
    return !*present;
}

bool DefaultDeviceGuard::restoreSink(PulseQuery& query, const PulseQuery::Defaults& now) {
    if (!PulseQuery::isVirtualMicrophoneDevice(now.sink)) {
        return false;
    }
    const auto real = query.realOutput();
    const std::string wanted = query.sink(previous_.sink) ? previous_.sink : real ? real->name : "";
    return !wanted.empty() && !PulseQuery::isVirtualMicrophoneDevice(wanted) && query.setDefaultSink(wanted);
}

bool DefaultDeviceGuard::restoreSource(PulseQuery& query, const PulseQuery::Defaults& now) {
    if (!PulseQuery::isVirtualMicrophoneDevice(now.source)) {
        return false;
    }
    // The user's source when it is still there, else what PulseAudio falls back to without a microphone.
    // PipeWire names "no default" "@DEFAULT_SOURCE@", which would set the microphone again.
    std::string wanted;
    if (plainName(previous_.source) && !PulseQuery::isVirtualMicrophoneDevice(previous_.source) &&
        query.setDefaultSource(previous_.source)) {
        wanted = previous_.source;
    } else if (const auto real = query.realOutput();
               real && !real->monitor.empty() && query.setDefaultSource(real->monitor)) {
        wanted = real->monitor;
    } else {
        return false;
    }
    std::cerr << "halvex-audio-host: entrada padrão devolvida a " << wanted << " (o servidor escolheu "
              << now.source << ")" << std::endl;
    return true;
}

void DefaultDeviceGuard::release() {
    if (standIn_) {
        modules_.unload(*standIn_);
        standIn_.reset();
    }
}

}  // namespace halvex
