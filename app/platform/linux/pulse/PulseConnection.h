#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace halvex {

// A libpulse context on its own threaded main loop. Callbacks run on the loop's thread holding the loop's
// lock; every other use of the context takes that lock (`Lock`).
class PulseConnection {
  public:
    // Connects to the session's server (PULSE_SERVER when set) without ever spawning one; null when it is
    // not reachable within `timeout`.
    static std::unique_ptr<PulseConnection> connect(const std::string& name,
                                                    std::chrono::milliseconds timeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
      public:
        explicit Lock(PulseConnection& connection) : loop_(connection.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    // Holding the lock: sleeps until `done()` holds (re-checked whenever `wake` is called) or `timeout` has
    // passed. Returns `done()`.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Wakes `wait`; usable as the user data of any libpulse callback that is given the connection.
    void wake() { pa_threaded_mainloop_signal(loop_, 0); }
    // Holding the lock: whether the context is still connected to the server.
    bool connected() const;

  private:
    PulseConnection() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace halvex
