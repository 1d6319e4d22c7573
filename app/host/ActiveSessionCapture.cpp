/*
 * Builds and rebuilds the session's screen capture, one configuration at a time. A request only
 * sets a flag, and a single task works through it: release the old capture, choose and fit a
 * display, announce its size to the viewer, start the stream, then create the input injector for
 * that display. Every wait may see the session end, so the steps check for cancellation and
 * `ending_` after it and abandon quietly. Genuine failures go to the host, and a fresh revision
 * keeps a replaced capture from reporting on behalf of its successor.
 */
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <utility>

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/host/ActiveSession.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

// Eight listings with seven pauses between them, as the last round throws instead of waiting.
constexpr int displayRounds = 8;
// Rounds in which a preferred display that is online but not listed yet is waited for.
constexpr int wakingRounds = 2;
constexpr std::string_view noDisplay = "Nenhum monitor está disponível para compartilhar neste Mac.";
constexpr std::string_view checkDisplay = "Confira o monitor selecionado e tente conectar de novo.";
constexpr std::string_view checkPermissions = "Confira as permissões de tela e tente conectar de novo.";
constexpr std::string_view streamStopped = "A captura da tela foi interrompida.";

// An exception pointer can only be inspected by rethrowing it. `error` must not be null, because
// rethrowing a null pointer is undefined.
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

// The result points into `listed`, so it is valid only while that vector lives unchanged.
const ShareableDisplay* find(const std::vector<ShareableDisplay>& listed, std::uint32_t id) {
    auto found =
        std::find_if(listed.begin(), listed.end(), [id](const auto& d) { return d.displayID == id; });
    return found == listed.end() ? nullptr : &*found;
}

// Thrown by a step whose session ended or began ending meanwhile: ends the configuration silently.
[[noreturn]] void abandon() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

void ActiveSession::wakeDisplay() {
    int code = environment_.displayWake->declareUserActivity();
    // The activity call asks the display to wake; this assertion keeps it from idling off again
    // and is held until `end` releases it.
    displayAssertion_ = environment_.powerAssertions->create(
        PowerAssertions::Kind::preventUserIdleDisplaySleep, "Halvex Remote compartilhando a tela");
    Log::info(LogCategory::display, "Pedido para acordar o monitor. Código " + std::to_string(code) + ".");
}

void ActiveSession::queueCapture() {
    // Requests made during a configuration merge into one: three viewport changes while a stream
    // starts lead to a single further round, which uses the latest aspect.
    captureNeedsUpdate_ = true;
    if (captureTask_.running()) {
        return;
    }
    captureTask_ = tasks_.spawn(runCaptures(), "capture");
}

asio::awaitable<void> ActiveSession::runCaptures() {
    auto state = co_await asio::this_coro::cancellation_state;
    while (!cancelled(state) && !ending_ && captureNeedsUpdate_) {
        // Cleared before the work starts, so that a request made during it causes another round
        // instead of being lost.
        captureNeedsUpdate_ = false;
        co_await configureCapture();
    }
}

asio::awaitable<void> ActiveSession::configureCapture() {
    // A live view of the task's cancellation: once cancelled, every further wait would throw.
    auto state = co_await asio::this_coro::cancellation_state;
    auto revision = randomUuid();
    // Replaced before the first wait: from here on, a failure reported by the previous capture no
    // longer matches and is ignored.
    captureRevision_ = revision;
    try {
        co_await releaseCapture();
    } catch (...) {
        failConfiguration(state, std::current_exception(), checkDisplay);
        co_return;
    }
    FittedDisplay chosen;
    try {
        chosen = co_await fitDisplay(state);
    } catch (...) {
        failConfiguration(state, std::current_exception(), checkDisplay);
        co_return;
    }
    std::shared_ptr<SessionCapture> capture;
    try {
        capture = co_await startCapture(chosen, revision);
    } catch (...) {
        failConfiguration(state, std::current_exception(), checkDisplay);
        co_return;
    }
    if (cancelled(state) || ending_) {
        // The session ended while the stream started: this capture must not outlive it.
        co_await asio::this_coro::reset_cancellation_state();
        // Possible only after the reset above; with the cancellation still in force this wait
        // would throw and the stream would be left running.
        co_await capture->stop();
        co_return;
    }
    // Stored before the injector is made, so that `end` finds the capture and stops it if that
    // step fails.
    capture_ = std::move(capture);
    try {
        input_ = environment_.makeInput(chosen.display.frame);
    } catch (...) {
        failConfiguration(state, std::current_exception(), checkDisplay);
        co_return;
    }
    // The buffer is emptied and replayed without a wait in between, so the early input reaches the
    // injector before any that arrives later.
    for (const auto& early : std::exchange(earlyInput_, std::nullopt).value_or(std::vector<Control>())) {
        input_->handle(early);
    }
    Log::info(LogCategory::display,
              "Captura iniciada no monitor " + std::to_string(chosen.display.displayID) + ".");
}

