// What a host says on its presence socket: token renewals and its guest invitation; and the signals for
// the presence sockets, wherever they are.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/Log.h"
#include "app/session/GuestAccess.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

// How long a session request waits for the node holding the host to take its signal.
constexpr auto acknowledgementLimit = std::chrono::milliseconds(2000);

// The length is tested first, so an empty code fails, although `find_first_not_of` would find
// nothing wrong with it.
bool inviteShaped(const std::string& code) {
    return code.size() == 12 && code.find_first_not_of(GuestAccess::alphabet) == std::string::npos;
}

}  // namespace

// False means the text was not a known message or its renewal did not hold. A refused invitation
// still gives true, since the host has its answer in `guestUnavailable`.
asio::awaitable<bool> ServiceServer::presenceMessage(const std::string& text, const Mac& mac,
                                                     SignalSocket& socket, TokenSockets::Held& held) {
    auto fields = stringObjectOf(text);
    if (!fields) {
        co_return false;
    }
    // A renewal takes precedence: an `event` in the same message is ignored.
    if (fields->contains("access")) {
        if (!co_await renewalHolds(fields->at("access"), mac.account)) {
            co_return false;
        }
        held.renew(digestHex(fields->at("access")));
        co_await noteSeen(mac.id);
        co_return true;
    }
    auto event = fields->contains("event") ? fields->at("event") : std::string();
    if (event == "revokeGuest") {
        dropInvitationOf(mac.id);
        if (nodes_) {
            co_await shared_->callFor(mac.id, [&] { shared_->dropInvitations(mac.id); });
        }
        co_return true;
    }
    if (event != "inviteGuest" || !fields->contains("code")) {
        co_return false;
    }
    auto code = fields->at("code");
    auto taken = invitations_.find(code);
    // A host sending its own current code again is not refused. `taken` is read only here, before
    // the first suspension, because another coroutine may change the map during one.
    bool refused = !inviteShaped(code) || (taken != invitations_.end() && taken->second.mac != mac.id);
    // Another node's host may hold the code.
    if (!refused && nodes_) {
        const auto& node = nodes_->node();
        // Wall-clock time, since other nodes compare it with their own clocks; `addInvitation`
        // times the local copy by the steady clock.
        auto expires = std::chrono::system_clock::now() + options_.inviteLifetime;
        refused = !co_await shared_->callFor(
            mac.id, [&] { return shared_->claimInvitation(code, mac.id, node, expires); });
    }
    if (refused) {
        socket.send(invitationSignal("guestUnavailable", code));
        co_return true;
    }
    // Recorded here only once the database has accepted the claim, so a refusal leaves the host's
    // earlier local invitation in place.
    addInvitation(code, mac.id);
    socket.send(invitationSignal("guestReady", code));
    co_return true;
}

// Keeps one invitation per host, with `invitations_` and `expiries_` changed together. The code
// must not belong to another host: overwriting that entry would leave its old pair behind in
// `expiries_`.
void ServiceServer::addInvitation(const std::string& code, const std::string& mac) {
    dropInvitationOf(mac);
    auto expires = std::chrono::steady_clock::now() + options_.inviteLifetime;
    invitations_[code] = GuestInvitation{mac, expires};
    expiries_.emplace(expires, code);
    // Wakes `expireInvitations` only when the new expiry is the earliest. With a lifetime of 60 s,
    // a code added at 0 s sets the timer for 60 s; one added at 10 s expires at 70 s and leaves it
    // alone.
    if (expiries_.begin()->second == code) {
        expiryTimer_.cancel();
    }
}

// The timer is not touched: if it was set for a pair removed here, it fires, finds nothing due and
// is set again.
void ServiceServer::dropInvitationOf(const std::string& mac) {
    std::erase_if(invitations_, [&](const auto& entry) {
        if (entry.second.mac != mac) {
            return false;
        }
        expiries_.erase({entry.second.expires, entry.first});
        return true;
    });
}

asio::awaitable<void> ServiceServer::expireInvitations() {
    for (;;) {
        expiryTimer_.expires_at(expiries_.empty() ? asio::steady_timer::time_point::max()
                                                  : expiries_.begin()->first);
        // A cancel from `addInvitation` arrives as an error value instead of an exception, and the
        // loop simply goes on to set the timer afresh.
        co_await expiryTimer_.async_wait(asio::as_tuple(asio::use_awaitable));
        auto now = std::chrono::steady_clock::now();
        // The first pair is looked up again on each pass, as the set may change while the body is
        // suspended.
        while (!expiries_.empty() && expiries_.begin()->first <= now) {
            auto code = expiries_.begin()->second;
            expiries_.erase(expiries_.begin());
            auto found = invitations_.find(code);
            // Copied before the erase destroys the entry. `found` is used unchecked, relying on
            // every pair in `expiries_` having its entry in `invitations_`.
            auto mac = found->second.mac;
            invitations_.erase(found);
            // A failure costs only this code's notice: its local entry is already gone, nothing is
            // retried, and the loop carries on with the next.
            try {
                if (nodes_) {
                    co_await shared_->callFor(mac, [&] { shared_->dropInvitation(code, mac); });
                }
                auto expired = invitationSignal("guestExpired", code);
                co_await signal(mac, expired);
            } catch (const std::exception& error) {
                Log::error(LogCategory::general,
                           std::string("an invitation's expiry was not told: ") + error.what());
            }
        }
    }
}

