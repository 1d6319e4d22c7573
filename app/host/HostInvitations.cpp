/*
 * Creates and revokes the guest invitation and keeps the default password that new invitations
 * take. An invitation is published locally first and then sent over the presence socket; the
 * service's answer arrives later as a signal. When the default password changes, the keychain is
 * written before the members, so a failed write leaves the old password in use.
 */
#include <boost/json/value.hpp>

#include "app/host/Host.h"
#include "app/session/GuestAccess.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr std::size_t codeLength = 12;
constexpr std::size_t passwordLength = 16;

}  // namespace

asio::awaitable<void> Host::inviteGuest() {
    // One invitation at a time, and none during a session or without a presence connection to send
    // it on.
    if (!*relayOnline || session_ || guestInvite->has_value() || !presence_) {
        co_return;
    }
    auto weak = weak_from_this();
    auto socket = presence_;
    bool failed = false;
    try {
        auto code = GuestAccess::random(codeLength);
        auto password = defaultPassword_ ? *defaultPassword_ : GuestAccess::random(passwordLength);
        // Published before the send, so an answer that comes back quickly already finds the code
        // to match.
        guestInvite = Invitation{code, password, std::nullopt, 0};
        inviteMessage = std::string("Preparando convite…");
        auto command = RelaySignal::inviteCommand(code);
        co_await socket->send(std::move(command));
    } catch (const boost::system::system_error& error) {
        failed = error.code() != asio::error::operation_aborted;
    } catch (const std::exception&) {
        failed = true;
    }
    auto self = weak.lock();
    // After a reconnect presence_ is another socket, and the invitation then held is not this
    // call's to clear.
    if (failed && self && self->presence_ == socket) {
        self->guestInvite = std::nullopt;
        self->inviteMessage = std::string("O serviço não confirmou o compartilhamento.");
    }
}

void Host::revokeGuest() {
    guestInvite = std::nullopt;
    inviteMessage = std::string();
    // Ends just a guest's connection; one of another kind goes on.
    if (pendingAuthorization && pendingAuthorization->kind == SessionKind::guest) {
        if (session_) {
            finish(session_->wire());
        }
        endTunnel();
    }
    if (presence_) {
        Task::spawn(
            environment_.executors.main,
            [](std::shared_ptr<RelaySocket> socket) -> asio::awaitable<void> {
                try {
                    auto command = RelaySignal::inviteCommand(std::nullopt);
                    co_await socket->send(std::move(command));
                } catch (...) {
                    // The service forgets the invitation with the presence connection anyway.
                }
            }(presence_),
            "revocation");
    }
}

void Host::setDefaultPassword(const std::string& text) {
    if (!accountID_) {
        return;
    }
    auto key = Invitation::defaultPasswordKey(*accountID_);
    try {
        // Empty text returns to random passwords of length 16 for later invitations; one already
        // made keeps its own copy.
        if (text.empty()) {
            environment_.removeKeychain(key);
            defaultPassword_.reset();
            hasDefaultPassword = false;
            inviteMessage = std::string("Os novos convites usarão senhas aleatórias.");
            return;
        }
        if (!GuestAccess::validPassword(text)) {
            inviteMessage = std::string("Use ao menos 8 caracteres e uma senha de até 64 bytes.");
            return;
        }
        environment_.writeKeychain(key, boost::json::value(text));
        defaultPassword_ = text;
        hasDefaultPassword = true;
        inviteMessage = std::string("Senha padrão salva.");
    } catch (const std::exception& error) {
        inviteMessage = std::string(error.what());
    }
}

}  // namespace halvex
