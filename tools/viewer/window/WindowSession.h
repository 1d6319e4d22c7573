#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/Executors.h"
#include "app/session/Control.h"
#include "app/session/Wire.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/VideoDecoder.h"
#include "tools/viewer/ViewerAudio.h"
#include "tools/viewer/ViewerFiles.h"
#include "tools/viewer/window/FrameSlot.h"
#include "tools/viewer/window/MicrophoneCapture.h"
#include "tools/viewer/window/PictureScaler.h"

namespace halvex::viewer {

// The tablet's side of one session for the viewer window. Lives on its own thread's I/O context (both of
// its executors): decoding and scaling happen there, and the window only takes finished pictures from the
// slot. Every event runs on that thread too; the window hands them to its own.
class WindowSession : public std::enable_shared_from_this<WindowSession> {
  public:
    struct Stats {
        double framesPerSecond = 0;
        // Whether this session has shown a picture: with none since, the screen is as it shows.
        bool pictured = false;
        // The video's own bit rate, and everything the link brought (video, audio, files, control).
        double videoBitsPerSecond = 0;
        double receivedBitsPerSecond = 0;
        std::optional<double> roundTripMilliseconds;
        // The host's audio so far: whether any came, and the packets dropped to keep its delay bounded.
        bool audio = false;
        std::size_t audioDropped = 0;
    };
    struct Events {
        std::function<void(const Control::Display&)> display;
        // The slot received a picture while it was empty.
        std::function<void()> picture;
        std::function<void(const std::string&)> clipboard;
        std::function<void(const Stats&)> stats;
        std::function<void(const std::string&)> files;
        // The host offers a file; answer with `acceptFile` or `refuseFile`.
        std::function<void(const FileOffer&)> fileOffered;
        std::function<void(std::int64_t done, std::int64_t size)> fileProgress;
        // Whether the host can take this computer's microphone now; false also ends sending it.
        std::function<void(bool)> microphoneAvailable;
        // This computer's microphone could not be recorded, or stopped; it is no longer sent.
        std::function<void(const std::string&)> microphoneFailed;
        // The session is over, with the sentence that says why; `dropped` when the connection went without
        // the host ending the session.
        std::function<void(const std::string&, bool dropped)> ended;
    };
    struct Settings {
        std::string kind = "owner";
        std::string password;
        // Where the host's files go without asking; without it each offer is asked about.
        std::optional<std::filesystem::path> inbox;
    };

    static std::shared_ptr<WindowSession> make(Executor io, boost::asio::ip::tcp::socket connection,
                                               SessionTicket ticket, Settings settings,
                                               std::shared_ptr<FrameSlot> slot, Events events);
    void start();
    // The calls below may come from any thread.
    void send(Control::Message message);
    // The window's shape, sent as the viewport at most every `viewportPause` while it keeps changing.
    void setViewport(int width, int height);
    void setClipboard(std::string text);
    void offerFile(std::filesystem::path file);
    void acceptFile(std::filesystem::path folder);
    void refuseFile();
    void cancelFile();
    // Lends this computer's microphone to the host, when the host offers one, or takes it back.
    void setMicrophone(bool on);
    void stop();

    static constexpr std::size_t clipboardLimit = 8192;
    static constexpr auto viewportPause = std::chrono::milliseconds(250);

  private:
    WindowSession(Executor io, SessionTicket ticket, Settings settings, std::shared_ptr<FrameSlot> slot,
                  Events events);

    void packet(Packet kind, Bytes payload);
    void control(const Control& message);
    void video(const Bytes& payload);
    void sendNow(Control::Message message);
    void sendViewport();
    void startMicrophone();
    void stopMicrophone();
    void end(const std::string& reason, bool dropped = false);
    static boost::asio::awaitable<void> tick(std::weak_ptr<WindowSession> weak);

    Executor io_;
    SessionTicket ticket_;
    Settings settings_;
    std::shared_ptr<FrameSlot> slot_;
    Events events_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::shared_ptr<Wire> wire_;
    std::unique_ptr<ViewerFiles> files_;
    VideoDecoder decoder_;
    PictureScaler scaler_;
    ViewerAudio audio_{false, true, nullptr};
    bool microphoneAvailable_ = false;
    bool microphoneWanted_ = false;
    // Recording while it exists; its payloads reach the wire through the I/O context.
    std::unique_ptr<MicrophoneCapture> microphone_;
    // Fences what a recording that was replaced still had on its way.
    int microphoneToken_ = 0;
    bool displayed_ = false;
    Control::Display display_;
    bool viewportSupported_ = false;
    std::optional<std::pair<int, int>> viewport_, viewportSent_;
    boost::asio::steady_timer viewportTimer_;
    bool viewportPaused_ = false;
    std::optional<std::string> clipboardKnown_;
    std::optional<std::chrono::steady_clock::time_point> clipboardAsked_;
    std::optional<double> roundTrip_;
    int frames_ = 0;
    bool pictured_ = false;
    std::size_t videoBytes_ = 0;
    std::size_t receivedBytes_ = 0;
    bool ended_ = false;
};

}  // namespace halvex::viewer
