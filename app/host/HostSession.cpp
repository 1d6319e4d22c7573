#include "app/host/Host.h"

namespace halvex {

void Host::connect(const std::shared_ptr<Wire>& wire, SessionKind kind) {
    // Active before anyone hears of it; started once held, since a configuration that fails at once ends it
    // through `fail`.
    session_ = ActiveSession::make(*this, environment_, wire, kind);
    auto started = session_;
    activeSessionID = randomUuid();
    problem = std::nullopt;
    cancelCandidates();
    microphoneAvailable = environment_.microphone->deviceFound();
    started->start();
}

void Host::handle(Packet kind, const Bytes& payload, const std::shared_ptr<Wire>& wire) {
    if (session_ && session_->wire() == wire) {
        session_->handle(kind, payload);
    }
}

void Host::fail(const std::shared_ptr<Wire>& wire, const std::string& message, bool showError,
                const std::string& recovery) {
    if (!wire || !session_ || wire != session_->wire() || session_->ending()) {
        return;
    }
    problem = showError ? std::optional(message + " " + recovery) : std::nullopt;
    session_->beginEnding(message);
}

void Host::finish(std::shared_ptr<Wire> wire) {
    if (!wire || !session_ || wire != session_->wire()) {
        return;
    }
    // No longer active before anything of it is released; dropped once it has ended.
    auto ended = std::move(session_);
    ended->end();
}

void Host::microphoneChanged(bool active, bool lost) {
    if (lost) {
        microphoneAvailable = false;
    }
    microphoneActive = active;
}

void Host::ended(const std::shared_ptr<Wire>& wire, std::optional<std::string> reason) {
    if (reason) {
        endReason = std::move(reason);
    }
    finish(wire);
}

void Host::endTunnel() {
    pendingAuthorization.reset();
    tunnelTask_.cancel();
    tunnelTask_ = Task();
    retiringTunnel_.cancel();
    retiringTunnel_ = Task();
    // The tunnel's task closes the socket as it ends.
    tunnelSocket_.reset();
}

}  // namespace halvex