// Local entries are returned without looking at their expiry, as `expireInvitations` removes them;
// the database is given the time to judge by.
asio::awaitable<std::optional<std::string>> ServiceServer::invitedMac(const std::string& code) {
    auto invitation = invitations_.find(code);
    if (invitation != invitations_.end()) {
        co_return invitation->second.mac;
    }
    if (!nodes_) {
        co_return std::nullopt;
    }
    auto now = std::chrono::system_clock::now();
    co_return co_await shared_->call([&] { return shared_->invitationMac(code, now); });
}

asio::awaitable<bool> ServiceServer::online(const std::string& mac) {
    if (presence_.contains(mac) || !nodes_) {
        co_return presence_.contains(mac);
    }
    co_return co_await shared_->callFor(mac, [&] { return shared_->presenceNode(mac).has_value(); });
}

// Nothing reports a host that is offline everywhere: the result of `keepSignal` is dropped. Use
// `deliver` where the outcome matters.
asio::awaitable<void> ServiceServer::signal(const std::string& mac, const std::string& text) {
    auto host = presence_.find(mac);
    if (host != presence_.end()) {
        host->second->send(text);
    } else if (nodes_) {
        auto expires = std::chrono::system_clock::now() + joinWindow;
        co_await shared_->callFor(mac, [&] { shared_->keepSignal(mac, text, expires); });
    }
}

asio::awaitable<ServiceServer::Delivery> ServiceServer::deliver(const std::string& mac,
                                                                const std::string& text) {
    auto host = presence_.find(mac);
    if (host != presence_.end()) {
        // Delivered here means handed to the local socket, without waiting for the host to react.
        host->second->send(text);
        co_return Delivery::delivered;
    }
    if (!nodes_) {
        co_return Delivery::offline;
    }
    const auto& node = nodes_->node();
    // The number is reserved before the signal is stored, because the holder may answer before
    // `callFor` has returned.
    auto ack = nodes_->expect();
    auto expires = std::chrono::system_clock::now() + joinWindow;
    bool kept = false;
    try {
        kept = co_await shared_->callFor(mac,
                                         [&] { return shared_->keepSignal(mac, text, expires, node, ack); });
    } catch (...) {
        nodes_->forget(ack);
        throw;
    }
    // No member node holds the host, so no answer can come and the number is given up at once.
    if (!kept) {
        nodes_->forget(ack);
        co_return Delivery::offline;
    }
    auto answered = co_await nodes_->acknowledged(ack, acknowledgementLimit);
    if (answered) {
        co_return *answered ? Delivery::delivered : Delivery::offline;
    }
    // The holder is silent: dead, or too slow to be relied on. A signal it has not taken yet never reaches
    // it.
    co_await shared_->call([&] { shared_->withdrawSignal(node, ack); });
    // Not `offline`, because the outcome is unknown: the node may have taken the signal just
    // before the withdrawal, whose result is ignored.
    co_return Delivery::busy;
}

// The receiving end of a kept signal. True means the host's socket was here, also when an empty
// text has just ended it.
bool ServiceServer::heard(const std::string& mac, const std::string& text) {
    auto host = presence_.find(mac);
    if (host == presence_.end()) {
        return false;
    }
    if (text.empty()) {
        moved(mac);
    } else {
        host->second->send(text);
    }
    return true;
}

asio::awaitable<void> ServiceServer::endPresence(const std::string& mac) {
    auto host = presence_.find(mac);
    if (host != presence_.end()) {
        // Only closes: unlike `moved`, this leaves the entry in `presence_` and the host's
        // invitation alone.
        host->second->close();
        co_return;
    }
    // An empty signal tells the node holding it that the socket is no longer the host's presence.
    co_await signal(mac, "");
}

void ServiceServer::moved(const std::string& mac) {
    auto host = presence_.find(mac);
    if (host == presence_.end()) {
        return;
    }
    // The host came back through another node: this socket is a stale one, and no longer its presence.
    host->second->close();
    // With the entry gone, later signals for the host go through the database to its new node.
    // Only the local invitation is dropped next; the shared rows stay, as the host may have
    // claimed one there.
    presence_.erase(host);
    dropInvitationOf(mac);
}

}  // namespace halvex::service
