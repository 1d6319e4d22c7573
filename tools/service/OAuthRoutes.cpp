/*
 * Serves the OAuth sign-in of one fixed client, from the authorization request to tokens,
 * revocation and the profile. authorize() checks the request and parks it in signIns_ behind a
 * form; signIn() takes that form once for the password and, for accounts with a second factor,
 * once more for the code. signedIn() then consumes the parked request and redirects with a
 * short-lived code, which callback() passes on to the app and token() exchanges for tokens. The
 * addresses that identify the client are derived from issuer_ by the same helpers everywhere, so
 * the checks and the published client document agree.
 */
#include <boost/json/array.hpp>
#include <boost/url/url.hpp>

#include <openssl/crypto.h>

#include <algorithm>

#include "app/account/HalvexService.h"
#include "app/base/Log.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceServer.h"
#include "tools/service/SignInPage.h"
#include "tools/service/Totp.h"

namespace halvex::service {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view scopes = "os.profile.get offline_access";
// Counted from the moment the code is issued, not from when the sign-in page was opened;
// signedIn() sets it anew for that reason.
constexpr auto codeLifetime = std::chrono::seconds(60);

// The issuer is joined as it stands, here and in the two helpers below. These strings are compared
// exactly, so a trailing slash on the issuer would change all three.
std::string clientIdOf(const std::string& issuer) {
    return issuer + "/halvex-remote/oauth/client.json";
}
std::string callbackOf(const std::string& issuer) {
    return issuer + "/halvex-remote/oauth/callback";
}
std::string resourceOf(const std::string& issuer) {
    return issuer + "/mcp/halvexos";
}

// A missing item and an empty one look the same to the caller, so a check such as state.empty()
// covers both.
std::string value(const std::map<std::string, std::string>& items, const std::string& key) {
    auto found = items.find(key);
    return found == items.end() ? std::string() : found->second;
}

// `base` with the items appended as its query, without touching the rest of the address.
std::string withQuery(const std::string& base,
                      const std::vector<std::pair<std::string, std::string>>& items) {
    // Building the query through the URL library percent-encodes the values: a state of "a&b" is
    // sent as "a%26b" and cannot add a parameter of its own.
    boost::urls::url query;
    for (const auto& [name, text] : items) {
        query.params().append({name, text});
    }
    // A base that already has a query is continued with "&"; one without gets "?".
    return base + (base.find('?') == std::string::npos ? "?" : "&") + std::string(query.encoded_query());
}

// A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
// needs 43 characters. Other lengths and alphabets cannot be an S256 challenge.
bool challengeShaped(const std::string& challenge) {
    return challenge.size() == 43 && challenge.find_first_not_of(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_") == std::string::npos;
}

// Compares whole words, so a longer scope that merely begins with the wanted one does not count.
// For "os.profile.get offline_access" the first word is 0 to 14 and the second 15 to 29; start
// then becomes 30, past the size of 29, and the loop ends.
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

// The scope is the fixed list, whatever subset or order the client asked for. Both grants in
// token() answer through here.
Response tokenAnswer(const Tokens& tokens, std::chrono::seconds lifetime) {
    return jsonResponse(200, {{"access_token", tokens.access},
                              {"token_type", "Bearer"},
                              {"expires_in", lifetime.count()},
                              {"refresh_token", tokens.refresh},
                              {"scope", scopes}});
}

}  // namespace

Response ServiceServer::newSignIn(PendingCode pending, const std::string& state, const std::string& scope,
                                  const std::string& hint, const asio::ip::address& client) {
    SignInRequest waiting{std::move(pending), state, randomToken(), client, std::nullopt, {}};
    // Copied first, because `waiting` is moved into signIns_ on the next line while the page and
    // the cookie still need the value.
    auto csrf = waiting.csrf;
    auto id = signIns_.add(std::move(waiting), std::chrono::steady_clock::now());
    auto response = SignInPage{id, csrf, scope, false, normalEmail(hint), ""}.render(200);
    // The same token goes into the form and into this cookie, and signIn() wants both back. The
    // cookie is named after the request, so sign-ins open in several tabs do not overwrite each
    // other's. Secure is left out when the issuer is not https, since a browser may not keep such
    // a cookie over plain http.
    response.set(http::field::set_cookie,
                 SignInPage::cookieName(id) + "=" + csrf +
                     "; Path=/oauth/authorize; Max-Age=" + std::to_string(signInLifetime.count()) +
                     "; HttpOnly; SameSite=Strict" + (issuer_.starts_with("https:") ? "; Secure" : ""));
    return response;
}

asio::awaitable<Response> ServiceServer::authorize(const Request& request, const asio::ip::address& client) {
    const auto& issuerText = issuer_;
    // The target is dereferenced without a check, so a request must have a target that parses
    // before it is routed here.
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
    // From here on the client and its redirect address are known to be right, so errors travel
    // back to the client by redirect, with its own state, instead of being shown in the browser.
    auto refuse = [&](std::string error) {
        return redirectResponse(withQuery(redirect, {{"error", std::move(error)}, {"state", state}}));
    };
    if (value(query, "response_type") != "code") {
        co_return refuse("unsupported_response_type");
    }
    // The challenge is mandatory: token() later compares it with the verifier, the only proof
    // asked of a client that has no secret.
    if (value(query, "code_challenge_method") != "S256" || !challengeShaped(value(query, "code_challenge")) ||
        value(query, "resource") != resourceOf(issuerText)) {
        co_return refuse("invalid_request");
    }
    if (!listsScope(value(query, "scope"), "os.profile.get")) {
        co_return refuse("invalid_scope");
    }
    // Account 0 is a placeholder until the user is known: the branch below fills it in for
    // development, signedIn() otherwise.
    PendingCode pending{0, clientIdOf(issuerText), redirect, value(query, "code_challenge"),
                        std::chrono::system_clock::now() + codeLifetime};
    if (options_.autoApprove) {
        // Development only, on loopback: the account the client hints at, else the first.
        const auto& users = state_.developmentUsers();
        auto hinted = std::find_if(users.begin(), users.end(), [&](const User& user) {
            return normalEmail(user.email) == normalEmail(value(query, "login_hint"));
        });
        // The list must hold at least one user, as front() is taken when no hint matches.
        pending.account = (hinted == users.end() ? users.front() : *hinted).id;
        Log::info(LogCategory::general, "sign-in of development account " + std::to_string(pending.account) +
                                            " from " + client.to_string());
        auto code = co_await state_.issueCode(pending);
        co_return redirectResponse(withQuery(redirect, {{"code", code}, {"state", state}}));
    }
    co_return newSignIn(std::move(pending), state, value(query, "scope"), value(query, "login_hint"), client);
}

namespace {

// One text for an unknown e-mail and for a wrong password, so the page does not tell which
// addresses have an account.
constexpr std::string_view wrongCredentials = "E-mail ou senha incorretos.";
constexpr std::string_view wrongCode =
    "Código incorreto, vencido ou já usado. Digite o código que o aplicativo autenticador mostra agora.";
constexpr std::string_view expiredRequest =
    "Este pedido de entrada venceu ou já foi usado. Volte ao Halvex Remote e comece a entrada de novo.";
constexpr std::string_view foreignForm =
    "Este formulário não veio da página de entrada do Halvex Remote. Volte ao Halvex Remote e comece a "
    "entrada de novo.";

// Returns the first match over all Cookie headers, or an empty string, which sameSecret() refuses.
// In "a=1; b=2", looking for b, the first item ends at 3; the next is " b=2", loses its space and
// gives "2".
std::string cookieOf(const Request& request, const std::string& name) {
    for (auto [header, end] = request.equal_range(http::field::cookie); header != end; ++header) {
        std::string_view list = header->value();
        for (std::size_t start = 0; start < list.size();) {
            auto semicolon = std::min(list.find(';', start), list.size());
            auto item = list.substr(start, semicolon - start);
            // An item of spaces alone has no first other character; the minimum turns that npos
            // into the item's size and leaves it empty.
            item.remove_prefix(std::min(item.find_first_not_of(' '), item.size()));
            if (item.starts_with(name + "=")) {
                return std::string(item.substr(name.size() + 1));
            }
            start = semicolon + 1;
        }
    }
    return "";
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. Its time does not depend on where they differ. An empty value never matches, even an
// empty kept one.
bool sameSecret(const std::string& given, const std::string& kept) {
    return !given.empty() && given.size() == kept.size() &&
           CRYPTO_memcmp(given.data(), kept.data(), kept.size()) == 0;
}

// An e-mail as a log line may show it: what the sender typed cannot start a line of its own.
std::string loggable(std::string_view email) {
    std::string shown;
    for (char c : email.substr(0, 254)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("@._+-").find(c) != std::string_view::npos;
        shown += plain ? c : '?';
    }
    return shown;
}

}  // namespace

// Returns how long to wait, or nothing when the attempt may go on. The address is asked before the
// account, and a refusal by the address returns before the account's count is touched.
std::optional<std::chrono::seconds> ServiceServer::signInAttempt(const asio::ip::address& client,
                                                                 const std::string& email) {
    auto now = std::chrono::steady_clock::now();
    bool burst = false;
    if (auto wait = failedFromAddress_.attempt(client.to_string(), now, burst)) {
        return wait;
    }
    if (burst) {
        Log::error(LogCategory::general,
                   "sign-in failures from " + client.to_string() + ": each further attempt waits longer");
    }
    if (auto wait = failedForAccount_.attempt(email, now, burst)) {
        // The address has already entered this attempt, but no password will be checked for it, so
        // it is reported back to that counter before refusing.
        failedFromAddress_.succeeded(client.to_string(), false);
        return wait;
    }
    if (burst) {
        Log::error(LogCategory::general,
                   "sign-in failures for " + loggable(email) + ": each further attempt waits longer");
    }
    return std::nullopt;
}

// GCC 12 takes the frame of this coroutine, allocated and freed by Asio's own operators, for a mismatched
// new and delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Response> ServiceServer::signIn(const Request& request, const asio::ip::address& client) {
    auto form = formOf(request.body());
    auto id = value(form, "request");
    // This pointer is good until the first co_await; other requests may change signIns_ meanwhile,
    // so it is looked up again after the credentials are checked.
    auto* waiting = signIns_.find(id, std::chrono::steady_clock::now());
    if (!waiting) {
        co_return SignInPage::notice(400, expiredRequest);
    }
    // Both the form and the cookie must carry the kept token: a page on another site can post a
    // form but cannot read the token or set it in both places.
    if (!sameSecret(value(form, "csrf"), waiting->csrf) ||
        !sameSecret(cookieOf(request, SignInPage::cookieName(id)), waiting->csrf)) {
        co_return SignInPage::notice(403, foreignForm);
    }
    auto decision = value(form, "decision");
    if (decision == "deny") {
        // Built before remove(), which ends the entry that `waiting` points to.
        auto redirect =
            withQuery(waiting->pending.redirectUri, {{"error", "access_denied"}, {"state", waiting->state}});
        signIns_.remove(id);
        co_return redirectResponse(redirect);
    }
    // The step comes from what the service remembers, not from the form, so a form cannot claim
    // that its password was already accepted.
    auto codeStep = waiting->passwordAccepted.has_value();
    SignInPage page{id, waiting->csrf, std::string(scopes), codeStep, normalEmail(value(form, "email")), ""};
    std::optional<std::int64_t> account = waiting->passwordAccepted;
    std::optional<Account> found;
    if (codeStep) {
        // Only the account's number was kept from the password step. Its stored e-mail replaces
        // the one in the form, so that failures count for the account really being tried. If the
        // account is gone, credentialsRight() answers false.
        found = co_await state_.account(*account);
        if (found) {
            page.email = found->email;
        }
    }
    // Asked before any password is hashed, so an attempt that must wait costs no hashing.
    if (auto wait = signInAttempt(client, page.email)) {
        page.problem = "Muitas tentativas sem sucesso. Aguarde " + std::to_string(wait->count()) +
                       " segundos e tente de novo.";
        auto refused = page.render(429);
        refused.set(http::field::retry_after, std::to_string(wait->count()));
        co_return refused;
    }
    bool right = co_await credentialsRight(form, codeStep, page.email, found, account);
    // The request may have gone while the password was checked.
    waiting = signIns_.find(id, std::chrono::steady_clock::now());
    if (!waiting) {
        co_return SignInPage::notice(400, expiredRequest);
    }
    if (!right) {
        Log::info(LogCategory::general,
                  std::string(codeStep ? "a wrong second-factor code" : "a wrong password") + " for " +
                      loggable(page.email) + " from " + client.to_string());
        page.problem = codeStep ? wrongCode : wrongCredentials;
        co_return page.render(401);
    }
    failedFromAddress_.succeeded(client.to_string(), false);
    failedForAccount_.succeeded(page.email, true);
    // `found` is set here: in the password step, credentialsRight() is true only when an account
    // was found. Remembering the account makes the next form with this request the code step; no
    // code is issued until that one succeeds.
    if (!codeStep && found->secondFactor) {
        waiting->passwordAccepted = account;
        page.code = true;
        co_return page.render(200);
    }
    co_return co_await signedIn(id, *waiting, *account, page.email, client);
}

// Fills `found` and `account` in the password step, even when the password turns out wrong, so the
// caller may rely on them only after a true result. In the code step it only reads them.
asio::awaitable<bool> ServiceServer::credentialsRight(const std::map<std::string, std::string>& form,
                                                      bool codeStep, const std::string& email,
                                                      std::optional<Account>& found,
                                                      std::optional<std::int64_t>& account) {
    if (codeStep) {
        std::optional<std::int64_t> step;
        if (found && found->secondFactor) {
            // Yields the time step the code belongs to, or nothing if it fits none. useCodeStep()
            // has the last word on that step, so a matching code alone is not enough.
            step = totp::stepOf(*found->secondFactor, value(form, "code"), std::chrono::system_clock::now());
        }
        if (!step) {
            co_return false;
        }
        co_return co_await state_.useCodeStep(*account, *step);
    }
    found = co_await state_.accountByEmail(email);
    std::optional<std::string> hash;
    if (found) {
        hash = found->passwordHash;
        account = found->id;
    }
    // Called even without an account: check() then hashes against a dummy, so an unknown e-mail
    // takes about as long as a known one.
    co_return co_await passwords_.check(hash, value(form, "password"));
}

asio::awaitable<Response> ServiceServer::signedIn(const std::string& id, SignInRequest& waiting,
                                                  std::int64_t account, const std::string& email,
                                                  const asio::ip::address& client) {
    // Copied out because `waiting` refers to the entry removed below. The removal comes before the
    // first co_await, so a second copy of the same form, still having its password checked, finds
    // nothing when it looks again and issues no second code.
    auto pending = waiting.pending;
    auto state = waiting.state;
    signIns_.remove(id);
    pending.account = account;
    pending.expires = std::chrono::system_clock::now() + codeLifetime;
    co_await state_.signedIn(account);
    Log::info(LogCategory::general, "sign-in of account " + std::to_string(account) + " (" + loggable(email) +
                                        ") from " + client.to_string());
    auto code = co_await state_.issueCode(pending);
    co_return redirectResponse(withQuery(pending.redirectUri, {{"code", code}, {"state", state}}));
}
#pragma GCC diagnostic pop

// The registered redirect address is a web address; this hands its result to the app through the
// app's own scheme. Only these three items are passed on, and those absent are left out.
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
        // The code is taken before the other fields are compared, so even a request that then
        // fails has gone through takeCode().
        auto pending = co_await state_.takeCode(code);
        auto verifier = value(*fields, "code_verifier");
        // The verifier must be 43 to 128 characters, as PKCE lays down, and its challenge must
        // equal the one given to authorize(). Each mismatch gets the same invalid_grant, without
        // saying which check failed.
        if (!pending || pending->clientId != value(*fields, "client_id") ||
            pending->redirectUri != value(*fields, "redirect_uri") || verifier.size() < 43 ||
            verifier.size() > 128 || HalvexService::challenge(verifier) != pending->challenge) {
            co_return errorResponse(400, "invalid_grant");
        }
        auto tokens = co_await state_.issueTokens(pending->account);
        co_return tokenAnswer(tokens, state_.tokenLifetime());
    }
    if (grantType == "refresh_token") {
        // A missing token is passed on as an empty string. A successful refresh answers with a
        // refresh token as well, which the client should keep in place of the one it used.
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
    // The answer is an empty object and does not say whether the token was known.
    auto token = value(*fields, "token");
    co_await state_.revoke(token);
    // What the token opened here ends now; on other nodes, at their next sweep.
    co_await endLapsedSockets();
    co_return jsonResponse(200, {});
}

// Describes the client under the very address that serves as its client_id. "none" declares a
// client without a secret, which is why token() asks for a verifier instead.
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
    // Reached both when the bearer token is not accepted and when its account has no profile; the
    // client sees the same 401 for either.
    if (!user) {
        auto refused = errorResponse(401, "invalid_token");
        refused.set(http::field::www_authenticate, "Bearer");
        co_return refused;
    }
    co_return jsonResponse(200, {{"id", user->id}, {"name", user->name}, {"email", user->email}});
}

}  // namespace halvex::service
