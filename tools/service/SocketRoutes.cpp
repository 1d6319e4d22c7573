#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>

#include <iostream>

#include "app/base/Json.h"
#include "app/base/Log.h"
#include "app/base/SocketOptions.h"
#include "app/base/Uuid.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t maximumMessage = 65536;

bool fingerprintShaped(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The identifier after `prefix` in `path`, in lower case, when it is a UUID.
std::optional<std::string> idAfter(const std::string& path, std::string_view prefix) {
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    auto id = parseUuid(std::string_view(path).substr(prefix.size()));
    return id ? std::optional(uuidLowerText(*id)) : std::nullopt;
}

}  // namespace

asio::awaitable<bool> ServiceServer::renewalHolds(std::string access, std::int64_t account) {
    try {
        co_return co_await state_.accountOf(access) == account;
    } catch (const std::exception& error) {
        // The socket was let in with a token of that account; an outage of the database does not end it.
        Log::error(LogCategory::general, std::string("a token renewal is taken unchecked: ") + error.what());
    }
    co_return true;
}

asio::awaitable<void> ServiceServer::noteSeen(std::string mac) {
    try {
        co_await state_.seen(mac);
    } catch (const std::exception& error) {
        // Only when it was last seen is lost; the next presence or renewal writes it.
        Log::error(LogCategory::general,
                   std::string("a computer's last presence is not kept: ") + error.what());
    }
}

asio::awaitable<void> ServiceServer::endLapsedSockets() {
    auto digests = tokenSockets_.digests();
    if (digests.empty()) {
        co_return;
    }
    auto lapsed = co_await state_.lapsedAccess(std::move(digests));
    tokenSockets_.end(lapsed);
}

