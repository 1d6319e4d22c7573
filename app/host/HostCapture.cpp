/*
 * Turns requests for a new capture into one running stream for the session's wire. A request sets
 * a flag and starts a task if none runs; the task stops the old capture, finds a display, fits its
 * mode to the viewer, sends the viewer the size, starts the new stream and then makes the input
 * injector. It holds the host and the wire weakly and checks both again after its waits, since the
 * session may end during them. Errors fail the session with a hint for the user, except
 * cancellation, which stays silent.
 */
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

#include "app/base/Log.h"
#include "app/host/Host.h"
#include "app/session/RemoteError.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr int displayRounds = 8;
// Rounds in which a preferred display that is online but not listed yet is waited for.
constexpr int wakingRounds = 2;
constexpr std::string_view noDisplay = "Nenhum monitor está disponível para compartilhar neste Mac.";
constexpr std::string_view checkDisplay = "Confira o monitor selecionado e tente conectar de novo.";
constexpr std::string_view checkPermissions = "Confira as permissões de tela e tente conectar de novo.";
constexpr std::string_view streamStopped = "A captura da tela foi interrompida.";

// Rethrows to look at the type: just a system_error with operation_aborted counts, so other system
// errors still reach the user.
bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(streamStopped);
    }
}

// The pointer points into `listed` and is null when the ID is absent; copy the display before the
// list goes.
const ShareableDisplay* find(const std::vector<ShareableDisplay>& listed, std::uint32_t id) {
    auto found =
        std::find_if(listed.begin(), listed.end(), [id](const auto& d) { return d.displayID == id; });
    return found == listed.end() ? nullptr : &*found;
}

bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

void Host::wakeDisplayForSession() {
    int code = environment_.displayWake->declareUserActivity();
    sessionDisplayAssertion_ = environment_.powerAssertions->create(
        PowerAssertions::Kind::preventUserIdleDisplaySleep, "Halvex Remote compartilhando a tela");
    Log::info(LogCategory::display, "Pedido para acordar o monitor. Código " + std::to_string(code) + ".");
}

void Host::queueCapture(const std::shared_ptr<Wire>& wire) {
    // Set even while a task runs: that task reads the flag after its current round and configures
    // once more, so several requests during one round cost a single extra round.
    captureNeedsUpdate_ = true;
    if (captureTask_.running()) {
        return;
    }
    captureTask_ = Task::spawn(environment_.executors.main, runCaptures(weak_from_this(), wire), "capture");
}

asio::awaitable<void> Host::runCaptures(std::weak_ptr<Host> weak, std::weak_ptr<Wire> wire) {
    auto state = co_await asio::this_coro::cancellation_state;
    for (;;) {
        auto self = currentFor(weak, wire, state);
        if (!self || !self->captureNeedsUpdate_) {
            break;
        }
        // Cleared before the work, not after it, so a request made during configureCapture is not
        // lost.
        self->captureNeedsUpdate_ = false;
        self.reset();
        co_await configureCapture(weak, wire);
    }
    auto self = weak.lock();
    auto served = wire.lock();
    // The slot is emptied just when this wire is still the active one; otherwise captureTask_ may
    // already belong to a later session.
    if (self && served && served == self->active_) {
        self->captureTask_ = Task();
    }
}

// Gives a strong host while this wire's session is the active one and not ending, else null.
// Callers drop that reference before a wait, so a suspended task does not keep the host alive, and
// ask again afterwards.
std::shared_ptr<Host> Host::currentFor(const std::weak_ptr<Host>& weak, const std::weak_ptr<Wire>& wire,
                                       const asio::cancellation_state& state) {
    auto self = weak.lock();
    auto served = wire.lock();
    if (cancelled(state) || !self || !served || served != self->active_ || self->ending_) {
        return nullptr;
    }
    return self;
}

void Host::failConfiguration(const std::weak_ptr<Host>& weak, const std::weak_ptr<Wire>& wire,
                             std::exception_ptr error, std::string_view recovery) {
    auto self = weak.lock();
    auto failed = wire.lock();
    if (self && failed && !isCancellation(error)) {
        self->fail(failed, describe(error), true, std::string(recovery));
    }
}

// The handler runs off the main executor, so it carries a copy of that executor and touches the
// host just inside the posted call. If capture A was made with one revision and a newer
// configuration has set another, A's late error is dropped.
std::function<void(std::exception_ptr)> Host::captureFailureHandler(const std::shared_ptr<Wire>& wire,
                                                                    Uuid revision) {
    return [weak = weak_from_this(), weakWire = std::weak_ptr<Wire>(wire), revision,
            main = environment_.executors.main](std::exception_ptr error) {
        asio::post(main, [weak, weakWire, revision, error] {
            auto self = weak.lock();
            // A capture replaced since it was made no longer speaks for the session.
            if (self && self->captureRevision_ == revision) {
                failConfiguration(weak, weakWire, error, checkPermissions);
            }
        });
    };
}

