#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/JsonError.h"
#include "app/base/Log.h"
#include "app/host/Host.h"
#include "app/host/ViewportChange.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr std::size_t clipboardLimit = 8192;
constexpr std::string_view invalidData = "O iPad enviou dados inválidos.";
constexpr std::string_view reconnect = "Tente conectar de novo pelo iPad.";

}  // namespace

void Host::connect(const std::shared_ptr<Wire>& wire, bool fitAllowed) {
    active_ = wire;
    activeSessionID = randomUuid();
    problem = std::nullopt;
    cancelCandidates();
    microphoneAvailable = environment_.microphone->deviceFound();
    wire->send(Packet::accepted, {});
    sendControl(wire, Control{Control::MicrophoneAvailable{*microphoneAvailable}});
    lastHeartbeat_ = std::chrono::steady_clock::now();
    heartbeat_ = Task::spawn(environment_.executors.main, beat(weak_from_this(), wire), "heartbeat");
    allowsDisplayFit_ = fitAllowed;
    wakeDisplayForSession();
    queueCapture(wire);
}

asio::awaitable<void> Host::beat(std::weak_ptr<Host> weak, std::weak_ptr<Wire> wire) {
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    asio::steady_timer timer(self->environment_.executors.io);
    auto period = self->environment_.timings.heartbeatPeriod;
    auto timeout = self->environment_.timings.heartbeatTimeout;
    self.reset();
    for (;;) {
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        self = weak.lock();
        auto beating = wire.lock();
        if (!self || !beating || beating != self->active_) {
            co_return;
        }
        if (std::chrono::steady_clock::now() - self->lastHeartbeat_ > timeout) {
            self->finish(beating);
            co_return;
        }
        beating->send(Packet::heartbeat, {});
        self.reset();
    }
}

void Host::handle(Packet kind, const Bytes& payload, const std::shared_ptr<Wire>& wire) {
    if (ending_) {
        return;
    }
    switch (kind) {
        case Packet::control: {
            std::optional<Control> control;
            try {
                control = Control::decode(payload);
            } catch (const JsonError&) {
                failInvalidData(wire);
                return;
            }
            route(*control, wire);
            return;
        }
        case Packet::microphone:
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
            failInvalidData(wire);
            return;
    }
}

void Host::route(const Control& control, const std::shared_ptr<Wire>& wire) {
    const auto& message = control.message;
    if (auto viewport = std::get_if<Control::Viewport>(&message)) {
        if (displayFit_) {
            applyViewport(*viewport, wire);
        }
    } else if (auto microphone = std::get_if<Control::Microphone>(&message)) {
        applyMicrophone(microphone->enabled, wire);
    } else if (auto clipboard = std::get_if<Control::Clipboard>(&message)) {
        if (clipboard->text.size() <= clipboardLimit) {
            environment_.pasteboard->setString(clipboard->text);
        }
    } else if (std::holds_alternative<Control::RequestClipboard>(message)) {
        auto text = environment_.pasteboard->string().value_or(std::string());
        if (text.size() <= clipboardLimit) {
            sendControl(wire, Control{Control::Clipboard{std::move(text)}});
        }
    } else if (std::holds_alternative<Control::FilesReady>(message)) {
        if (displayFit_ && environment_.files) {
            environment_.files->link(wire);
        }
    } else if (std::holds_alternative<Control::Offer>(message) ||
               std::holds_alternative<Control::FileProgress>(message) ||
               std::holds_alternative<Control::Result>(message)) {
        if (environment_.files) {
            environment_.files->receive(control);
        }
    } else if (input_) {
        input_->handle(control);
    }
}

void Host::applyViewport(const Control::Viewport& viewport, const std::shared_ptr<Wire>& wire) {
    auto change = ViewportChange::of(viewportAspect_, viewport.width, viewport.height);
    switch (change.kind) {
        case ViewportChange::Kind::none:
            return;
        case ViewportChange::Kind::clear:
            viewportAspect_.reset();
            break;
        case ViewportChange::Kind::store:
            viewportAspect_ = change.aspect;
            break;
    }
    queueCapture(wire);
}

