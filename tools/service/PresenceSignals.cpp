// What a host says on its presence socket: token renewals and its guest invitation. No coroutine here, so
// that the fuzz build can instrument it.

#include "app/session/GuestAccess.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

bool inviteShaped(const std::string& code) {
    return code.size() == 12 && code.find_first_not_of(GuestAccess::alphabet) == std::string::npos;
}

}  // namespace

bool ServiceServer::presenceMessage(const std::string& text, const Mac& mac, SignalSocket& socket) {
    auto fields = stringObjectOf(text);
    if (!fields) {
        return false;
    }
    if (fields->contains("access")) {
        return state_.accountOf(fields->at("access")) == mac.account;
    }
    auto event = fields->contains("event") ? fields->at("event") : std::string();
    if (event == "revokeGuest") {
        dropInvitationOf(mac.id);
        if (nodes_) {
            shared_->dropInvitations(mac.id);
        }
        return true;
    }
    if (event != "inviteGuest" || !fields->contains("code")) {
        return false;
    }
    auto code = fields->at("code");
    auto taken = invitations_.find(code);
    bool refused = !inviteShaped(code) || (taken != invitations_.end() && taken->second.mac != mac.id);
    // Another node's host may hold the code.
    if (!refused && nodes_) {
        refused = !shared_->claimInvitation(code, mac.id, nodes_->node(),
                                            std::chrono::system_clock::now() + options_.inviteLifetime);
    }
    if (refused) {
        socket.send(invitationSignal("guestUnavailable", code));
        return true;
    }
    dropInvitationOf(mac.id);
    invitations_[code] = GuestInvitation{mac.id, ++serial_};
    spawn(expireInvitation(code, serial_), "an invitation expiry failed");
    socket.send(invitationSignal("guestReady", code));
    return true;
}

void ServiceServer::dropInvitationOf(const std::string& mac) {
    std::erase_if(invitations_, [&](const auto& entry) { return entry.second.mac == mac; });
}

std::optional<std::string> ServiceServer::invitedMac(const std::string& code) {
    auto invitation = invitations_.find(code);
    if (invitation != invitations_.end()) {
        return invitation->second.mac;
    }
    return nodes_ ? shared_->invitationMac(code, std::chrono::system_clock::now()) : std::nullopt;
}

bool ServiceServer::online(const std::string& mac) {
    return presence_.contains(mac) ||
           (nodes_ && shared_->presenceNode(mac, std::chrono::system_clock::now()).has_value());
}

void ServiceServer::signal(const std::string& mac, const std::string& text) {
    auto host = presence_.find(mac);
    if (host != presence_.end()) {
        host->second->send(text);
    } else if (nodes_) {
        nodes_->send(mac, text);
    }
}

void ServiceServer::heard(const std::string& mac, const std::string& text) {
    auto host = presence_.find(mac);
    if (host == presence_.end()) {
        return;
    }
    if (text.empty()) {
        // The host came back through another node: this socket is a stale one, and no longer its presence.
        host->second->close();
        presence_.erase(host);
        dropInvitationOf(mac);
    } else {
        host->second->send(text);
    }
}

}  // namespace halvex::service