asio::awaitable<void> ActiveSession::releaseCapture() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (input_) {
        // Lets go of held input before the injector is destroyed, or keys and buttons could stay
        // pressed while the capture is replaced.
        input_->release();
        input_.reset();
    }
    earlyInput_.reset();
    // Moved out before the wait, so that an `end` running meanwhile finds `capture_` empty and
    // does not stop the same capture twice.
    if (auto previous = std::move(capture_)) {
        co_await previous->stop();
    }
    if (cancelled(state) || ending_) {
        abandon();
    }
}

asio::awaitable<ActiveSession::FittedDisplay> ActiveSession::fitDisplay(
    const asio::cancellation_state& state) {
    // The display already in use wins over the host's current choice, so choosing another one on
    // the Mac does not move a running session.
    auto preferred = captureDisplayID_.value_or(host_.chosenDisplay());
    auto display = co_await shareableDisplay(preferred, true);
    if (cancelled(state) || ending_) {
        abandon();
    }
    auto id = display.displayID;
    // True for the first configuration and when the earlier display was replaced by a fallback.
    // The old display gets its mode back before its fit is discarded, and setting
    // `captureDisplayID_` is what opens the owner's extras.
    if (captureDisplayID_ != id) {
        if (displayFit_) {
            displayFit_->restore();
        }
        displayFit_ = kind_ == SessionKind::owner
                          ? std::make_unique<DisplayFit>(id, environment_.displayModes)
                          : nullptr;
        captureDisplayID_ = id;
        host_.displayChosen(id);
    }
    auto& modes = *environment_.displayModes;
    // Compared after the fit, because applying an aspect may leave the mode as it was; the display
    // is listed again only when its bounds really changed.
    auto before = modes.bounds(id);
    std::optional<bool> fitted;
    if (displayFit_) {
        fitted = displayFit_->apply(viewportAspect_);
    }
    if (modes.bounds(id) != before) {
        // The mode was switched: the capture must see the display's new size.
        display = co_await shareableDisplay(id, false);
        if (cancelled(state) || ending_) {
            abandon();
        }
    }
    co_return FittedDisplay{display, fitted};
}

asio::awaitable<std::shared_ptr<SessionCapture>> ActiveSession::startCapture(const FittedDisplay& chosen,
                                                                             Uuid revision) {
    auto capture =
        environment_.makeCapture(chosen.display, wire_, captureFailureHandler(revision), videoRate_);
    bool extras = offersOwnerExtras();
    auto size = capture->dimensions();
    Control::Display message{size.width, size.height, extras, chosen.fitted, std::nullopt};
    if (extras) {
        message.files = true;
    }
    // Sent before the stream starts, so the viewer knows the picture's size ahead of it. There is
    // no wait between this and opening the buffer, so an immediate answer is kept.
    send(Control{message});
    earlyInput_.emplace();
    co_await capture->start();
    co_return capture;
}

asio::awaitable<ShareableDisplay> ActiveSession::shareableDisplay(std::uint32_t preferred, bool fallback) {
    auto state = co_await asio::this_coro::cancellation_state;
    for (int round = 0;; ++round) {
        if (cancelled(state)) {
            abandon();
        }
        // Started before the listing, so the time that takes counts towards the pause: with a
        // pause of 500 ms and a listing of 200 ms, only 300 ms are waited.
        asio::steady_timer pause(environment_.executors.io, environment_.timings.displayRetryPause);
        auto displays = environment_.displays;
        auto listed = co_await displays->shareable();
        if (cancelled(state)) {
            abandon();
        }
        if (auto found = find(listed, preferred)) {
            co_return *found;
        }
        // A preferred display that is offline is given up in the first round; one that is online
        // but unlisted gets rounds 0 and 1 and is replaced from round 2. The main display comes
        // next, then the first one listed. Without `fallback` only the preferred display will do.
        if (fallback && (round >= wakingRounds || !environment_.displayModes->isOnline(preferred))) {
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

// The state is checked as well as the error, because a step may fail with an unrelated error after
// its session was cancelled.
void ActiveSession::failConfiguration(const asio::cancellation_state& state, std::exception_ptr error,
                                      std::string_view recovery) {
    if (!cancelled(state) && !isCancellation(error)) {
        host_.failed(wire_, describe(error), true, std::string(recovery));
    }
}

std::function<void(std::exception_ptr)> ActiveSession::captureFailureHandler(Uuid revision) {
    // The handler itself touches no member; it posts to the main executor, where session state
    // belongs, and holds the session weakly so that a capture cannot keep it alive.
    return [weak = weak_from_this(), revision, main = environment_.executors.main](std::exception_ptr error) {
        asio::post(main, [weak, revision, error] {
            auto self = weak.lock();
            // A capture replaced since it was made no longer speaks for the session.
            if (self && self->captureRevision_ == revision && !isCancellation(error)) {
                self->host_.failed(self->wire_, describe(error), true, std::string(checkPermissions));
            }
        });
    };
}

std::function<void()> ActiveSession::rescaleHandler() {
    return [weak = weak_from_this(), main = environment_.executors.main] {
        asio::post(main, [weak] {
            auto self = weak.lock();
            // An ending session keeps its current capture until `end`, so a rescale is ignored
            // then.
            if (self && !self->ending_) {
                self->queueCapture();
            }
        });
    };
}

}  // namespace halvex
