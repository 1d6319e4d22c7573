/*
 * Runs one viewer session over a TLS wire: it authenticates, dispatches incoming packets to the
 * decoder, audio, files or control handling, and reports to the window through the event
 * callbacks. The public calls post to the I/O context, so the session's state is touched on that
 * one thread and needs no lock. A session is built with make and then started. Whatever finishes
 * it goes through end, which reports once and silences later sends, while a one-second tick
 * reports statistics and polls the host's clipboard.
 */
#include "tools/viewer/window/WindowSession.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <iostream>

#include "tools/viewer/PinnedTls.h"

namespace halvex::viewer {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Statistics and the clipboard question, whose answer also times the round trip through the host.
constexpr auto tickPeriod = std::chrono::seconds(1);

}  // namespace

// Builds in two steps because the callbacks need a weak pointer to the session, which exists only
// once a shared pointer owns it. The wire is not started here, so the callbacks are in place
// before it runs.
std::shared_ptr<WindowSession> WindowSession::make(Executor io, asio::ip::tcp::socket connection,
                                                   SessionTicket ticket, Settings settings,
                                                   std::shared_ptr<FrameSlot> slot, Events events) {
    auto session = std::shared_ptr<WindowSession>(
        new WindowSession(io, std::move(ticket), std::move(settings), std::move(slot), std::move(events)));
    session->wire_ = Wire::make(Wire::Stream(std::move(connection), *session->tls_), Wire::Side::client, io);
    // The session owns the wire and the wire keeps these callbacks; a shared pointer in them would
    // form a cycle and the session would never be freed.
    std::weak_ptr<WindowSession> weak = session;
    session->wire_->onReady = [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // A guest's password follows the proof directly, with no separator or length: a 32-byte
        // proof and an 8-byte password would make a 40-byte payload. An owner sends the proof
        // alone.
        Bytes payload = self->ticket_.proof;
        bool guest = self->settings_.kind == "guest";
        if (guest) {
            payload.insert(payload.end(), self->settings_.password.begin(), self->settings_.password.end());
        }
        self->wire_->send(guest ? Packet::guestAuthenticate : Packet::authenticate, payload);
    };
    session->wire_->onPacket = [weak](Packet kind, Bytes payload) {
        if (auto self = weak.lock()) {
            self->packet(kind, std::move(payload));
        }
    };
    session->wire_->onEnd = [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) {
            // Both cases count as dropped, because a host that closes the session properly sends
            // Control::End first. That message has already set ended_, so the wire's end then
            // reports nothing more.
            self->end(error ? "A conexão com o computador falhou." : "A conexão com o computador terminou.",
                      true);
        }
    };
    auto message = [weak](std::string text) {
        if (auto self = weak.lock(); self && self->events_.files) {
            self->events_.files(text);
        }
    };
    // With an inbox set, the offered callback stays empty and the window is not asked about
    // offers.
    session->files_ = std::make_unique<ViewerFiles>(
        session->wire_, session->settings_.inbox,
        ViewerFiles::Events{
            .sent = [message](const std::filesystem::path& path,
                              std::int64_t) { message("Arquivo enviado: " + path.filename().string()); },
            .received = [message](const std::filesystem::path& path,
                                  std::int64_t) { message("Arquivo recebido: " + path.string()); },
            .failed = [message](const std::string& reason) { message("A transferência falhou: " + reason); },
            .offered = session->settings_.inbox ? std::function<void(const FileOffer&)>()
                                                : [weak](const FileOffer& offer) {
                                                      if (auto self = weak.lock(); self && self->events_.fileOffered) {
                                                          self->events_.fileOffered(offer);
                                                      }
                                                  },
            .progress = [weak](std::int64_t done, std::int64_t size) {
                if (auto self = weak.lock(); self && self->events_.fileProgress) {
                    self->events_.fileProgress(done, size);
                }
            }});
    return session;
}

// The TLS context is built from the member ticket_, since the parameter has been moved from by
// then. This relies on ticket_ being declared before tls_ in the class.
WindowSession::WindowSession(Executor io, SessionTicket ticket, Settings settings,
                             std::shared_ptr<FrameSlot> slot, Events events)
    : io_(io),
      ticket_(std::move(ticket)),
      settings_(std::move(settings)),
      slot_(std::move(slot)),
      events_(std::move(events)),
      tls_(pinnedContext(ticket_.fingerprint)),
      viewportTimer_(io) {}

