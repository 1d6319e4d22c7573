#include <boost/json/array.hpp>

#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "app/base/SecureRandom.h"
#include "app/base/Uuid.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

Response unauthorized() {
    return errorResponse(401, "invalid_token");
}

}  // namespace

Response ServiceServer::macs(const Request& request) {
    auto account = bearer(request);
    if (!account) {
        return unauthorized();
    }
    boost::json::array list;
    for (const auto& mac : state_.macsOf(*account)) {
        list.push_back({{"id", uuidText(*parseUuid(mac.id))},
                        {"name", mac.name},
                        {"fingerprint", mac.fingerprint},
                        {"online", online(mac.id)}});
    }
    return jsonResponse(200, {{"macs", list}});
}

Response ServiceServer::ownerSession(const Request& request, const std::string& macText) {
    auto account = bearer(request);
    if (!account) {
        return unauthorized();
    }
    auto id = parseUuid(macText);
    auto mac = id ? state_.mac(uuidLowerText(*id)) : std::nullopt;
    // Another account's host reads as unknown.
    if (!mac || mac->account != *account) {
        return errorResponse(404, "unknown_mac");
    }
    auto fields = stringObjectOf(request.body());
    auto kind = fields && fields->contains("kind") ? fields->at("kind") : std::string();
    if (kind != "owner" && kind != "legacy") {
        return errorResponse(400, "invalid_request");
    }
    return startSession(request, *mac, kind, std::nullopt);
}

Response ServiceServer::guestSession(const Request& request, const asio::ip::address& peer) {
    if (auto wait = guestRate_.refuse(peer, std::chrono::steady_clock::now())) {
        auto refused = errorResponse(429, "slow_down");
        refused.set(boost::beast::http::field::retry_after, std::to_string(wait->count()));
        return refused;
    }
    auto fields = stringObjectOf(request.body());
    if (!fields || !fields->contains("code")) {
        return errorResponse(400, "invalid_request");
    }
    auto code = fields->at("code");
    auto invited = invitedMac(code);
    auto mac = invited ? state_.mac(*invited) : std::nullopt;
    if (!mac) {
        return errorResponse(404, "unknown_invite");
    }
    return startSession(request, *mac, "guest", code);
}

Response ServiceServer::startSession(const Request&, const Mac& mac, const std::string& kind,
                                     std::optional<std::string> invite) {
    if (!online(mac.id)) {
        return errorResponse(409, "mac_offline");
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
        shared_->addSession(
            {id, mac.id, mac.account, kind, invite, std::chrono::system_clock::now() + joinWindow});
    } else {
        sessions_[id] = RelaySession{id, mac.id, mac.account, kind, invite, nullptr, nullptr, nullptr, false};
        spawn(forgetUnjoined(id), "a session clean-up failed");
    }
    this->signal(mac.id, json::serialize(signal));
    return jsonResponse(200, answer);
}

std::map<std::string, ServiceServer::RelaySession>::iterator ServiceServer::sessionOf(const std::string& id) {
    auto found = sessions_.find(id);
    if (found != sessions_.end() || !nodes_) {
        return found;
    }
    auto taken = shared_->takeSession(id, std::chrono::system_clock::now());
    if (!taken) {
        return found;
    }
    spawn(forgetUnjoined(id), "a session clean-up failed");
    return sessions_
        .emplace(id, RelaySession{id, taken->mac, taken->account, taken->kind, taken->invite, nullptr,
                                  nullptr, nullptr, false})
        .first;
}

}  // namespace halvex::service
