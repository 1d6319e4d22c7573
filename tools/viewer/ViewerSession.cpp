/*
 * Plays the viewer's end of one remote session: packets from the wire arrive through the callbacks
 * that make() installs, and packet() sorts them by kind. The first display message triggers the
 * actions the options ask for, while video, audio and file events count up progress. checkDone()
 * compares that progress with the options, and finish() records the first outcome and cancels the
 * ended_ timer. run() sleeps on that timer, so a cancel and a timeout both wake it. The state has
 * no locks, so handlers must not overlap.
 */
#include "tools/viewer/ViewerSession.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>
#include <numbers>

#include "app/base/SocketOptions.h"
#include "tools/viewer/PinnedTls.h"

namespace halvex::viewer {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int sampleRate = 48000;
// 10 ms of mono samples per microphone packet.
constexpr int samplesPerPacket = 480;

namespace {

// A null error gives just the plain sentence; otherwise the exception is rethrown, since its text
// cannot be read from an exception_ptr directly.
std::string endReason(std::exception_ptr error) {
    std::string reason = "the session connection ended";
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& failure) {
        reason += ": " + std::string(failure.what()) +
                  " (a certificate that does not match the published fingerprint ends it here too)";
    }
    return reason + ".";
}

}  // namespace

std::shared_ptr<ViewerSession> ViewerSession::make(Executors executors, asio::ip::tcp::socket connection,
                                                   SessionTicket ticket, ViewerOptions options) {
    // The callbacks are set here and not in the constructor because they need a weak pointer,
    // which exists only once a shared_ptr owns the session.
    auto session =
        std::shared_ptr<ViewerSession>(new ViewerSession(executors, std::move(ticket), std::move(options)));
    // Input leaves at once: the host keeps what arrives before its injector is ready.
    setInteractive(connection);
    session->wire_ =
        Wire::make(Wire::Stream(std::move(connection), *session->tls_), Wire::Side::client, executors.main);
    // The session owns the wire and the wire holds these callbacks; a strong pointer in them would
    // form a cycle and the session would not be freed. A callback that fires after the session is
    // gone finds lock() empty and does nothing.
    std::weak_ptr<ViewerSession> weak = session;
    session->wire_->onReady = [weak] {
        if (auto self = weak.lock()) {
            self->ready();
        }
    };
    session->wire_->onPacket = [weak](Packet kind, Bytes payload) {
        if (auto self = weak.lock()) {
            self->packet(kind, std::move(payload));
        }
    };
    session->files_ =
        std::make_unique<ViewerFiles>(session->wire_, session->options_.acceptFiles, fileEvents(weak));
    session->wire_->onEnd = [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) {
            self->finish(connectionFailed, endReason(error));
        }
    };
    return session;
}

ViewerFiles::Events ViewerSession::fileEvents(std::weak_ptr<ViewerSession> weak) {
    return {.sent =
                [weak](const std::filesystem::path& path, std::int64_t size) {
                    std::cout << "file sent: " << path.filename().string() << " " << size << std::endl;
                    if (auto self = weak.lock()) {
                        self->fileSent_ = true;
                        self->checkDone();
                    }
                },
            .received =
                [weak](const std::filesystem::path& path, std::int64_t size) {
                    std::cout << "file received: " << path.string() << " " << size << std::endl;
                    if (auto self = weak.lock()) {
                        self->fileReceived_ = true;
                        self->checkDone();
                    }
                },
            .failed =
                [weak](const std::string& reason) {
                    if (auto self = weak.lock()) {
                        self->finish(fileFailed, reason);
                    }
                }};
}

// The timer starts at the far end of time and gets its real deadline in run(). The initializers of
// tls_ and audio_ read ticket_ and options_, which works because those members are declared
// earlier in the class.
ViewerSession::ViewerSession(Executors executors, SessionTicket ticket, ViewerOptions options)
    : executors_(executors),
      ticket_(std::move(ticket)),
      options_(std::move(options)),
      tls_(pinnedContext(ticket_.fingerprint)),
      ended_(executors.io, Clock::time_point::max()),
      audio_(options_.saveAudio.has_value(), options_.playAudio, options_.audioTimes ? &std::cout : nullptr) {
}

