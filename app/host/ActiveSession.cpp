/*
 * Runs an accepted viewer's session from the acceptance packet to the release of what it holds.
 * Incoming packets enter through `handle`, and control messages go on through `route` to the
 * clipboard, the files, the microphone or the input injector. Alongside, one task watches for the
 * viewer's heartbeats, and viewport changes queue a new capture. The session does not drop itself:
 * it reports failures and endings to the host, which then calls `end`. Once `ending_` is set,
 * incoming packets are ignored and only the final message or its grace period is awaited.
 */
#include "app/host/ActiveSession.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

#include "app/base/JsonError.h"
#include "app/base/Log.h"
#include "app/host/SendControl.h"
#include "app/host/ViewportChange.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

// Counted in bytes and applied in both directions; a longer text is dropped without an answer or
// an error.
constexpr std::size_t clipboardLimit = 8192;
constexpr std::string_view invalidData = "O iPad enviou dados inválidos.";
constexpr std::string_view reconnect = "Tente conectar de novo pelo iPad.";
// More than a viewer sends while a stream starts; beyond it early input is dropped, as it was before.
constexpr std::size_t earlyInputLimit = 256;

// The cases of `Control` that only the host sends, or that only input acts on.
template <typename Case>
constexpr bool forInput =
    std::is_same_v<Case, Control::Pointer> || std::is_same_v<Case, Control::Scroll> ||
    std::is_same_v<Case, Control::Key> || std::is_same_v<Case, Control::Text> ||
    std::is_same_v<Case, Control::ReleaseInput> || std::is_same_v<Case, Control::Display> ||
    std::is_same_v<Case, Control::MicrophoneAvailable> || std::is_same_v<Case, Control::End>;

template <typename Case>
constexpr bool forFiles =
    std::is_same_v<Case, Control::Offer> || std::is_same_v<Case, Control::FileProgress> ||
    std::is_same_v<Case, Control::Result>;

// Depends on a template parameter, so the assertion in `route` fires only if a case really reaches
// that branch; a plain `false` there could break every build.
template <typename>
constexpr bool unrouted = false;

}  // namespace

ActiveSession::ActiveSession(SessionEvents& host, const HostEnvironment& environment,
                             std::shared_ptr<Wire> wire, SessionKind kind)
    : host_(host),
      environment_(environment),
      wire_(std::move(wire)),
      kind_(kind),
      captureRevision_(randomUuid()),
      tasks_(environment.executors.main) {}

std::shared_ptr<ActiveSession> ActiveSession::make(SessionEvents& host, const HostEnvironment& environment,
                                                   std::shared_ptr<Wire> wire, SessionKind kind) {
    // The constructor is private, which rules out `std::make_shared`. The session must still be
    // owned by a shared pointer, because its callbacks rely on `weak_from_this`.
    return std::shared_ptr<ActiveSession>(new ActiveSession(host, environment, std::move(wire), kind));
}

void ActiveSession::start() {
    wire_->send(Packet::accepted, {});
    send(Control{Control::MicrophoneAvailable{host_.microphoneReady()}});
    // Set before the task that reads it is spawned: a time left at the clock's epoch would look
    // like a long silence and could end the session at once.
    lastHeartbeat_ = std::chrono::steady_clock::now();
    tasks_.spawn(beat(), "heartbeat");
    wakeDisplay();
    // Installed before the first capture is queued, since that capture is handed `videoRate_` and
    // may ask for a rescale through it.
    videoRate_->rescaled = rescaleHandler();
    queueCapture();
}

asio::awaitable<void> ActiveSession::beat() {
    auto state = co_await asio::this_coro::cancellation_state;
    asio::steady_timer timer(environment_.executors.io);
    for (;;) {
        timer.expires_after(environment_.timings.heartbeatPeriod);
        co_await timer.async_wait(asio::use_awaitable);
        if (cancelled(state)) {
            co_return;
        }
        // Checked once per period, so the end can come up to a period late: with a period of 5 s
        // and a timeout of 15 s, a silent viewer is dropped after 15 to 20 s.
        if (std::chrono::steady_clock::now() - lastHeartbeat_ > environment_.timings.heartbeatTimeout) {
            char seconds[32];
            // "%g" leaves out trailing zeros, so 15 seconds reads "15" and two and a half reads
            // "2.5".
            std::snprintf(seconds, sizeof seconds, "%g",
                          std::chrono::duration<double>(environment_.timings.heartbeatTimeout).count());
            // Ends this session: nothing of it may be used afterwards.
            host_.ended(wire_, "sem heartbeat do iPad há mais de " + std::string(seconds) + " s");
            co_return;
        }
        wire_->send(Packet::heartbeat, {});
    }
}

void ActiveSession::handle(Packet kind, const Bytes& payload) {
    if (ending_) {
        return;
    }
    switch (kind) {
        case Packet::control: {
            std::optional<Control> control;
            try {
                control = Control::decode(payload);
            } catch (const JsonError&) {
                // Undecodable control data fails the whole session rather than being skipped, as
                // does an unexpected packet kind below.
                failInvalidData();
                return;
            }
            route(*control);
            return;
        }
        case Packet::microphone:
            // Audio may still be on its way after the bridge was closed, so packets without a
            // bridge are ignored instead of failing the session.
            if (microphone_) {
                microphone_->push(payload);
            }
            return;
        case Packet::heartbeat:
            lastHeartbeat_ = std::chrono::steady_clock::now();
            return;
        case Packet::fileChunk:
            if (environment_.files) {
                environment_.files->receiveChunk(payload);
            }
            return;
        default:
            failInvalidData();
            return;
    }
}