void WindowSession::start() {
    wire_->start();
    // The clock gets a weak pointer, so a waiting tick does not keep a released session alive.
    asio::co_spawn(io_, tick(weak_from_this()), [](std::exception_ptr error) {
        if (error) {
            std::cerr << "halvex-viewer: the session's clock stopped." << std::endl;
        }
    });
}

void WindowSession::packet(Packet kind, Bytes payload) {
    // The header is counted as well, so the received rate covers packets of every kind, even those
    // ignored below.
    receivedBytes_ += packetHeaderSize + payload.size();
    switch (kind) {
        case Packet::heartbeat:
            wire_->send(Packet::heartbeat, {});
            break;
        case Packet::control:
            try {
                // The catch covers the handling as well as the decoding, so an exception thrown
                // while acting on a message also ends the session.
                control(Control::decode(payload));
            } catch (const std::exception&) {
                end("O computador enviou uma mensagem que este visualizador não entende.");
            }
            break;
        case Packet::video:
            video(payload);
            break;
        case Packet::fileChunk:
            files_->receiveChunk(std::move(payload));
            break;
        case Packet::macAudio:
            audio_.receive(payload, Clock::now());
            break;
        default:
            break;
    }
}

void WindowSession::control(const Control& message) {
    if (auto display = std::get_if<Control::Display>(&message.message)) {
        display_ = *display;
        // A display that says nothing about viewports counts as not supporting them, and a guest
        // never sends one.
        viewportSupported_ = display->viewportSupported.value_or(false) && settings_.kind == "owner";
        // The exchange makes this happen on the first display only; later displays find displayed_
        // already true.
        if (settings_.kind == "owner" && !std::exchange(displayed_, true)) {
            sendNow(Control::FilesReady{});
        }
        // Sends a size that setViewport stored before the host had said whether it supports
        // viewports.
        if (viewportSupported_ && viewport_ != viewportSent_) {
            sendViewport();
        }
        if (events_.display) {
            events_.display(*display);
        }
    } else if (auto clipboard = std::get_if<Control::Clipboard>(&message.message)) {
        if (clipboardAsked_) {
            // Measures from the question to the first clipboard message after it. Clearing the
            // mark keeps a later, unasked clipboard from changing the figure and lets the next
            // tick ask again.
            roundTrip_ = std::chrono::duration<double, std::milli>(Clock::now() - *clipboardAsked_).count();
            clipboardAsked_.reset();
        }
        // Only a change is news: the host answers every question with its whole clipboard. An empty one
        // never wipes the local clipboard.
        if (clipboardKnown_ != clipboard->text && !clipboard->text.empty()) {
            // Remembered before the event runs, so when the window puts this text on the local
            // clipboard and setClipboard is called with it, it is not sent back.
            clipboardKnown_ = clipboard->text;
            if (events_.clipboard) {
                events_.clipboard(clipboard->text);
            }
        }
    } else if (auto available = std::get_if<Control::MicrophoneAvailable>(&message.message)) {
        microphoneAvailable_ = available->available;
        if (!microphoneAvailable_) {
            // The host has dropped its end already (or never had one): nothing to tell it.
            microphoneWanted_ = false;
            microphone_.reset();
        } else if (microphoneWanted_) {
            // The user may have asked for the microphone before the host offered to take it; the
            // wish was kept and is met here.
            startMicrophone();
        }
        if (events_.microphoneAvailable) {
            events_.microphoneAvailable(microphoneAvailable_);
        }
    } else if (auto end = std::get_if<Control::End>(&message.message)) {
        // The local variable hides the method's name, hence the explicit this.
        this->end(end->message);
    } else {
        files_->receive(message);
    }
}

void WindowSession::video(const Bytes& payload) {
    // Counted before decoding, so the bit rate includes payloads that yield no picture.
    videoBytes_ += payload.size();
    try {
        if (!decoder_.decode(payload)) {
            return;
        }
    } catch (const std::exception&) {
        end("O computador enviou um vídeo que este visualizador não consegue mostrar.");
        return;
    }
    ++frames_;
    pictured_ = true;
    // Scaled to the area the slot gives at this moment, so a resized window takes effect from the
    // next decoded picture.
    auto picture = scaler_.scale(*decoder_.picture(), slot_->area());
    // The event fires only when the slot was empty. While the window has yet to take a picture,
    // further ones raise no more events, so a slow window does not collect a backlog of them.
    if (!picture.isNull() && slot_->put(std::move(picture)) && events_.picture) {
        events_.picture();
    }
}

