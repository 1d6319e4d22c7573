#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include "app/base/Json.h"
#include "app/base/Log.h"
#include "app/base/SocketOptions.h"
#include "app/base/Uuid.h"
#include "tools/service/RelayPump.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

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

asio::awaitable<ServiceServer::Admission> ServiceServer::admission(const Request& request,
                                                                   const asio::ip::address& client) {
    Admission admitted;
    auto fault = storeFault();
    if (draining_ || !databaseReady_ || (fault && fault->lasting)) {
        // Come back in a moment, through another node if this one is stopping.
        admitted.refusal = errorResponse(503, "unavailable");
        admitted.refusal->set(http::field::retry_after, "2");
        co_return admitted;
    }
    auto target = targetOf(request);
    std::string path = target ? std::string(target->path()) : std::string();
    auto account = co_await bearer(request);
    auto presenceId = idAfter(path, "/halvex-remote/v1/presence/");
    auto hostSession = idAfter(path, "/halvex-remote/v1/session/");
    auto tabletSession = idAfter(path, "/halvex-remote/v1/join/");
    admitted.session = hostSession ? hostSession : tabletSession;
    admitted.host = hostSession.has_value();
    auto found = sessions_.end();
    if (admitted.session && !presenceId) {
        found = co_await sessionOf(*admitted.session);
    }
    auto& refusal = admitted.refusal;
    if (presenceId) {
        admitted.session.reset();
        refusal = co_await refusePresence(request, *presenceId, client, admitted.mac);
    } else if (!admitted.session) {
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
    }
    co_return admitted;
}

asio::awaitable<void> ServiceServer::upgrade(ServiceStream stream, Request request, asio::ip::address client,
                                             ConnectionLimits::Place place) {
    // Each awaitable is built before its co_await: GCC 12 destroys a temporary with a destructor inside one
    // twice.
    auto admitting = asio::co_spawn(io_, admission(request, client), asio::use_awaitable);
    auto admitted = co_await std::move(admitting);
    if (admitted.refusal) {
        admitted.refusal->keep_alive(false);
        admitted.refusal->prepare_payload();
        co_await http::async_write(stream, *admitted.refusal, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    auto socket = std::make_shared<WebSocket>(std::move(stream));
    socket->read_message_max(maximumMessage);
    socket->write_buffer_bytes(webSocketWriteBufferBytes);
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // Bounds the closing handshake too: a peer that never answers a close frame is cut off soon.
    timeouts.handshake_timeout = std::chrono::seconds(2);
    socket->set_option(timeouts);
    auto digest = bearerDigest(request);
    if (!admitted.session) {
        // Counted online before the host hears that its socket is open.
        auto signals = std::make_shared<SignalSocket>(std::move(*socket));
        socket.reset();
        auto held = asio::co_spawn(
            io_, presence(std::move(signals), std::move(admitted.mac), std::move(digest), std::move(request)),
            asio::use_awaitable);
        co_await std::move(held);
        co_return;
    }
    auto [error] = co_await socket->async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (error) {
        co_return;
    }
    // The handshake is over: what this frame keeps while the socket lives should be small.
    request = {};
    auto joined = asio::co_spawn(io_,
                                 joinSession(std::move(socket), std::move(*admitted.session), admitted.host,
                                             std::move(place), std::move(digest)),
                                 asio::use_awaitable);
    co_await std::move(joined);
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
                                              std::string digest, Request upgrade) {
    auto held = tokenSockets_.hold(std::move(digest), [weak = std::weak_ptr(socket)] {
        if (auto open = weak.lock()) {
            open->close();
        }
    });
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
    // Read on the socket's thread; what the host says is taken here.
    auto running = socket->run(
        std::move(upgrade), [this, mac, raw = socket.get(), held = held.get()](const std::string& text) {
            return asio::co_spawn(io_, presenceMessage(text, mac, *raw, *held), asio::use_awaitable);
        });
    auto read = asio::co_spawn(socket->get_executor(), std::move(running), asio::use_awaitable);
    co_await std::move(read);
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
                                                 ConnectionLimits::Place place, std::string digest) {
    auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        co_return;
    }
    // A guest's tablet holds no token, so nothing ends it but its host's end.
    auto held =
        digest.empty() ? nullptr : tokenSockets_.hold(std::move(digest), [weak = std::weak_ptr(socket)] {
            if (auto open = weak.lock()) {
                asio::post(open->get_executor(), [open] { beast::get_lowest_layer(*open).close(); });
            }
        });
    auto& session = found->second;
    (host ? session.host : session.tablet) = socket;
    (host ? session.hostToken : session.tabletToken) = std::move(held);
    if (!session.host || !session.tablet) {
        // The other side arrives later and runs the relay; until then the socket is kept by the session.
        session.waiting = std::move(place);
        co_return;
    }
    session.started = true;
    auto account = session.account;
    RelayPump pump(session.host, session.tablet, metrics_.relayedBytes,
                   [this, account, hostToken = session.hostToken, tabletToken = session.tabletToken](
                       std::string access, bool fromHost) {
                       return asio::co_spawn(
                           io_, renewal(std::move(access), account, fromHost ? hostToken : tabletToken),
                           asio::use_awaitable);
                   });
    auto mac = session.mac, kind = session.kind;
    auto began = std::chrono::steady_clock::now();
    auto bytes = co_await pump.run();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Once ended, the identifier lets nobody in: a guest's may be written too.
    Log::info(LogCategory::general, "session " + id + " of host " + mac + " (" + kind + ") ended after " +
                                        std::to_string(static_cast<long>(seconds)) + " s, " +
                                        std::to_string(bytes) + " bytes relayed");
    sessions_.erase(id);
}

asio::awaitable<bool> ServiceServer::renewal(std::string access, std::int64_t account,
                                             std::shared_ptr<TokenSockets::Held> held) {
    auto checking = renewalHolds(access, account);
    if (!co_await std::move(checking)) {
        co_return false;
    }
    if (held) {
        held->renew(digestHex(access));
    }
    co_return true;
}

}  // namespace halvex::service