asio::awaitable<void> ServiceServer::upgrade(ServiceStream stream, Request request, asio::ip::address client,
                                             ConnectionLimits::Place place) {
    auto fault = storeFault();
    if (draining_ || !databaseReady_ || (fault && fault->lasting)) {
        // Come back in a moment, through another node if this one is stopping.
        auto refused = errorResponse(503, "unavailable");
        refused.set(http::field::retry_after, "2");
        refused.keep_alive(false);
        refused.prepare_payload();
        co_await http::async_write(stream, refused, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    auto target = targetOf(request);
    std::string path = target ? std::string(target->path()) : std::string();
    auto account = co_await bearer(request);
    auto presenceId = idAfter(path, "/halvex-remote/v1/presence/");
    auto hostSession = idAfter(path, "/halvex-remote/v1/session/");
    auto tabletSession = idAfter(path, "/halvex-remote/v1/join/");
    auto session = hostSession ? hostSession : tabletSession;
    auto found = sessions_.end();
    if (session && !presenceId) {
        found = co_await sessionOf(*session);
    }
    std::optional<Response> refusal;
    Mac mac;
    if (presenceId) {
        refusal = co_await refusePresence(request, *presenceId, client, mac);
    } else if (!session) {
        refusal = errorResponse(404, "not_found");
    } else if (found == sessions_.end()) {
        refusal = errorResponse(404, "unknown_session");
    } else if ((hostSession || found->second.kind != "guest") && !account) {
        // A guest's tablet has no account: the unguessable session identifier it was given is its pass.
        refusal = errorResponse(401, "invalid_token");
    } else if ((hostSession || found->second.kind != "guest") && *account != found->second.account) {
        refusal = errorResponse(403, "forbidden");
    } else if (found->second.started || (hostSession ? found->second.host : found->second.tablet)) {
        refusal = errorResponse(409, "already_joined");
    }
    if (refusal) {
        logRefusal(request, refusal->result_int(), client);
        refusal->keep_alive(false);
        refusal->prepare_payload();
        co_await http::async_write(stream, *refusal, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    auto socket = std::make_shared<WebSocket>(std::move(stream));
    socket->read_message_max(maximumMessage);
    socket->write_buffer_bytes(webSocketWriteBufferBytes);
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // Bounds the closing handshake too: a peer that never answers a close frame is cut off soon.
    timeouts.handshake_timeout = std::chrono::seconds(2);
    socket->set_option(timeouts);
    auto [error] = co_await socket->async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (error) {
        co_return;
    }
    auto digest = bearerDigest(request);
    // The handshake is over: what this frame keeps while the socket lives should be small.
    request = {};
    if (presenceId) {
        auto signals = std::make_shared<SignalSocket>(std::move(*socket));
        socket.reset();
        auto held = tokenSockets_.hold(digest, [weak = std::weak_ptr(signals)] {
            if (auto open = weak.lock()) {
                open->close();
            }
        });
        co_await presence(signals, mac, *held);
    } else {
        // A guest's tablet holds no token, so nothing ends it but its host's end.
        auto held = digest.empty() ? nullptr : tokenSockets_.hold(digest, [weak = std::weak_ptr(socket)] {
            if (auto open = weak.lock()) {
                beast::get_lowest_layer(*open).close();
            }
        });
        co_await joinSession(socket, *session, hostSession.has_value(), std::move(place), std::move(held));
    }
}

asio::awaitable<std::optional<Response>> ServiceServer::refusePresence(const Request& request,
                                                                       const std::string& id,
                                                                       const asio::ip::address& client,
                                                                       Mac& registered) {
    auto account = co_await bearer(request);
    if (!account) {
        co_return errorResponse(401, "invalid_token");
    }
    auto query = queryOf(*targetOf(request));
    auto name = query["name"];
    auto fingerprint = query["fingerprint"];
    if (name.empty() || name.size() > 400 || !fingerprintShaped(fingerprint)) {
        co_return errorResponse(400, "invalid_request");
    }
    registered = Mac{id, *account, name, fingerprint, std::nullopt};
    switch (co_await state_.registerMac(registered, options_.maxComputers)) {
        case Registration::registered:
            co_return std::nullopt;
        case Registration::ownedElsewhere:
            co_return errorResponse(403, "mac_owned_elsewhere");
        case Registration::tooManyComputers:
            co_return errorResponse(403, "too_many_computers");
        case Registration::fingerprintChanged:
            break;
    }
    // The first key holds: another one under this identifier is an impostor, or a computer whose keys were
    // reset, which its owner removes first.
    Log::error(LogCategory::general, "refused a presence for computer " + id + " of account " +
                                         std::to_string(*account) + " with another key than its own, from " +
                                         client.to_string());
    co_return errorResponse(409, "fingerprint_changed");
}

asio::awaitable<void> ServiceServer::presence(std::shared_ptr<SignalSocket> socket, Mac mac,
                                              TokenSockets::Held& held) {
    auto previous = presence_.find(mac.id);
    if (previous != presence_.end()) {
        previous->second->close();
    }
    // Counted here before the database hears of it: the presence rows are written and deleted in the order
    // the sockets come and go on this node, so an old socket ending late never deletes the new one's row.
    presence_[mac.id] = socket;
    if (nodes_) {
        const auto& node = nodes_->node();
        // A socket this host left open on another node is closed there.
        auto expires = std::chrono::system_clock::now() + joinWindow;
        try {
            co_await shared_->callFor(mac.id, [&] { shared_->holdPresence(mac.id, node, expires); });
        } catch (...) {
            // A database that fails leaves no socket counted here.
            auto current = presence_.find(mac.id);
            if (current != presence_.end() && current->second == socket) {
                presence_.erase(current);
            }
            throw;
        }
    }
    socket->send(json::serialize(boost::json::object{{"event", "online"}}));
    // Built before the co_await: GCC 12 destroys a temporary with a destructor inside it twice.
    auto running = socket->run([this, mac, raw = socket.get(), &held](const std::string& text) {
        return presenceMessage(text, mac, *raw, held);
    });
    co_await std::move(running);
    auto current = presence_.find(mac.id);
    if (current != presence_.end() && current->second == socket) {
        presence_.erase(current);
        dropInvitationOf(mac.id);
        if (nodes_) {
            const auto& node = nodes_->node();
            try {
                co_await shared_->callFor(mac.id, [&] {
                    shared_->releasePresence(mac.id, node);
                    shared_->dropInvitations(mac.id, node);
                });
            } catch (const std::exception& error) {
                // Rows the node no longer holds go when it writes its presence again.
                Log::error(LogCategory::general, error.what());
            }
        }
        co_await noteSeen(mac.id);
    }
}

asio::awaitable<void> ServiceServer::joinSession(std::shared_ptr<WebSocket> socket, std::string id, bool host,
                                                 ConnectionLimits::Place place,
                                                 std::shared_ptr<TokenSockets::Held> held) {
    auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        co_return;
    }
    auto& session = found->second;
    (host ? session.host : session.tablet) = socket;
    (host ? session.hostToken : session.tabletToken) = std::move(held);
    if (!session.host || !session.tablet) {
        // The other side arrives later and runs the relay; until then the socket is kept by the session.
        session.waiting = std::move(place);
        co_return;
    }
    session.started = true;
    auto running = session;
    auto mac = session.mac, kind = session.kind;
    auto began = std::chrono::steady_clock::now();
    auto bytes = co_await relay(std::move(running));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Once ended, the identifier lets nobody in: a guest's may be written too.
    Log::info(LogCategory::general, "session " + id + " of host " + mac + " (" + kind + ") ended after " +
                                        std::to_string(static_cast<long>(seconds)) + " s, " +
                                        std::to_string(bytes) + " bytes relayed");
    sessions_.erase(id);
}

asio::awaitable<std::uint64_t> ServiceServer::relay(RelaySession session) {
    auto& host = *session.host;
    auto& tablet = *session.tablet;
    host.text(true);
    std::string ready = R"({"event":"ready"})";
    auto [error, size] = co_await host.async_write(asio::buffer(ready), asio::as_tuple(asio::use_awaitable));
    std::uint64_t bytes = 0;
    if (error) {
        co_await goAway(tablet);
        co_return bytes;
    }
    co_await (forward(host, tablet, session.account, session.hostToken.get(), bytes) &&
              forward(tablet, host, session.account, session.tabletToken.get(), bytes));
    co_return bytes;
}

asio::awaitable<void> ServiceServer::forward(WebSocket& from, WebSocket& to, std::int64_t account,
                                             TokenSockets::Held* held, std::uint64_t& bytes) {
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [readError, size] = co_await from.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (readError) {
            break;
        }
        if (from.got_text()) {
            // Token renewals are checked and kept here; any other text ends the relay.
            auto fields = stringObjectOf(beast::buffers_to_string(buffer.data()));
            if (!fields || !fields->contains("access")) {
                break;
            }
            if (!co_await renewalHolds(fields->at("access"), account)) {
                break;
            }
            if (held) {
                held->renew(digestHex(fields->at("access")));
            }
            continue;
        }
        to.binary(true);
        auto [writeError, written] =
            co_await to.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
        if (writeError) {
            break;
        }
        metrics_.relayedBytes += written;
        bytes += written;
    }
    // Either side leaving, or breaking the protocol, ends the other at once with a close frame. Its read,
    // pending in the other direction, ends with the closing handshake; a close of its own then reaches
    // this side unless it is gone. A read cancelled instead would leave Beast unable to send the frame.
    if (to.is_open()) {
        co_await goAway(to);
    }
}

}  // namespace halvex::service
