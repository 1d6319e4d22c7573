#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/TaskOwner.h"
#include "app/base/Uuid.h"
#include "app/display/DisplayFit.h"
#include "app/host/HostEnvironment.h"
#include "app/host/SessionCapture.h"
#include "app/host/SessionEvents.h"
#include "app/host/SessionInput.h"
#include "app/host/SessionKind.h"
#include "app/media/VideoRate.h"
#include "app/microphone/HostMicrophone.h"
#include "app/platform/ShareableDisplay.h"
#include "app/session/Control.h"
#include "app/session/Wire.h"

namespace halvex {

// The one accepted viewer's session: its wire, heartbeat, packet dispatch, input, microphone bridge, screen
// capture, display fit and display assertion. Made by `Host::connect` and dropped by `Host::finish`, which
// calls `end` first; destroying it cancels its tasks. Main thread only.
class ActiveSession : public std::enable_shared_from_this<ActiveSession> {
  public:
    static std::shared_ptr<ActiveSession> make(SessionEvents& host, const HostEnvironment& environment,
                                               std::shared_ptr<Wire> wire, SessionKind kind);
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    // Sends the acceptance and starts the heartbeat, the display wake and the first capture. Called once
    // the host holds the session: its tasks may run (and end it) before this returns.
    void start();

    const std::shared_ptr<Wire>& wire() const { return wire_; }
    // Set once the final message is on its way: packets are ignored and capture is not reconfigured.
    bool ending() const { return ending_; }
    // The owner's extras (display fit, files), once the first configuration has chosen the display.
    bool offersOwnerExtras() const { return kind_ == SessionKind::owner && captureDisplayID_.has_value(); }

    void handle(Packet kind, const Bytes& payload);
    void send(const Control& control, std::function<void()> complete = {});
    // Releases held input and the microphone, then sends `end` with `message`; the host finishes the
    // session once that is processed or after the grace period.
    void beginEnding(const std::string& message);
    // Releases everything the session holds, in the order the viewer and the machine expect; the host
    // drops the session right after.
    void end();
    void dropMicrophone();

  private:
    struct FittedDisplay {
        ShareableDisplay display;
        std::optional<bool> fitted;
    };

    ActiveSession(SessionEvents& host, const HostEnvironment& environment, std::shared_ptr<Wire> wire,
                  SessionKind kind);

    void route(const Control& control);
    void applyViewport(const Control::Viewport& viewport);
    void applyMicrophone(bool enabled);
    void passToInput(const Control& control);
    void failInvalidData();

    boost::asio::awaitable<void> beat();
    boost::asio::awaitable<void> finishLater();
    void wakeDisplay();
    void queueCapture();
    boost::asio::awaitable<void> runCaptures();
    boost::asio::awaitable<void> configureCapture();
    boost::asio::awaitable<void> releaseCapture();
    boost::asio::awaitable<FittedDisplay> fitDisplay(const boost::asio::cancellation_state& state);
    boost::asio::awaitable<std::shared_ptr<SessionCapture>> startCapture(const FittedDisplay& chosen,
                                                                         Uuid revision);
    boost::asio::awaitable<ShareableDisplay> shareableDisplay(std::uint32_t preferred, bool fallback);
    // Ends the session for a failed configuration step unless the task was cancelled or the failure is one.
    void failConfiguration(const boost::asio::cancellation_state& state, std::exception_ptr error,
                           std::string_view recovery);
    std::function<void(std::exception_ptr)> captureFailureHandler(Uuid revision);
    // Rebuilds the capture at the picture's new cap, as a viewport change does.
    std::function<void()> rescaleHandler();

    SessionEvents& host_;
    const HostEnvironment& environment_;
    std::shared_ptr<Wire> wire_;
    SessionKind kind_;
    bool ending_ = false;
    std::chrono::steady_clock::time_point lastHeartbeat_;
    std::unique_ptr<SessionInput> input_;
    // Input that arrives once the `display` message is out but before the injector exists: the viewer may
    // answer the message at once, while the stream is still starting. Handed to the injector once made.
    std::optional<std::vector<Control>> earlyInput_;
    std::unique_ptr<HostMicrophone::Bridge> microphone_;
    std::uint32_t displayAssertion_ = 0;

    std::optional<double> viewportAspect_;
    std::unique_ptr<DisplayFit> displayFit_;
    std::shared_ptr<SessionCapture> capture_;
    Task captureTask_;
    Uuid captureRevision_;
    bool captureNeedsUpdate_ = false;
    std::optional<std::uint32_t> captureDisplayID_;
    // What the session's captures learned of the link, kept from each capture to the next.
    std::shared_ptr<VideoRate> videoRate_ = std::make_shared<VideoRate>();
    // Last, so that its tasks are cancelled before any member they use is destroyed.
    TaskOwner tasks_;
};

}  // namespace halvex