void WindowSession::send(Control::Message message) {
    asio::post(io_, [weak = weak_from_this(), message = std::move(message)]() mutable {
        if (auto self = weak.lock()) {
            self->sendNow(std::move(message));
        }
    });
}

// For callers already on the I/O context; other threads go through send. After the end it does
// nothing, so callers need not check ended_ themselves.
void WindowSession::sendNow(Control::Message message) {
    if (ended_) {
        return;
    }
    auto text = Control{std::move(message)}.encode();
    wire_->send(Packet::control, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void WindowSession::setViewport(int width, int height) {
    asio::post(io_, [weak = weak_from_this(), width, height] {
        auto self = weak.lock();
        // An empty size is ignored and the previous one kept, which also keeps the height that
        // sendViewport divides by above zero.
        if (!self || width <= 0 || height <= 0) {
            return;
        }
        self->viewport_ = {width, height};
        // During a pause the size is only stored; the timer's handler sends the latest one.
        if (self->viewportSupported_ && !self->viewportPaused_) {
            self->sendViewport();
        }
    });
}

void WindowSession::sendViewport() {
    if (!viewport_ || viewport_ == viewportSent_) {
        return;
    }
    // A shape the display has already needs no fitting, and would only make the host start its capture
    // again (losing the input sent meanwhile).
    if (!viewportSent_ && display_.height > 0 &&
        std::abs(double(viewport_->first) / viewport_->second / (double(display_.width) / display_.height) -
                 1) <= 0.01) {
        return;
    }
    viewportSent_ = viewport_;
    sendNow(Control::Viewport{viewport_->first, viewport_->second});
    // A shape that keeps changing (a window being resized) goes out again only after a pause.
    viewportPaused_ = true;
    // With sizes arriving at 0, 100 and 200 ms, the first goes out at once, the third when the
    // timer fires at 250 ms, and the second not at all. The handler's call returns early if
    // nothing changed, which ends the chain of pauses.
    viewportTimer_.expires_after(viewportPause);
    viewportTimer_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        auto self = weak.lock();
        // Cancelling the timer in end arrives here as an error.
        if (!self || error) {
            return;
        }
        self->viewportPaused_ = false;
        self->sendViewport();
    });
}

void WindowSession::setClipboard(std::string text) {
    asio::post(io_, [weak = weak_from_this(), text = std::move(text)]() mutable {
        auto self = weak.lock();
        // A text over the limit is dropped whole, not cut. One equal to the last text exchanged is
        // skipped, which stops the two clipboards from echoing each other.
        if (!self || text.size() > clipboardLimit || self->clipboardKnown_ == text) {
            return;
        }
        // The copy has to come before the move on the next line, which leaves text unspecified.
        self->clipboardKnown_ = text;
        self->sendNow(Control::Clipboard{std::move(text)});
    });
}

void WindowSession::offerFile(std::filesystem::path file) {
    asio::post(io_, [weak = weak_from_this(), file = std::move(file)] {
        auto self = weak.lock();
        if (!self || self->ended_) {
            return;
        }
        try {
            self->files_->offer(file);
            if (self->events_.files) {
                self->events_.files("Enviando " + file.filename().string() + "…");
            }
        } catch (const std::exception& error) {
            // A file that cannot be offered is reported as a message, and the session goes on.
            if (self->events_.files) {
                self->events_.files(error.what());
            }
        }
    });
}

// Answers the offer reported through fileOffered; like refusing and cancelling, it only moves the
// call onto the I/O context.
void WindowSession::acceptFile(std::filesystem::path folder) {
    asio::post(io_, [weak = weak_from_this(), folder = std::move(folder)] {
        if (auto self = weak.lock()) {
            self->files_->accept(folder);
        }
    });
}

void WindowSession::refuseFile() {
    asio::post(io_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->files_->refuse();
        }
    });
}

void WindowSession::cancelFile() {
    asio::post(io_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->files_->cancel();
        }
    });
}

void WindowSession::setMicrophone(bool on) {
    asio::post(io_, [weak = weak_from_this(), on] {
        auto self = weak.lock();
        if (!self || self->ended_ || self->microphoneWanted_ == on) {
            return;
        }
        // The wish is stored even while the host offers no microphone, and control acts on it when
        // one becomes available.
        self->microphoneWanted_ = on;
        if (!on) {
            self->stopMicrophone();
        } else if (self->microphoneAvailable_) {
            self->startMicrophone();
        }
    });
}