asio::awaitable<void> Host::configureCapture(std::weak_ptr<Host> weak, std::weak_ptr<Wire> wire) {
    // A live view of the task's cancellation: once cancelled, every further wait would throw.
    auto state = co_await asio::this_coro::cancellation_state;
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // Set before the old capture is stopped, so an error it reports while stopping no longer
    // matches and cannot fail the session.
    auto revision = randomUuid();
    self->captureRevision_ = revision;
    if (self->input_) {
        self->input_->release();
        self->input_.reset();
    }
    if (auto previous = std::move(self->capture_)) {
        self.reset();
        co_await previous->stop();
    }
    self = currentFor(weak, wire, state);
    if (!self) {
        co_return;
    }
    auto preferred = self->captureDisplayID_.value_or(*self->displayID);
    self.reset();
    ShareableDisplay display;
    try {
        display = co_await shareableDisplay(weak, preferred, true);
    } catch (...) {
        failConfiguration(weak, wire, std::current_exception(), checkDisplay);
        co_return;
    }
    self = currentFor(weak, wire, state);
    if (!self) {
        co_return;
    }

    auto id = display.displayID;
    // A move from display 1 to display 2 restores the mode of 1 before its DisplayFit is replaced.
    // With the same display the existing fit is kept and applied again below.
    if (self->captureDisplayID_ != id) {
        if (self->displayFit_) {
            self->displayFit_->restore();
        }
        self->displayFit_ = self->allowsDisplayFit_
                                ? std::make_unique<DisplayFit>(id, self->environment_.displayModes)
                                : nullptr;
        self->captureDisplayID_ = id;
        self->displayID = id;
    }
    auto& modes = *self->environment_.displayModes;
    // Compared with the bounds after the fit: a change means `display` describes the old size. The
    // second lookup takes no fallback, as the fit was applied to this very display.
    auto before = modes.bounds(id);
    std::optional<bool> fitted;
    if (self->displayFit_) {
        fitted = self->displayFit_->apply(self->viewportAspect_);
    }
    if (modes.bounds(id) != before) {
        // The mode was switched: the capture must see the display's new size.
        self.reset();
        try {
            display = co_await shareableDisplay(weak, id, false);
        } catch (...) {
            failConfiguration(weak, wire, std::current_exception(), checkDisplay);
            co_return;
        }
        self = currentFor(weak, wire, state);
        if (!self) {
            co_return;
        }
    }

    auto served = wire.lock();
    std::shared_ptr<SessionCapture> capture;
    try {
        capture =
            self->environment_.makeCapture(display, wire, self->captureFailureHandler(served, revision));
    } catch (...) {
        failConfiguration(weak, wire, std::current_exception(), checkDisplay);
        co_return;
    }
    bool fits = self->displayFit_ != nullptr;
    auto size = capture->dimensions();
    Control::Display message{size.width, size.height, fits, fitted, std::nullopt};
    if (fits) {
        message.files = true;
    }
    // Sent before start(), so the size is on its way before the stream runs.
    self->sendControl(served, Control{message});
    self.reset();
    served.reset();
    try {
        co_await capture->start();
    } catch (...) {
        failConfiguration(weak, wire, std::current_exception(), checkDisplay);
        co_return;
    }
    self = currentFor(weak, wire, state);
    if (!self) {
        // The session ended while the stream started: this capture must not outlive it.
        co_await asio::this_coro::reset_cancellation_state();
        // The reset above lets this wait run: in a cancelled task it would throw at once and leave
        // the started stream without a stop.
        co_await capture->stop();
        co_return;
    }
    self->capture_ = std::move(capture);
    try {
        // Made last, once the stream runs, from the display as looked up after any mode switch, so
        // the injector gets its present bounds.
        self->input_ = self->environment_.makeInput(display.frame);
    } catch (...) {
        failConfiguration(weak, wire, std::current_exception(), checkDisplay);
        co_return;
    }
    Log::info(LogCategory::display, "Captura iniciada no monitor " + std::to_string(id) + ".");
}

asio::awaitable<ShareableDisplay> Host::shareableDisplay(std::weak_ptr<Host> weak, std::uint32_t preferred,
                                                         bool fallback) {
    // Rounds 0 and 1 hold out for a preferred display that is online but unlisted; from round 2,
    // or at once if it is offline, the main display or else the first listed one is taken. Without
    // `fallback`, or with an empty list, the search goes on to round 7 and then throws.
    for (int round = 0;; ++round) {
        auto state = co_await asio::this_coro::cancellation_state;
        auto self = weak.lock();
        if (!self || cancelled(state)) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        auto displays = self->environment_.displays;
        auto modes = self->environment_.displayModes;
        // Made while the host is at hand for its executor. It counts from here, so the time the
        // listing takes is part of the pause.
        asio::steady_timer pause(self->environment_.executors.io,
                                 self->environment_.timings.displayRetryPause);
        self.reset();
        auto listed = co_await displays->shareable();
        if (auto found = find(listed, preferred)) {
            co_return *found;
        }
        if (fallback && (round >= wakingRounds || !modes->isOnline(preferred))) {
            auto main = find(listed, displays->mainDisplayID());
            if (main || !listed.empty()) {
                co_return main ? *main : listed.front();
            }
        }
        if (round == displayRounds - 1) {
            throw RemoteError::unavailable(std::string(noDisplay));
        }
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace halvex