// The caller has to hold the shared_ptr until this returns, as the coroutine does not keep the
// session alive itself.
asio::awaitable<int> ViewerSession::run() {
    wire_->start();
    ended_.expires_after(std::chrono::seconds(options_.timeoutSeconds));
    // as_tuple hands the cancellation over as a value, where plain use_awaitable would throw when
    // finish() cancels the timer. An empty status_ after the wait means that the time ran out.
    co_await ended_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!status_) {
        finish(timedOut,
               "the session did not finish within " + std::to_string(options_.timeoutSeconds) + " seconds.");
    }
    wire_->cancel();
    co_return *status_;
}

// Sends the ticket's proof once the wire is ready. For a guest the password bytes follow directly,
// with no length or separator: a 32-byte proof and an 8-byte password would make 40 bytes.
void ViewerSession::ready() {
    Bytes payload = ticket_.proof;
    if (options_.kind == "guest") {
        payload.insert(payload.end(), options_.password.begin(), options_.password.end());
    }
    wire_->send(options_.kind == "guest" ? Packet::guestAuthenticate : Packet::authenticate, payload);
}

void ViewerSession::packet(Packet kind, Bytes payload) {
    switch (kind) {
        case Packet::accepted:
            accepted();
            break;
        case Packet::heartbeat:
            if (!options_.silent) {
                wire_->send(Packet::heartbeat, {});
            }
            break;
        case Packet::control:
            try {
                control(Control::decode(payload));
            } catch (const std::exception& error) {
                finish(connectionFailed,
                       "the host sent a control message that does not decode: " + std::string(error.what()));
            }
            break;
        case Packet::video:
            video(payload);
            break;
        case Packet::fileChunk:
            files_->receiveChunk(std::move(payload));
            break;
        case Packet::macAudio:
            bytes_ += payload.size();
            audio_.receive(payload, Clock::now());
            checkDone();
            break;
        default:
            break;
    }
}

void ViewerSession::accepted() {
    std::cout << "accepted" << std::endl;
}

void ViewerSession::control(const Control& message) {
    if (auto display = std::get_if<Control::Display>(&message.message)) {
        std::cout << "display: " << display->width << "x" << display->height;
        if (options_.viewport) {
            std::cout << " fitted: " << (display->fitted.value_or(false) ? "true" : "false");
        }
        std::cout << std::endl;
        // The display message after the viewport answers it.
        viewportAnswered_ = options_.viewport && displayShown_;
        // On the first message displayShown_ is still false above, so that message cannot count as
        // the viewport's answer. resized() only stores that first size, and displayShown() returns
        // at once on later messages.
        resized(*display);
        displayShown(*display);
        checkDone();
    } else if (auto clipboard = std::get_if<Control::Clipboard>(&message.message)) {
        std::cout << "clipboard: " << clipboard->text << std::endl;
        clipboardReceived_ = true;
        checkDone();
    } else if (auto available = std::get_if<Control::MicrophoneAvailable>(&message.message)) {
        microphoneAvailable(available->available);
    } else if (auto end = std::get_if<Control::End>(&message.message)) {
        std::cout << "end: " << end->message << std::endl;
        finish(endedByHost, "the host ended the session: " + end->message);
    } else {
        files_->receive(message);
    }
}

// Runs the requested actions once; the flag is set before anything is sent, so that a later
// display message cannot repeat them.
void ViewerSession::displayShown(const Control::Display& display) {
    if (displayShown_) {
        return;
    }
    displayShown_ = true;
    if (options_.viewport) {
        send(Control::Viewport{options_.viewport->first, options_.viewport->second});
    }
    // A viewport only when asked for: it makes the host configure the capture again, dropping the input sent
    // meanwhile, and the reference viewer has no shape of its own to fit. The host injects input and attaches
    // files only once the display is chosen, that is after this first message.
    if (options_.kind == "owner") {
        send(Control::FilesReady{});
        if (options_.sendFile) {
            try {
                files_->offer(*options_.sendFile);
            } catch (const std::exception& error) {
                finish(fileFailed, error.what());
            }
        }
    }
    if (options_.clipboardSet) {
        send(Control::Clipboard{*options_.clipboardSet});
    }
    if (options_.click) {
        if (options_.frameTimes) {
            std::cout << "input-time: " << std::chrono::nanoseconds(Clock::now().time_since_epoch()).count()
                      << std::endl;
        }
        sendClick(display);
    }
    if (options_.type) {
        send(Control::Text{*options_.type});
    }
    if (options_.key) {
        send(Control::Key{*options_.key, 0, true, false});
        send(Control::Key{*options_.key, 0, false, false});
    }
    if (options_.clipboardGet) {
        send(Control::RequestClipboard{});
    }
    // Everything above is processed in order; the last completion says all of it reached the host.
    send(Control::ReleaseInput{}, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->actionsDone_ = true;
            self->checkDone();
        }
    });
}

