#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/platform/linux/pulse/PulseConnection.h"

namespace halvex {

// Keeps one stream of the audio server alive across server restarts. A watcher thread checks the stream a
// few times a second; when the server or the stream goes away it logs `lost` once, reconnects every half
// second, and logs `back` once the stream is set up again.
class PulseSupervisor {
  public:
    struct Stream {
        // Holding the connection's lock: sets the stream up, or, when it runs already, moves it to the device
        // it should now use; false when it cannot be (yet).
        std::function<bool(PulseConnection&)> open;
        // Holding the lock: whether the stream still runs.
        std::function<bool()> healthy;
        // Holding the lock: drops the stream; it must stop calling back before this returns.
        std::function<void()> close;
    };
    struct Texts {
        std::string lost;
        std::string back;
    };

    PulseSupervisor() = default;
    ~PulseSupervisor();
    PulseSupervisor(const PulseSupervisor&) = delete;
    PulseSupervisor& operator=(const PulseSupervisor&) = delete;

    // Opens the stream on `connection` at once; false (and nothing watched) when that fails.
    bool start(std::unique_ptr<PulseConnection> connection, std::string clientName, Stream stream,
               Texts texts);
    // Ends the watcher and closes the stream; once it returns the stream calls back no more.
    void stop();
    // Asks the watcher to set the stream up again (the device it should use changed). Any thread.
    void reopen();

  private:
    void watch();
    // Waits up to `period` or until stopped or reopened; true when stopping.
    bool pause(std::chrono::milliseconds period);
    void closeConnection();
    bool reconnect();

    std::string clientName_;
    Stream stream_;
    Texts texts_;
    std::unique_ptr<PulseConnection> connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool reopen_ = false;
    std::thread watcher_;
};

}  // namespace halvex
