#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/Log.h"
#include "app/host/CandidateDecision.h"
#include "app/host/Host.h"
#include "app/host/SendControl.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr std::size_t candidateLimit = 4;
constexpr int revokingFailures = 5;
// Refusals of connections that are not the tunnel's closer together than this are one burst, logged once.
constexpr auto strangerQuiet = std::chrono::seconds(10);

}  // namespace

void Host::addTunnelPort(std::uint16_t port, std::shared_ptr<LinkMonitor> link) {
    tunnelPorts_.insert(port);
    if (link) {
        tunnelLinks_[port] = std::move(link);
    }
}

void Host::removeTunnelPort(std::uint16_t port) {
    tunnelPorts_.erase(port);
    tunnelLinks_.erase(port);
}

void Host::receive(Wire::Stream connection) {
    // Dropping the stream closes its socket: that is how a connection is refused here. Only the relay tunnel
    // may connect, so another program's connection neither takes a candidate's place nor is authenticated.
    boost::system::error_code error;
    auto peer = connection.lowest_layer().remote_endpoint(error);
    if (error || !tunnelPorts_.contains(peer.port())) {
        auto now = std::chrono::steady_clock::now();
        if (!lastStrangerRefusal_ || now - *lastStrangerRefusal_ > strangerQuiet) {
            Log::error(LogCategory::general, "Conexões locais recusadas: não vieram do túnel do serviço.");
        }
        lastStrangerRefusal_ = now;
        return;
    }
    if (session_ || candidates_.size() >= candidateLimit || !pendingAuthorization) {
        return;
    }
    auto expected = *pendingAuthorization;
    auto wire = Wire::make(std::move(connection), Wire::Side::server, environment_.executors.main);
    if (auto link = tunnelLinks_.find(peer.port()); link != tunnelLinks_.end()) {
        wire->setLink(link->second);
    }
    std::weak_ptr<Wire> weakWire = wire;
    auto weak = weak_from_this();
    wire->onEnd = [weak, weakWire](std::exception_ptr) {
        auto self = weak.lock();
        auto ended = weakWire.lock();
        if (self && ended) {
            self->removeCandidate(ended.get());
            self->finish(ended);
        }
    };
    wire->onPacket = [weak, weakWire, expected](Packet kind, Bytes payload) {
        auto self = weak.lock();
        auto from = weakWire.lock();
        if (!self || !from) {
            return;
        }
        if (self->session_) {
            if (from == self->session_->wire()) {
                self->handle(kind, payload, from);
            } else {
                from->cancel();
            }
            return;
        }
        self->routeCandidatePacket(from, expected, kind, payload);
    };
    candidates_[wire.get()] = Candidate{
        wire, tasks_.spawn(expireCandidate(weakWire, environment_.timings.candidateLimit), "candidate")};
    wire->start();
}

void Host::routeCandidatePacket(const std::shared_ptr<Wire>& wire, const Authorization& expected, Packet kind,
                                const Bytes& payload) {
    // A candidate is checked against the session it arrived for; a newer request replaces it.
    if (pendingAuthorization && pendingAuthorization->session == expected.session) {
        authenticate(kind, payload, wire, expected);
    } else {
        wire->cancel();
    }
}

asio::awaitable<void> Host::expireCandidate(std::weak_ptr<Wire> wire,
                                            std::chrono::steady_clock::duration limit) {
    auto state = co_await asio::this_coro::cancellation_state;
    asio::steady_timer timer(environment_.executors.io, limit);
    co_await timer.async_wait(asio::use_awaitable);
    auto expired = wire.lock();
    if (cancelled(state) || !expired) {
        co_return;
    }
    auto found = candidates_.find(expired.get());
    if (found != candidates_.end() && found->second.wire == expired) {
        candidates_.erase(found);
        expired->cancel();
    }
}

void Host::authenticate(Packet kind, const Bytes& payload, const std::shared_ptr<Wire>& wire,
                        const Authorization& authorization) {
    switch (decideCandidate(authorization, kind, payload, *guestInvite)) {
        case CandidateDecision::refuse:
            wire->cancel();
            return;
        case CandidateDecision::accept:
            removeCandidate(wire.get());
            connect(wire, authorization.kind);
            return;
        case CandidateDecision::wrongPassword:
            rejectGuestPassword(wire);
            return;
    }
}

void Host::rejectGuestPassword(const std::shared_ptr<Wire>& wire) {
    auto invitation = **guestInvite;
    invitation.failures += 1;
    bool revoking = invitation.failures >= revokingFailures;
    guestInvite = invitation;
    std::string message =
        revoking ? "Convite revogado após cinco tentativas." : "A senha do convite está incorreta.";
    // The candidate stays until its connection ends, so its slot is held while the answer goes out.
    sendControl(
        *wire, Control{Control::End{message}},
        [weak = weak_from_this(), weakWire = std::weak_ptr<Wire>(wire), revoking, code = invitation.code] {
            if (auto answered = weakWire.lock()) {
                answered->cancel();
            }
            // Only the invitation that was guessed at is revoked, not one made since.
            auto self = weak.lock();
            if (self && revoking && self->guestInvite->has_value() && (*self->guestInvite)->code == code) {
                // No one else is let in, but the tunnel is left to end with this connection: cut now, it
                // would drop the answer before it reaches the guest.
                self->pendingAuthorization.reset();
                self->revokeGuest();
            }
        });
}

void Host::removeCandidate(const Wire* wire) {
    auto found = candidates_.find(wire);
    if (found == candidates_.end()) {
        return;
    }
    found->second.timeout.cancel();
    candidates_.erase(found);
}

void Host::cancelCandidates() {
    auto remaining = std::move(candidates_);
    candidates_.clear();
    for (auto& [key, candidate] : remaining) {
        candidate.timeout.cancel();
        candidate.wire->cancel();
    }
}

}  // namespace halvex
