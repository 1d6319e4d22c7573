#include <boost/json/array.hpp>
#include <boost/url/url.hpp>

#include "app/account/HalvexService.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view scopes = "os.profile.get offline_access";
constexpr auto codeLifetime = std::chrono::seconds(60);
// How long a sign-in page waits for "Autorizar" or "Recusar".
constexpr auto decisionLifetime = std::chrono::minutes(10);

std::string clientIdOf(const std::string& issuer) {
    return issuer + "/halvex-remote/oauth/client.json";
}
std::string callbackOf(const std::string& issuer) {
    return issuer + "/halvex-remote/oauth/callback";
}
std::string resourceOf(const std::string& issuer) {
    return issuer + "/mcp/halvexos";
}

std::string value(const std::map<std::string, std::string>& items, const std::string& key) {
    auto found = items.find(key);
    return found == items.end() ? std::string() : found->second;
}

// `base` with the items appended as its query, without touching the rest of the address.
std::string withQuery(const std::string& base,
                      const std::vector<std::pair<std::string, std::string>>& items) {
    boost::urls::url query;
    for (const auto& [name, text] : items) {
        query.params().append({name, text});
    }
    return base + (base.find('?') == std::string::npos ? "?" : "&") + std::string(query.encoded_query());
}

std::string escapedHtml(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

bool challengeShaped(const std::string& challenge) {
    return challenge.size() == 43 && challenge.find_first_not_of(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_") == std::string::npos;
}

bool listsScope(std::string_view list, std::string_view wanted) {
    for (std::size_t start = 0; start <= list.size();) {
        auto end = std::min(list.find(' ', start), list.size());
        if (list.substr(start, end - start) == wanted) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

Response tokenAnswer(const Tokens& tokens, std::chrono::seconds lifetime) {
    return jsonResponse(200, {{"access_token", tokens.access},
                              {"token_type", "Bearer"},
                              {"expires_in", lifetime.count()},
                              {"refresh_token", tokens.refresh},
                              {"scope", scopes}});
}

}  // namespace

asio::awaitable<Response> ServiceServer::authorize(const Request& request) {
    const auto& issuerText = issuer_;
    auto query = queryOf(*targetOf(request));
    auto redirect = value(query, "redirect_uri");
    auto state = value(query, "state");
    // Never send the browser to an address the client did not register.
    if (value(query, "client_id") != clientIdOf(issuerText)) {
        co_return errorResponse(400, "invalid_client");
    }
    if (redirect != callbackOf(issuerText) || state.empty()) {
        co_return errorResponse(400, "invalid_request");
    }
    auto refuse = [&](std::string error) {
        return redirectResponse(withQuery(redirect, {{"error", std::move(error)}, {"state", state}}));
    };
    if (value(query, "response_type") != "code") {
        co_return refuse("unsupported_response_type");
    }
    if (value(query, "code_challenge_method") != "S256" || !challengeShaped(value(query, "code_challenge")) ||
        value(query, "resource") != resourceOf(issuerText)) {
        co_return refuse("invalid_request");
    }
    if (!listsScope(value(query, "scope"), "os.profile.get")) {
        co_return refuse("invalid_scope");
    }
    const auto& user = state_.developmentUsers().front();
    PendingCode pending{user.id, clientIdOf(issuerText), redirect, value(query, "code_challenge"),
                        std::chrono::system_clock::now() + codeLifetime};
    if (options_.autoApprove) {
        auto code = co_await state_.issueCode(pending);
        co_return redirectResponse(withQuery(redirect, {{"code", code}, {"state", state}}));
    }
    auto decision = randomToken();
    pending.expires = std::chrono::system_clock::now() + decisionLifetime;
    decisions_[decision] = {std::move(pending), state};
    co_return htmlResponse(
        "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Halvex "
        "OS</title></head><body>"
        "<h1>Halvex Remote quer acessar sua conta</h1><p>" +
        escapedHtml(user.name) + " (" + escapedHtml(user.email) +
        ")</p><form method=\"post\" action=\"/oauth/authorize\">"
        "<input type=\"hidden\" name=\"request\" value=\"" +
        decision +
        "\"><button name=\"decision\" value=\"approve\">Autorizar</button>"
        "<button name=\"decision\" value=\"deny\">Recusar</button></form></body></html>");
}

asio::awaitable<Response> ServiceServer::decide(const Request& request) {
    auto form = formOf(request.body());
    auto found = decisions_.find(value(form, "request"));
    auto decision = value(form, "decision");
    if (found == decisions_.end() || (decision != "approve" && decision != "deny")) {
        co_return errorResponse(400, "invalid_request");
    }
    auto [pending, state] = std::move(found->second);
    decisions_.erase(found);
    if (pending.expires <= std::chrono::system_clock::now()) {
        co_return errorResponse(400, "invalid_request");
    }
    auto redirect = pending.redirectUri;
    if (decision == "deny") {
        co_return redirectResponse(withQuery(redirect, {{"error", "access_denied"}, {"state", state}}));
    }
    pending.expires = std::chrono::system_clock::now() + codeLifetime;
    auto code = co_await state_.issueCode(pending);
    co_return redirectResponse(withQuery(redirect, {{"code", code}, {"state", state}}));
}

Response ServiceServer::callback(const Request& request) {
    auto query = queryOf(*targetOf(request));
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto* key : {"code", "error", "state"}) {
        if (query.contains(key)) {
            items.emplace_back(key, query[key]);
        }
    }
    return redirectResponse(withQuery("com.halvexremote.auth://finished", items));
}

asio::awaitable<Response> ServiceServer::token(const Request& request) {
    const auto& issuerText = issuer_;
    auto fields = stringObjectOf(request.body());
    if (!fields) {
        co_return errorResponse(400, "invalid_request");
    }
    if (value(*fields, "client_id") != clientIdOf(issuerText) ||
        value(*fields, "resource") != resourceOf(issuerText)) {
        co_return errorResponse(400, "invalid_client");
    }
    auto grantType = value(*fields, "grant_type");
    if (grantType == "authorization_code") {
        auto code = value(*fields, "code");
        auto pending = co_await state_.takeCode(code);
        auto verifier = value(*fields, "code_verifier");
        if (!pending || pending->clientId != value(*fields, "client_id") ||
            pending->redirectUri != value(*fields, "redirect_uri") || verifier.size() < 43 ||
            verifier.size() > 128 || HalvexService::challenge(verifier) != pending->challenge) {
            co_return errorResponse(400, "invalid_grant");
        }
        auto tokens = co_await state_.issueTokens(pending->account);
        co_return tokenAnswer(tokens, state_.tokenLifetime());
    }
    if (grantType == "refresh_token") {
        auto used = value(*fields, "refresh_token");
        auto tokens = co_await state_.refresh(used);
        if (!tokens) {
            co_return errorResponse(400, "invalid_grant");
        }
        co_return tokenAnswer(*tokens, state_.tokenLifetime());
    }
    co_return errorResponse(400, "unsupported_grant_type");
}

asio::awaitable<Response> ServiceServer::revoke(const Request& request) {
    auto fields = stringObjectOf(request.body());
    if (!fields || value(*fields, "client_id") != clientIdOf(issuer_)) {
        co_return errorResponse(400, "invalid_client");
    }
    auto token = value(*fields, "token");
    co_await state_.revoke(token);
    co_return jsonResponse(200, {});
}

Response ServiceServer::clientDocument(const Request&) {
    const auto& issuerText = issuer_;
    return jsonResponse(200, {{"client_id", clientIdOf(issuerText)},
                              {"client_name", "Halvex Remote"},
                              {"redirect_uris", boost::json::array{callbackOf(issuerText)}},
                              {"grant_types", boost::json::array{"authorization_code", "refresh_token"}},
                              {"response_types", boost::json::array{"code"}},
                              {"token_endpoint_auth_method", "none"},
                              {"scope", scopes}});
}

asio::awaitable<Response> ServiceServer::profile(const Request& request) {
    auto account = co_await bearer(request);
    std::optional<User> user;
    if (account) {
        user = co_await state_.profile(*account);
    }
    if (!user) {
        auto refused = errorResponse(401, "invalid_token");
        refused.set(http::field::www_authenticate, "Bearer");
        co_return refused;
    }
    co_return jsonResponse(200, {{"id", user->id}, {"name", user->name}, {"email", user->email}});
}

}  // namespace halvex::service
