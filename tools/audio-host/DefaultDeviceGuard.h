#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/linux/pulse/PulseConnection.h"
#include "app/platform/linux/pulse/PulseQuery.h"
#include "tools/audio-host/PulseModules.h"

namespace halvex {

// Keeps the virtual microphone's devices from becoming the server's defaults. The server makes a new sink
// or source default when it appears (WirePlumber some time later, when the user's source is only an
// output's monitor), and on a machine whose only sink is the automatic null sink it even drops that sink
// for the feed: then the desktop's sounds would play into the microphone. So the defaults from before the
// modules were loaded come back (with a stand-in null sink of the same name when the old one went away),
// and the feed never stays default while the host serves. The microphone may be the default input when
// the user chooses it: only a switch to it that the server made by itself is undone, one made while the
// devices were appearing (or soon after the guard's own correction of the source, which the server may
// answer) or when the user's source went away.
class DefaultDeviceGuard {
  public:
    // `microphone`: the source of the virtual microphone, as the server names it.
    DefaultDeviceGuard(PulseConnection& connection, PulseModules& modules, std::string microphone);
    ~DefaultDeviceGuard();
    DefaultDeviceGuard(const DefaultDeviceGuard&) = delete;
    DefaultDeviceGuard& operator=(const DefaultDeviceGuard&) = delete;

    // Before the modules are loaded.
    void remember();
    // Once they are loaded.
    void restore();
    // While serving; does nothing unless the server reported a change of its defaults.
    void check();
    // Before the modules are unloaded: the stand-in goes.
    void release();

  private:
    // Holding the lock; whether a default was set.
    bool restoreSink(PulseQuery& query, const PulseQuery::Defaults& now);
    bool restoreSource(PulseQuery& query, const PulseQuery::Defaults& now);
    // Holding the lock, with the microphone default: whether the server chose it rather than the user;
    // nothing when that cannot be told yet.
    std::optional<bool> serverChoseMicrophone(PulseQuery& query);

    PulseConnection& connection_;
    PulseModules& modules_;
    std::string microphone_;
    // Until then a switch to the microphone is the server's answer to the devices or to the guard.
    std::chrono::steady_clock::time_point settling_;
    PulseQuery::Defaults previous_;
    std::optional<std::uint32_t> standIn_;
    std::atomic<bool> changed_{false};
};

}  // namespace halvex
