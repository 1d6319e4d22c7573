/*
 * Holds the state of one viewer session and the exit statuses it can end with. A caller builds it
 * with make(), awaits run() once and uses the result as the process status; the private handlers
 * are reached through callbacks of the wire and the file transfer. Those handlers write the
 * progress fields, checkDone() reads them together, and a value in status_ closes the session.
 */
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/base/Executors.h"
#include "app/session/Control.h"
#include "app/session/Wire.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/VideoDecoder.h"
#include "tools/viewer/ViewerAudio.h"
#include "tools/viewer/ViewerFiles.h"
#include "tools/viewer/ViewerOptions.h"

namespace halvex::viewer {

// Exit statuses of the viewer, each printed with its reason.
enum Exit : int {
    done = 0,
    usage = 2,
    signInFailed = 3,
    sessionRefused = 4,
    connectionFailed = 5,
    endedByHost = 6,
    timedOut = 7,
    fileFailed = 8,
    microphoneUnavailable = 9,
};

// The tablet's side of one session over the relayed TLS connection: pins the host certificate, proves
// itself, answers heartbeats and does what the options ask.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
  public:
    static std::shared_ptr<ViewerSession> make(Executors executors, boost::asio::ip::tcp::socket connection,
                                               SessionTicket ticket, ViewerOptions options);
    boost::asio::awaitable<int> run();

  private:
    ViewerSession(Executors executors, SessionTicket ticket, ViewerOptions options);
    static ViewerFiles::Events fileEvents(std::weak_ptr<ViewerSession> weak);

    void ready();
    void packet(Packet kind, Bytes payload);
    void control(const Control& message);
    void video(const Bytes& payload);
    void accepted();
    void displayShown(const Control::Display& display);
    void resized(const Control::Display& display);
    void sendClick(const Control::Display& display);
    void microphoneAvailable(bool available);
    static boost::asio::awaitable<void> playSine(std::weak_ptr<ViewerSession> weak);
    void send(Control::Message message, std::function<void()> complete = {});
    void checkDone();
    void finish(int status, const std::string& reason);
    void printStats() const;

    Executors executors_;
    SessionTicket ticket_;
    ViewerOptions options_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::shared_ptr<Wire> wire_;
    // Both the session's time limit and the signal that it is over.
    boost::asio::steady_timer ended_;
    VideoDecoder decoder_;
    std::unique_ptr<ViewerFiles> files_;
    ViewerAudio audio_;
    bool displayShown_ = false;
    // Size in the latest display message, empty before the first.
    std::optional<std::pair<std::int64_t, std::int64_t>> shownSize_;
    // Frames decoded when the size changed, and whether the input sent then reached the host.
    std::optional<int> framesAtResize_;
    bool resizeActionsDone_ = false;
    // True from the second display message on when a viewport was asked for.
    bool viewportAnswered_ = false;
    bool fileSent_ = false;
    bool fileReceived_ = false;
    bool microphoneStarted_ = false;
    // Also the phase of the tone, so it must not be reset between packets.
    std::int64_t microphoneSamples_ = 0;
    // Set by the completion of the ReleaseInput that follows the requested actions.
    bool actionsDone_ = false;
    bool clipboardReceived_ = false;
    // Empty while the session runs; the first value stays.
    std::optional<int> status_;
    int frames_ = 0;
    int keyFrames_ = 0;
    // Payload bytes of decoded video packets and of system audio.
    std::size_t bytes_ = 0;
    std::vector<double> decodeMilliseconds_;
    // Arrival times, not decode times, of the first and latest decoded packets.
    std::chrono::steady_clock::time_point firstFrame_, lastFrame_;
};

}  // namespace halvex::viewer
