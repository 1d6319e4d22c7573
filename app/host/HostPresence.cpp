/*
 * Keeps this computer reachable through the service and starts a tunnel when a viewer asks to
 * connect. keepPresence loops: holdPresence gets a token and opens the presence WebSocket, and
 * monitorPresence reads signals until the connection ends; after a failure, what depended on the
 * connection is dropped and a pause comes before the next try. handleSignal sorts signals into
 * invitation news and connect requests, which become an Authorization and then a tunnel task. An
 * unexpected signal throws, which closes the connection. The presence tasks hold the host weakly
 * across their long waits, so it can go away meanwhile.
 */
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "app/account/HalvexAuthError.h"
#include "app/base/Base64.h"
#include "app/base/FailureReason.h"
#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/base/Uuid.h"
#include "app/host/ActiveSession.h"
#include "app/host/Host.h"
#include "app/host/SessionKind.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr std::size_t nameLimit = 100;
constexpr std::size_t proofSize = 32;
// Thirty minutes, counted from the service's guestReady signal, not from the making of the code.
constexpr auto invitationLifetime = std::chrono::seconds(1800);
constexpr std::string_view takenOverText = "Outro dispositivo assumiu a sessão.";

// Why the presence connection failed: the cause for the log (with the system's words) and the reason for
// the window.
std::pair<std::string, std::string> presenceFailureOf(const std::exception_ptr& failed) {
    try {
        std::rethrow_exception(failed);
    } catch (const std::exception& error) {
        return {failureCause(error), failureReason(error)};
    } catch (...) {
        return {"erro desconhecido", "erro desconhecido"};
    }
}