// Acts on the first change of size only, with framesAtResize_ doubling as the mark that it
// happened. With 40 frames decoded at the change and afterResize 10, checkDone() waits for the
// 50th frame.
void ViewerSession::resized(const Control::Display& display) {
    std::pair size{display.width, display.height};
    bool changed = shownSize_ && *shownSize_ != size;
    shownSize_ = size;
    if (!options_.afterResize || !changed || framesAtResize_) {
        return;
    }
    framesAtResize_ = frames_;
    if (options_.click) {
        sendClick(display);
    }
    send(Control::ReleaseInput{}, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->resizeActionsDone_ = true;
            self->checkDone();
        }
    });
}

// Dividing by the size minus one maps the last pixel to 1: at width 1920, x 1919 gives 1.0 and x 0
// gives 0. The maximum with 1 avoids a division by zero on a display one pixel wide. Callers must
// check options_.click first.
void ViewerSession::sendClick(const Control::Display& display) {
    for (auto phase : {PointerPhase::move, PointerPhase::down, PointerPhase::up}) {
        // Pixels of the shared display, sent as the fractions of its size that the host maps back.
        send(Control::Pointer{options_.click->first / std::max<double>(double(display.width) - 1, 1),
                              options_.click->second / std::max<double>(double(display.height) - 1, 1),
                              phase});
    }
}

// Once the tone has started, later messages are ignored, including one that says the microphone is
// gone. Before that, an unavailable microphone ends the session.
void ViewerSession::microphoneAvailable(bool available) {
    if (!options_.microphoneSine || microphoneStarted_) {
        return;
    }
    if (!available) {
        finish(microphoneUnavailable, "the host has no virtual microphone to play into.");
        return;
    }
    microphoneStarted_ = true;
    send(Control::Microphone{true});
    asio::co_spawn(executors_.main, playSine(weak_from_this()), [](std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const std::exception& failure) {
            std::cerr << "halvex-viewer: the microphone stopped: " << failure.what() << std::endl;
        }
    });
}

asio::awaitable<void> ViewerSession::playSine(std::weak_ptr<ViewerSession> weak) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = Clock::now();
    for (;;) {
        // Holds the session for one packet at a time; the reset() before the wait lets it be freed
        // while the coroutine sleeps, and the next pass then stops.
        auto self = weak.lock();
        if (!self || self->status_) {
            co_return;
        }
        // Four bytes per 32-bit float sample, so 480 samples make 1920 bytes.
        Bytes payload(samplesPerPacket * 4);
        // The phase counts from the first sample sent and not from the start of the packet, so the
        // wave runs on without a jump: at 1000 Hz one period spans 48 samples and a packet holds
        // ten.
        for (int index = 0; index < samplesPerPacket; ++index) {
            auto phase = 2 * std::numbers::pi * *self->options_.microphoneSine *
                         static_cast<double>(self->microphoneSamples_ + index) / sampleRate;
            auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(0.5 * std::sin(phase)));
            // Least significant byte first, whatever this machine's byte order: 0.5 is 0x3F000000
            // and goes out as 00 00 00 3F.
            for (int byte = 0; byte < 4; ++byte) {
                payload[index * 4 + byte] = static_cast<std::uint8_t>(bits >> (8 * byte));
            }
        }
        self->wire_->send(Packet::microphone, payload);
        if (self->options_.audioTimes && self->microphoneSamples_ == 0) {
            std::cout << "microphone-time: "
                      << std::chrono::nanoseconds(Clock::now().time_since_epoch()).count() << std::endl;
        }
        self->microphoneSamples_ += samplesPerPacket;
        // The tone counts as played after 48000 samples, that is 100 packets or about one second,
        // but it goes on until status_ is set.
        self->checkDone();
        self.reset();
        // Paced by the sample clock, so that the host's ring neither starves nor overflows.
        next += std::chrono::milliseconds(1000 * samplesPerPacket / sampleRate);
        // The deadline advances from the previous one and not from now, so a late wake-up is made
        // up by shorter waits and the average stays at 10 ms per packet.
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

