#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/linux/pulse/PulseConnection.h"

namespace halvex {

// Bounded questions to the audio server over one connection. Every call is made holding the connection's
// lock and answers nothing when the server does not answer in time.
class PulseQuery {
  public:
    struct Defaults {
        std::string sink;
        std::string source;
    };
    struct Sink {
        std::uint32_t index = 0;
        std::string name;
        std::string monitor;
    };

    explicit PulseQuery(PulseConnection& connection) : connection_(connection) {}

    std::optional<Defaults> defaults();
    // Every sink, in the server's order.
    std::optional<std::vector<Sink>> sinks();
    std::optional<Sink> sink(std::uint32_t index);
    std::optional<Sink> sink(const std::string& name);
    // Whether the server has a source (a monitor included) of that name; nothing when it did not answer.
    std::optional<bool> hasSource(const std::string& name);
    // The output that the computer's sounds go to: the default sink unless it is one of the virtual
    // microphone's own devices, else the first sink that is not.
    std::optional<Sink> realOutput();
    bool setDefaultSink(const std::string& name);
    bool setDefaultSource(const std::string& name);

    // The virtual microphone's sink and source (and their monitors) are named after its UIDs.
    static bool isVirtualMicrophoneDevice(std::string_view name);

  private:
    template <typename Value>
    bool await(pa_operation* operation, Value& answer);

    PulseConnection& connection_;
};

}  // namespace halvex
