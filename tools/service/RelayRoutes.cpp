#include <boost/json/array.hpp>

#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "app/base/SecureRandom.h"
#include "app/base/Uuid.h"
#include "app/session/GuestAccess.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

Response unauthorized() {
    return errorResponse(401, "invalid_token");
}

Response slowDown(std::chrono::seconds wait) {
    auto refused = errorResponse(429, "slow_down");
    refused.set(boost::beast::http::field::retry_after, std::to_string(wait.count()));
    return refused;
}

}  // namespace

asio::awaitable<Response> ServiceServer::macs(const Request& request) {
    auto account = co_await bearer(request);
    if (!account) {
        co_return unauthorized();
    }
    boost::json::array list;
    auto owned = co_await state_.macsOf(*account);
    for (const auto& mac : owned) {
        auto isOnline = co_await online(mac.id);
        boost::json::object entry{{"id", uuidText(*parseUuid(mac.id))},
                                  {"name", mac.name},
                                  {"fingerprint", mac.fingerprint},
                                  {"online", isOnline}};
        if (mac.lastSeen) {
            entry["lastSeen"] =
                std::chrono::duration_cast<std::chrono::seconds>(mac.lastSeen->time_since_epoch()).count();
        }
        list.push_back(std::move(entry));
    }
    co_return jsonResponse(200, {{"macs", list}});
}

asio::awaitable<Response> ServiceServer::ownerSession(const Request& request, std::string macText) {
    auto account = co_await bearer(request);
    if (!account) {
        co_return unauthorized();
    }
    auto id = parseUuid(macText);
    std::optional<Mac> mac;
    if (id) {
        auto lower = uuidLowerText(*id);
        mac = co_await state_.mac(lower);
    }
    // Another account's host reads as unknown.
    if (!mac || mac->account != *account) {
        co_return errorResponse(404, "unknown_mac");
    }
    auto fields = stringObjectOf(request.body());
    auto kind = fields && fields->contains("kind") ? fields->at("kind") : std::string();
    if (kind != "owner" && kind != "legacy") {
        co_return errorResponse(400, "invalid_request");
    }
    std::optional<std::string> noInvite;
    co_return co_await startSession(*mac, kind, noInvite);
}

asio::awaitable<Response> ServiceServer::removeMac(const Request& request, std::string macText) {
    auto account = co_await bearer(request);
    if (!account) {
        co_return unauthorized();
    }
    auto id = parseUuid(macText);
    if (!id || !co_await state_.removeMac(uuidLowerText(*id), *account)) {
        co_return errorResponse(404, "unknown_mac");
    }
    co_await endPresence(uuidLowerText(*id));
    Response removed(boost::beast::http::status::no_content, 11);
    co_return removed;
}

asio::awaitable<Response> ServiceServer::guestSession(const Request& request, const asio::ip::address& peer) {
    if (auto wait = guestRate_.refuse(peer, std::chrono::steady_clock::now())) {
        co_return slowDown(*wait);
    }
    auto fields = stringObjectOf(request.body());
    if (!fields || !fields->contains("code")) {
        co_return errorResponse(400, "invalid_request");
    }
    auto code = GuestAccess::typedCode(fields->at("code"));
    auto invited = co_await invitedMac(code);
    std::optional<Mac> mac;
    if (invited) {
        mac = co_await state_.mac(*invited);
    }
    if (!mac) {
        co_return errorResponse(404, "unknown_invite");
    }
    std::string kind = "guest";
    std::optional<std::string> invite = code;
    co_return co_await startSession(*mac, kind, invite);
}

asio::awaitable<Response> ServiceServer::startSession(const Mac& mac, std::string kind,
                                                      std::optional<std::string> invite) {
    if (!co_await online(mac.id)) {
        co_return errorResponse(409, "mac_offline");
    }
    auto session = randomUuid();
    auto id = uuidLowerText(session);
    boost::json::object signal{{"event", "connect"},
                               {"session", uuidText(session)},
                               {"kind", kind},
                               {"fingerprint", mac.fingerprint}};
    boost::json::object answer{{"session", uuidText(session)}, {"fingerprint", mac.fingerprint}};
    if (kind != "legacy") {
        auto proof = Base64::encode(secureRandom(32));
        signal["proof"] = proof;
        answer["proof"] = proof;
    }
    if (invite) {
        signal["invite"] = *invite;
    }
    if (nodes_) {
        // Both ends are routed by the identifier to one node, which takes the session from the database.
        SessionRecord record{id,   mac.id, mac.account,
                             kind, invite, std::chrono::system_clock::now() + joinWindow};
        co_await shared_->call([&] { shared_->addSession(record); });
    } else {
        sessions_[id] = RelaySession{id,      mac.id,  mac.account, kind,    invite, nullptr,
                                     nullptr, nullptr, false,       nullptr, nullptr};
        spawn(forgetUnjoined(id), "a session clean-up failed");
    }
    auto text = json::serialize(signal);
    // Answered only once the host's node took the signal, so that no session is handed out for a node that
    // went away.
    auto delivery = co_await deliver(mac.id, text);
    if (delivery == Delivery::offline) {
        co_return errorResponse(409, "mac_offline");
    }
    if (delivery == Delivery::busy) {
        auto busy = errorResponse(503, "busy");
        busy.set(boost::beast::http::field::retry_after, "2");
        co_return busy;
    }
    co_return jsonResponse(200, answer);
}

asio::awaitable<std::map<std::string, ServiceServer::RelaySession>::iterator> ServiceServer::sessionOf(
    const std::string& id) {
    auto found = sessions_.find(id);
    if (found != sessions_.end() || !nodes_) {
        co_return found;
    }
    auto now = std::chrono::system_clock::now();
    auto taken = co_await shared_->call([&] { return shared_->takeSession(id, now); });
    // The session's other end may have taken it meanwhile.
    found = sessions_.find(id);
    if (found != sessions_.end() || !taken) {
        co_return found;
    }
    spawn(forgetUnjoined(id), "a session clean-up failed");
    co_return sessions_
        .emplace(id, RelaySession{id, taken->mac, taken->account, taken->kind, taken->invite, nullptr,
                                  nullptr, nullptr, false, nullptr, nullptr})
        .first;
}

}  // namespace halvex::service