// The branch is picked at compile time for each message type. A case added to `Control` without a
// branch here fails to compile instead of being ignored at run time.
void ActiveSession::route(const Control& control) {
    std::visit(
        [this, &control](const auto& message) {
            using Case = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<Case, Control::Viewport>) {
                // A viewport that arrives before the first configuration has chosen a display is
                // dropped, not stored, as is one from a session that is not the owner's.
                if (offersOwnerExtras()) {
                    applyViewport(message);
                }
            } else if constexpr (std::is_same_v<Case, Control::Microphone>) {
                applyMicrophone(message.enabled);
            } else if constexpr (std::is_same_v<Case, Control::Clipboard>) {
                if (message.text.size() <= clipboardLimit) {
                    environment_.clipboard->setString(message.text);
                }
            } else if constexpr (std::is_same_v<Case, Control::RequestClipboard>) {
                // A clipboard without text is answered with an empty string, so the viewer still
                // gets a reply.
                auto text = environment_.clipboard->string().value_or(std::string());
                if (text.size() <= clipboardLimit) {
                    send(Control{Control::Clipboard{std::move(text)}});
                }
            } else if constexpr (std::is_same_v<Case, Control::FilesReady>) {
                if (offersOwnerExtras() && environment_.files) {
                    environment_.files->link(wire_);
                }
            } else if constexpr (forFiles<Case>) {
                if (environment_.files) {
                    environment_.files->receive(control);
                }
            } else if constexpr (forInput<Case>) {
                passToInput(control);
            } else {
                static_assert(unrouted<Case>, "every control case needs a route");
            }
        },
        control.message);
}

// Input goes to the injector if there is one, waits in `earlyInput_` while a stream is starting,
// and is dropped at other times, such as while an old capture is being released.
void ActiveSession::passToInput(const Control& control) {
    if (input_) {
        input_->handle(control);
    } else if (earlyInput_ && earlyInput_->size() < earlyInputLimit) {
        earlyInput_->push_back(control);
    }
}

void ActiveSession::applyViewport(const Control::Viewport& viewport) {
    auto change = ViewportChange::of(viewportAspect_, viewport.width, viewport.height);
    switch (change.kind) {
        case ViewportChange::Kind::none:
            // Returning here spares a capture restart when the viewport changes nothing.
            return;
        case ViewportChange::Kind::clear:
            viewportAspect_.reset();
            break;
        case ViewportChange::Kind::store:
            viewportAspect_ = change.aspect;
            break;
    }
    queueCapture();
}

// Safe to repeat: enabling twice keeps the running bridge, and disabling without one only reports
// the state again. If the bridge cannot start, the viewer is told that the microphone is
// unavailable and the session goes on.
void ActiveSession::applyMicrophone(bool enabled) {
    if (!enabled) {
        microphone_.reset();
    } else if (!microphone_) {
        try {
            microphone_ = environment_.microphone->start();
        } catch (const std::exception&) {
            host_.microphoneChanged(false, true);
            send(Control{Control::MicrophoneAvailable{false}});
            return;
        }
    }
    host_.microphoneChanged(microphone_ != nullptr, false);
}

void ActiveSession::failInvalidData() {
    host_.failed(wire_, std::string(invalidData), true, std::string(reconnect));
}

void ActiveSession::dropMicrophone() {
    microphone_.reset();
    host_.microphoneChanged(false, false);
}

void ActiveSession::send(const Control& control, std::function<void()> complete) {
    sendControl(*wire_, control, std::move(complete));
}

void ActiveSession::beginEnding(const std::string& message) {
    // Set first, so that neither packets arriving from now on nor a queued capture update can act
    // on a session that is closing.
    ending_ = true;
    if (input_) {
        input_->release();
    }
    dropMicrophone();
    // The session finishes when this message has been processed or when `finishLater` runs out,
    // whichever comes first. The callback holds the session weakly, so a late completion finds
    // nothing to end.
    send(Control{Control::End{message}}, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->host_.ended(self->wire_, std::nullopt);
        }
    });
    tasks_.spawn(finishLater(), "finalMessage");
}

asio::awaitable<void> ActiveSession::finishLater() {
    auto state = co_await asio::this_coro::cancellation_state;
    asio::steady_timer timer(environment_.executors.io, environment_.timings.finalMessageGrace);
    co_await timer.async_wait(asio::use_awaitable);
    // A cancelled wait means that the session is already being ended, so the host is not told
    // again.
    if (!cancelled(state)) {
        host_.ended(wire_, std::nullopt);
    }
}

void ActiveSession::end() {
    wire_->cancel();
    host_.released();
    // Zero stands for no assertion held.
    if (displayAssertion_ != 0) {
        environment_.powerAssertions->release(displayAssertion_);
    }
    if (environment_.files) {
        environment_.files->unlink();
    }
    if (input_) {
        input_->release();
    }
    dropMicrophone();
    // The heartbeat, the final message's grace and the capture configuration; a capture failure still on
    // its way finds the session gone.
    tasks_.cancelAll();
    // Restored only after the tasks are cancelled: a configuration still waiting then abandons its
    // work and cannot fit the display again.
    if (displayFit_) {
        displayFit_->restore();
    }
    if (capture_) {
        // Outlives the session: stopping completes after it is gone.
        Task::spawn(
            environment_.executors.main,
            [](std::shared_ptr<SessionCapture> capture) -> asio::awaitable<void> {
                // The capture comes in as a parameter, which the coroutine's frame keeps alive.
                // Held in the lambda's capture list, it would be gone with the temporary lambda
                // once the coroutine suspends.
                co_await capture->stop();
            }(std::move(capture_)),
            "captureStop");
    }
}

}  // namespace halvex