void WindowSession::startMicrophone() {
    if (microphone_) {
        return;
    }
    std::weak_ptr<WindowSession> weak = weak_from_this();
    // Tells whether a callback belongs to the recording in progress. If recording 1 is stopped and
    // 2 started, a late payload from 1 carries token 1, which no longer matches, and is dropped;
    // with no recording at all, the null pointer rejects it.
    auto current = [token = ++microphoneToken_](WindowSession& self) {
        return self.microphone_ && self.microphoneToken_ == token;
    };
    auto samples = [weak, io = io_, current](Bytes payload) {
        asio::post(io, [weak, current, payload = std::move(payload)] {
            if (auto self = weak.lock(); self && current(*self) && !self->ended_) {
                self->wire_->send(Packet::microphone, payload);
            }
        });
    };
    auto failed = [weak, io = io_, current](std::string reason) {
        // Posting matters here beyond the thread change: stopMicrophone destroys the capture,
        // which must not happen inside the capture's own callback.
        asio::post(io, [weak, current, reason = std::move(reason)] {
            if (auto self = weak.lock(); self && current(*self)) {
                self->microphoneWanted_ = false;
                self->stopMicrophone();
                if (self->events_.microphoneFailed) {
                    self->events_.microphoneFailed(reason);
                }
            }
        });
    };
    try {
        microphone_ = std::make_unique<MicrophoneCapture>(samples, failed);
    } catch (const std::exception& error) {
        // Clearing the wish keeps the next availability message from retrying a microphone that
        // failed to open.
        microphoneWanted_ = false;
        if (events_.microphoneFailed) {
            events_.microphoneFailed(error.what());
        }
        return;
    }
    // Announced only once the capture exists. Its payloads are posted to this same thread, so they
    // go out after this message.
    sendNow(Control::Microphone{true});
}

void WindowSession::stopMicrophone() {
    // The host is told only if a recording was running, so each false follows an earlier true.
    if (microphone_) {
        microphone_.reset();
        sendNow(Control::Microphone{false});
    }
}

void WindowSession::stop() {
    asio::post(io_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->end("Sessão encerrada.");
        }
    });
}

void WindowSession::end(const std::string& reason, bool dropped) {
    if (ended_) {
        return;
    }
    // Set before the teardown, so that an end reported by the cancelled wire, or a call to end
    // from the event, returns at the check above.
    ended_ = true;
    // Destroyed directly, because the message that stopMicrophone sends would be discarded now.
    microphone_.reset();
    viewportTimer_.cancel();
    wire_->cancel();
    if (events_.ended) {
        events_.ended(reason, dropped);
    }
}

asio::awaitable<void> WindowSession::tick(std::weak_ptr<WindowSession> weak) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto last = Clock::now();
    for (;;) {
        timer.expires_after(tickPeriod);
        co_await timer.async_wait(asio::use_awaitable);
        // The strong reference lasts for one pass and is released before the next wait, so the
        // session can be destroyed between ticks.
        auto self = weak.lock();
        if (!self || self->ended_) {
            co_return;
        }
        auto now = Clock::now();
        // Rates use the measured time, as a timer can fire late: 30 frames over 1.2 seconds give
        // 25 per second, not 30.
        auto seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        Stats stats{self->frames_ / seconds,
                    self->pictured_,
                    8.0 * static_cast<double>(self->videoBytes_) / seconds,
                    8.0 * static_cast<double>(self->receivedBytes_) / seconds,
                    self->roundTrip_,
                    self->audio_.seconds() > 0,
                    self->audio_.dropped()};
        // These three counters cover one period, while pictured_, the round trip and the audio
        // figures carry over from tick to tick.
        self->frames_ = 0;
        self->videoBytes_ = 0;
        self->receivedBytes_ = 0;
        if (self->events_.stats) {
            self->events_.stats(stats);
        }
        // One question is outstanding at a time, so an answer is timed against the right one. If
        // none comes within 10 seconds the question counts as lost and is asked again with a new
        // start time.
        if (!self->clipboardAsked_ || now - *self->clipboardAsked_ > std::chrono::seconds(10)) {
            self->clipboardAsked_ = now;
            self->sendNow(Control::RequestClipboard{});
        }
    }
}

}  // namespace halvex::viewer