// The first `limit` user-perceived characters of `text`.
std::string prefixCharacters(const std::string& text, std::size_t limit) {
    // ICU reports boundaries of a UTF-8 text as byte offsets, so `end` can cut the string
    // directly. With limit 1, an "e" followed by a combining acute accent and an "x" gives the
    // boundaries 0 and 3, and both code points are kept. A text shorter than the limit stops at
    // UBRK_DONE and stays whole; if ICU cannot open, the limit counts bytes instead.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status), ubrk_close);
    if (U_FAILURE(status)) {
        return text.substr(0, limit);
    }
    ubrk_setUText(breaks.get(), utext.get(), &status);
    std::int32_t end = ubrk_first(breaks.get());
    for (std::size_t count = 0; count < limit && end != UBRK_DONE && U_SUCCESS(status); ++count) {
        auto next = ubrk_next(breaks.get());
        if (next == UBRK_DONE) {
            break;
        }
        end = next;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

// Two digits for each byte, zero-padded: 0x0a gives "0a". The third char of `pair` holds the
// terminating null.
std::string lowerHex(ByteView bytes) {
    std::string text;
    for (auto byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

}  // namespace

// Keeps the presence connection up while available. Uses `this` only before its first suspension: the
// task holds the host weakly.
asio::awaitable<void> Host::keepPresence(std::shared_ptr<HostAccount> account, Uuid macID,
                                         std::uint16_t port) {
    auto weak = weak_from_this();
    auto io = environment_.executors.io;
    auto retry = environment_.timings.presenceRetry;
    auto name = environment_.computerName ? environment_.computerName() : std::nullopt;
    std::string shownName = name && !name->empty() ? prefixCharacters(*name, nameLimit) : "Mac";
    // Why the presence connection failed last; a new cause is logged, a repeated one is not.
    std::string cause;
    for (;;) {
        auto self = weak.lock();
        if (!self || !*self->listening || cancelled(co_await asio::this_coro::cancellation_state)) {
            co_return;
        }
        self.reset();
        std::exception_ptr failed;
        // Filled by holdPresence as soon as it has a token and declared outside the try, so the
        // handler can hand back the refused one; it is still empty when getting the token itself
        // failed.
        std::string token;
        try {
            if (!co_await holdPresence(weak, account, macID, shownName, port, token)) {
                co_return;
            }
            // An end without an error reconnects at once, without the pause; the checks at the top
            // stop the loop if the host is gone or the task cancelled.
            continue;
        } catch (const HalvexAuthError&) {
            // The service refused the token or its renewal; one that is known goes back for a new one.
            if (!token.empty()) {
                account->refused(token);
            }
            failed = std::current_exception();
        } catch (...) {
            failed = std::current_exception();
        }
        self = weak.lock();
        if (!self || !*self->listening || cancelled(co_await asio::this_coro::cancellation_state) ||
            !self->presenceFailed(failed, *account, cause)) {
            co_return;
        }
        self.reset();
        asio::steady_timer pause(io, retry);
        boost::system::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// Runs one connection from token to end. False means there is nothing to retry: the host is gone,
// the task cancelled or the pairing missing. A connection that fails throws instead, with `token`
// already set if one was had.
asio::awaitable<bool> Host::holdPresence(std::weak_ptr<Host> weak, std::shared_ptr<HostAccount> account,
                                         Uuid macID, std::string shownName, std::uint16_t port,
                                         std::string& token) {
    token = co_await account->access();
    auto self = weak.lock();
    if (!self || cancelled(co_await asio::this_coro::cancellation_state) || !self->pairing_) {
        co_return false;
    }
    auto request =
        account->socket("v1/presence/" + uuidLowerText(macID), token,
                        {{"name", shownName}, {"fingerprint", lowerHex(self->pairing_->fingerprint)}});
    auto socket = RelaySocket::make(self->environment_.executors.io, std::move(request));
    self->presence_ = socket;
    socket->resume();
    self.reset();
    co_await monitorPresence(weak, socket, account, port);
    co_return true;
}

// Returns whether keepPresence should try again. `cause` lives there across rounds, so the
// failures A, A, B write two log lines. A signed-out account ends the loop, as a retry would need
// its token.
bool Host::presenceFailed(std::exception_ptr failed, HostAccount& account, std::string& cause) {
    if (auto now = presenceFailureOf(failed).first; now != cause) {
        cause = now;
        Log::info(LogCategory::general, "Sem conexão de presença com o serviço: " + cause + ".");
    }
    dropPresence();
    if (!account.accountID()) {
        signedOut(account);
        return false;
    }
    presenceFailure = presenceFailureOf(failed).second;
    problem = std::string(noInternetText);
    return true;
}

// An invitation, a tunnel and a session all hang on the presence connection, so they go with it.
void Host::dropPresence() {
    relayOnline = false;
    guestInvite = std::nullopt;
    inviteMessage = std::string();
    endTunnel();
    if (session_) {
        finish(session_->wire());
    }
}

asio::awaitable<void> Host::monitorPresence(std::weak_ptr<Host> weak, std::shared_ptr<RelaySocket> socket,
                                            std::shared_ptr<HostAccount> account, std::uint16_t port) {
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    auto timings = self->environment_.timings;
    // Runs beside the reading loop on the same socket. If the renewal fails, it closes the socket
    // that the loop reads, rather than leave it open with access it could not renew.
    auto renewal = Task::spawn(
        self->environment_.executors.main,
        [](std::shared_ptr<RelaySocket> socket, std::shared_ptr<HostAccount> account,
           std::chrono::steady_clock::duration period) -> asio::awaitable<void> {
            try {
                TokenSource access = [account] { return account->access(); };
                auto renewing = RelaySignal::renew(*socket, std::move(access), period);
                co_await std::move(renewing);
            } catch (...) {
                socket->close();
            }
        }(socket, account, timings.relayRenewal),
        "presence renewal");
    self.reset();
    std::exception_ptr failure;
    try {
        // The first signal must be "online" and has a time limit; the later ones have none, as a
        // quiet connection is normal.
        auto first = co_await RelaySignal::receive(*socket, timings.relaySignalTimeout);
        if (first.event != "online") {
            throw RemoteError::invalidPacket();
        }
        self = weak.lock();
        if (self) {
            self->relayOnline = true;
            self->presenceFailure = std::string();
            self->problem = std::nullopt;
        }
        self.reset();
        for (;;) {
            if (cancelled(co_await asio::this_coro::cancellation_state)) {
                break;
            }
            auto signal = co_await RelaySignal::receive(*socket, std::nullopt);
            self = weak.lock();
            if (!self) {
                break;
            }
            self->handleSignal(signal, account, port);
            self.reset();
        }
    } catch (...) {
        // Kept and thrown again at the end, so that stopping the renewal, closing the socket and
        // clearing presence_ happen after an error too.
        failure = std::current_exception();
    }
    renewal.cancel();
    socket->close();
    self = weak.lock();
    // A newer connection may have taken the place; its socket must stay.
    if (self && self->presence_ == socket) {
        self->presence_.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Host::handleSignal(const RelaySignal& signal, const std::shared_ptr<HostAccount>& account,
                        std::uint16_t port) {
    if (followInvitation(signal)) {
        return;
    }
    if (signal.event != "connect") {
        throw RemoteError::invalidPacket();
    }
    auto kind = sessionKindNamed(signal.kind.value_or("legacy"));
    if (!signal.session || !pairing_ || !kind) {
        throw RemoteError::invalidPacket();
    }
    auto authorization = authorizationOf(signal, *kind);
    if (kind == SessionKind::guest) {
        const auto& invitation = *guestInvite;
        // A guest request for a code that is gone, not ready or replaced is ignored without
        // throwing, so the presence connection stays up.
        if (!invitation || !invitation->ready() || signal.invite != invitation->code) {
            return;
        }
    }
    if (session_ && !session_->ending()) {
        // The viewer that loses the session is told why before its tunnel closes, so the new tunnel waits
        // for the old one to end.
        Log::info(LogCategory::general, std::string("Outro dispositivo assumiu a sessão: ") +
                                            std::string(sessionKindText(*kind)) + ", sessão " +
                                            uuidText(authorization.session) + ".");
        fail(session_->wire(), std::string(takenOverText), false, "");
        pendingAuthorization.reset();
        retiringTunnel_ = std::move(tunnelTask_);
        tunnelTask_ = tasks_.spawn(serveAfterTheEnd(authorization, account, port), "tunnel");
        return;
    }
    // No live session here, though an ending one or an unfinished tunnel may remain; endTunnel
    // comes before the new tunnel takes the slot.
    endTunnel();
    tunnelTask_ = tasks_.spawn(serve(authorization, account, port), "tunnel");
}

// True when the signal was about an invitation, even an outdated one, so that handleSignal stops
// there. Two absent codes compare equal, which is why guestReady still checks that an invitation
// exists.
bool Host::followInvitation(const RelaySignal& signal) {
    bool ours =
        signal.invite == (guestInvite->has_value() ? std::optional((*guestInvite)->code) : std::nullopt);
    if (signal.event == "guestReady") {
        if (ours) {
            if (auto invitation = *guestInvite) {
                invitation->expiresAt = std::chrono::system_clock::now() + invitationLifetime;
                guestInvite = invitation;
            }
            inviteMessage = std::string();
        }
        return true;
    }
    if (signal.event == "guestUnavailable" || signal.event == "guestExpired") {
        if (ours) {
            guestInvite = std::nullopt;
            inviteMessage =
                std::string(signal.event == "guestExpired" ? "O convite expirou." : "Gere outro convite.");
        }
        return true;
    }
    return false;
}

// Needs signal.session and pairing_ to be set, which handleSignal checks first. The legacy kind
// takes the pairing's secret as its proof; the other kinds must bring one of exactly 32 bytes once
// decoded, or the signal is rejected.
Authorization Host::authorizationOf(const RelaySignal& signal, SessionKind kind) const {
    Authorization authorization;
    authorization.session = *signal.session;
    authorization.kind = kind;
    authorization.invite = signal.invite;
    if (kind == SessionKind::legacy) {
        authorization.proof = pairing_->secret;
        return authorization;
    }
    auto proof = signal.proof ? Base64::decode(*signal.proof) : std::nullopt;
    if (!proof || proof->size() != proofSize) {
        throw RemoteError::invalidPacket();
    }
    authorization.proof = std::move(*proof);
    return authorization;
}

asio::awaitable<void> Host::serveAfterTheEnd(Authorization authorization,
                                             std::shared_ptr<HostAccount> account, std::uint16_t port) {
    auto state = co_await asio::this_coro::cancellation_state;
    // The old session ends within its final message's grace and takes its tunnel with it; a tunnel that
    // lingers is closed after a few times that.
    const auto limit = std::chrono::steady_clock::now() + 4 * environment_.timings.finalMessageGrace;
    // Looks every 20 ms: with a grace of 500 ms the wait is at most about 2 s.
    while (retiringTunnel_.running() && std::chrono::steady_clock::now() < limit) {
        asio::steady_timer pause(environment_.executors.io, std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::use_awaitable);
        if (cancelled(state)) {
            co_return;
        }
    }
    // Either the old tunnel is over or the time is up, and just the second case leaves something
    // to cancel; the new tunnel is served after that.
    retiringTunnel_.cancel();
    retiringTunnel_ = Task();
    co_await serve(std::move(authorization), std::move(account), port);
}

}  // namespace halvex