void Host::applyMicrophone(bool enabled, const std::shared_ptr<Wire>& wire) {
    if (!enabled) {
        microphone_.reset();
    } else if (!microphone_) {
        try {
            microphone_ = environment_.microphone->start();
        } catch (const std::exception&) {
            microphoneAvailable = false;
            sendControl(wire, Control{Control::MicrophoneAvailable{false}});
        }
    }
    microphoneActive = microphone_ != nullptr;
}

void Host::failInvalidData(const std::shared_ptr<Wire>& wire) {
    fail(wire, std::string(invalidData), true, std::string(reconnect));
}

void Host::dropMicrophone() {
    microphone_.reset();
    microphoneActive = false;
}

void Host::sendControl(const std::shared_ptr<Wire>& wire, Control control, std::function<void()> complete) {
    std::string encoded;
    try {
        encoded = control.encode();
    } catch (const std::exception& error) {
        Log::error(LogCategory::general, std::string("Mensagem de controle não codificada: ") + error.what());
        return;
    }
    wire->send(Packet::control, asBytes(encoded), std::move(complete));
}

void Host::fail(const std::shared_ptr<Wire>& wire, const std::string& message, bool showError,
                const std::string& recovery) {
    if (!wire || wire != active_ || ending_) {
        return;
    }
    ending_ = true;
    problem = showError ? std::optional(message + " " + recovery) : std::nullopt;
    if (input_) {
        input_->release();
    }
    dropMicrophone();
    std::weak_ptr<Wire> weakWire = wire;
    sendControl(wire, Control{Control::End{message}}, [weak = weak_from_this(), weakWire] {
        auto self = weak.lock();
        auto ended = weakWire.lock();
        if (self && ended) {
            self->finish(ended);
        }
    });
    Task::spawn(environment_.executors.main, finishLater(weak_from_this(), weakWire), "finalMessage");
}

asio::awaitable<void> Host::finishLater(std::weak_ptr<Host> weak, std::weak_ptr<Wire> wire) {
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    asio::steady_timer timer(self->environment_.executors.io, self->environment_.timings.finalMessageGrace);
    self.reset();
    co_await timer.async_wait(asio::use_awaitable);
    self = weak.lock();
    auto ended = wire.lock();
    if (self && ended) {
        self->finish(ended);
    }
}

void Host::finish(std::shared_ptr<Wire> wire) {
    if (!wire || wire != active_) {
        return;
    }
    active_.reset();
    ending_ = false;
    wire->cancel();
    activeSessionID = std::nullopt;
    for (auto* assertion : {&displayActivityAssertion_, &sessionDisplayAssertion_}) {
        if (*assertion != 0) {
            environment_.powerAssertions->release(*assertion);
            *assertion = 0;
        }
    }
    if (environment_.files) {
        environment_.files->unlink();
    }
    if (input_) {
        input_->release();
        input_.reset();
    }
    dropMicrophone();
    heartbeat_.cancel();
    heartbeat_ = Task();
    captureRevision_ = randomUuid();
    captureNeedsUpdate_ = false;
    captureTask_.cancel();
    captureTask_ = Task();
    captureDisplayID_.reset();
    allowsDisplayFit_ = false;
    viewportAspect_.reset();
    if (displayFit_) {
        displayFit_->restore();
        displayFit_.reset();
    }
    if (auto capture = std::move(capture_)) {
        Task::spawn(environment_.executors.main, stopCapture(std::move(capture)), "captureStop");
    }
}

asio::awaitable<void> Host::stopCapture(std::shared_ptr<SessionCapture> capture) {
    co_await capture->stop();
}

void Host::endTunnel() {
    pendingAuthorization.reset();
    tunnelTask_.cancel();
    tunnelTask_ = Task();
}

}  // namespace halvex
