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
        return true;
    }
    if (event != "inviteGuest" || !fields->contains("code")) {
        return false;
    }
    auto code = fields->at("code");
    auto taken = invitations_.find(code);
    if (!inviteShaped(code) || (taken != invitations_.end() && taken->second.mac != mac.id)) {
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

}  // namespace halvex::service