void ViewerSession::video(const Bytes& payload) {
    auto received = Clock::now();
    if (options_.frameTimes) {
        // Every video packet in the order the host sent them, so that each can be matched with its frame,
        // with its size and key flag.
        std::cout << "frame-received: " << std::chrono::nanoseconds(received.time_since_epoch()).count()
                  << " " << payload.size() << " " << (payload.empty() ? 0 : int(payload[0])) << "\n";
    }
    try {
        if (!decoder_.decode(payload)) {
            return;
        }
    } catch (const std::exception& error) {
        finish(connectionFailed, error.what());
        return;
    }
    auto decoded = Clock::now();
    decodeMilliseconds_.push_back(std::chrono::duration<double, std::milli>(decoded - received).count());
    if (options_.frameTimes) {
        std::cout << "frame-time: " << std::chrono::nanoseconds(decoded.time_since_epoch()).count()
                  << std::endl;
    }
    if (frames_ == 0) {
        firstFrame_ = received;
    }
    lastFrame_ = received;
    ++frames_;
    keyFrames_ += payload[0] == 1;
    bytes_ += payload.size();
    checkDone();
}

void ViewerSession::send(Control::Message message, std::function<void()> complete) {
    auto text = Control{std::move(message)}.encode();
    wire_->send(Packet::control, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                std::move(complete));
}

// Called after the events that can meet a condition, and returns until all of them hold. With the
// default options only actionsDone_ is needed, since 0 frames and 0 seconds of audio are met at
// once. value_or(frames_) makes the count since the resize 0 while none was seen.
void ViewerSession::checkDone() {
    if (status_ || !actionsDone_ || frames_ < options_.frames ||
        (options_.clipboardGet && !clipboardReceived_) || (options_.sendFile && !fileSent_) ||
        (options_.acceptFiles && !fileReceived_) ||
        (options_.microphoneSine && microphoneSamples_ < sampleRate) ||
        audio_.seconds() < options_.audioSeconds || (options_.viewport && !viewportAnswered_) ||
        (options_.afterResize &&
         (!resizeActionsDone_ || frames_ - framesAtResize_.value_or(frames_) < *options_.afterResize))) {
        return;
    }
    // The picture is written before finish(done), so a failed write can still turn the outcome
    // into a failure.
    if (options_.savePng) {
        try {
            decoder_.savePng(*options_.savePng);
            std::cout << "png: " << *options_.savePng << " " << decoder_.width() << "x" << decoder_.height()
                      << std::endl;
        } catch (const std::exception& error) {
            finish(connectionFailed, error.what());
            return;
        }
    }
    finish(done, "");
}

// The first call wins: status_ is set before anything else, so later calls return at once and the
// reports are printed once.
void ViewerSession::finish(int status, const std::string& reason) {
    if (status_) {
        return;
    }
    status_ = status;
    if (options_.stats) {
        printStats();
    }
    audio_.report(std::cout);
    if (options_.saveAudio) {
        try {
            audio_.saveWav(*options_.saveAudio);
            std::cout << "audio saved: " << options_.saveAudio->string() << std::endl;
        } catch (const std::exception& error) {
            std::cerr << "halvex-viewer: " << error.what() << std::endl;
        }
    }
    if (!reason.empty()) {
        std::cerr << "halvex-viewer: " << reason << std::endl;
    }
    ended_.cancel();
}

// Frames minus one is the number of gaps: 61 frames over 2 seconds give 30 per second. With fewer
// than two frames the span is 0 and so are the rates. For four decode times the median is the
// third smallest.
void ViewerSession::printStats() const {
    auto seconds = std::chrono::duration<double>(lastFrame_ - firstFrame_).count();
    auto sorted = decodeMilliseconds_;
    std::sort(sorted.begin(), sorted.end());
    std::cout << "frames: " << frames_ << "\nkey frames: " << keyFrames_
              << "\nframe rate: " << (seconds > 0 ? (frames_ - 1) / seconds : 0.0)
              << "\nbytes per second: " << (seconds > 0 ? static_cast<double>(bytes_) / seconds : 0.0)
              << "\nreceive to decode ms (median): " << (sorted.empty() ? 0.0 : sorted[sorted.size() / 2])
              << std::endl;
}

}  // namespace halvex::viewer
