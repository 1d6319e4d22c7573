/*
 * Signs in to the service and makes its JSON calls for computers and sessions. The HTTP requests
 * made here go through call(), which opens a new connection each time and returns the answer
 * whatever its status; the callers judge the status and parse the body. signIn follows redirects
 * to the app's callback address and has the code redeemed for the access token, which the caller
 * keeps and passes to macs, removeMac and ownerSession. Refused or malformed answers to those
 * calls become ServiceRefusal, while sign-in failures are plain runtime errors.
 */
#include "tools/viewer/TabletService.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <stdexcept>

#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "app/base/SecureRandom.h"
#include "app/base/Uuid.h"
#include "tools/viewer/ServiceConnection.h"
#include "tools/viewer/ServiceRefusal.h"

namespace halvex::viewer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// 32 random bytes give 43 characters, all of them fit for a URL without escaping.
std::string randomText() {
    return Base64::encode(secureRandom(32), Base64::Alphabet::urlSafe, Base64::Padding::none);
}

// A missing parameter reads as empty, so callers cannot tell it from one sent without a value.
std::string queryValue(const boost::urls::url_view& url, std::string_view name) {
    auto found = url.params().find(name);
    return found == url.params().end() ? "" : std::string((*found).value);
}

ServiceRefusal refused(std::string_view what, unsigned status, const std::string& body) {
    std::string error;
    try {
        auto parsed = json::parse(body);
        // A body that is not JSON or has no error code is no failure here: `error` stays empty and
        // the status alone decides the reason.
        error = json::requiredString(json::object(parsed, "the failure"), "error");
    } catch (const std::exception&) {
    }
    return ServiceRefusal(std::string(what) + " was refused with HTTP " + std::to_string(status) + " (" +
                              (error.empty() ? "no error code" : error) + ").",
                          ServiceRefusal::reasonFor(status, error));
}

// An answer of the service's that does not have the shape the call needs.
ServiceRefusal unusable(std::string_view what, const std::exception& error) {
    return ServiceRefusal("the service answered " + std::string(what) + " with " + error.what(),
                          "o serviço respondeu de um jeito que este aplicativo não entende");
}

ServiceRefusal notAnIdentifier(const std::string& mac) {
    return ServiceRefusal("\"" + mac + "\" is not a computer identifier.",
                          "o identificador do computador não é válido");
}

// The value of the page's hidden form field `name`.
std::string hiddenField(const std::string& page, const std::string& name) {
    // Matches only this exact spelling, with value right after name and both in double quotes. A
    // field that is not found gives an empty text, which filledForm sends as it is.
    auto marker = "name=\"" + name + "\" value=\"";
    auto start = page.find(marker);
    if (start == std::string::npos) {
        return "";
    }
    start += marker.size();
    return page.substr(start, page.find('"', start) - start);
}

std::vector<MacEntry> macEntries(const std::string& body) {
    std::vector<MacEntry> entries;
    auto parsed = json::parse(body);
    // One malformed entry throws and so fails the whole list; macs() turns that into a
    // ServiceRefusal.
    for (const auto& entry : json::required(json::object(parsed, "the list"), "macs").as_array()) {
        const auto& mac = json::object(entry, "a computer");
        std::optional<std::int64_t> lastSeen;
        if (json::optional(mac, "lastSeen")) {
            lastSeen = json::requiredInteger<std::int64_t>(mac, "lastSeen");
        }
        entries.push_back({json::requiredString(mac, "id"), json::requiredString(mac, "name"),
                           json::requiredString(mac, "fingerprint"), json::requiredBool(mac, "online"),
                           lastSeen});
    }
    return entries;
}

// Reads two digits a byte: "0aff" gives 10 and 255. An odd last digit would be dropped, but
// ticketOf has already required 64 characters. std::stoi throws on a pair such as "zz", inside
// ticketOf's try.
Bytes hexBytes(const std::string& text) {
    Bytes bytes;
    for (std::size_t index = 0; index + 1 < text.size(); index += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(index, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

TabletService::TabletService(Executor io, std::string issuer) : io_(io), service_(io, issuer) {}

asio::awaitable<TabletService::Answer> TabletService::call(std::string address, http::verb verb,
                                                           std::string body,
                                                           std::optional<std::string> access, bool form,
                                                           std::string cookie) const {
    // The address may come from a redirect, so it is checked before connecting. parse_uri needs a
    // scheme, which means a relative Location ends here as well.
    auto url = boost::urls::parse_uri(address);
    if (!url ||
        (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https)) {
        throw std::runtime_error("the address " + address +
                                 " is not an http or https address this viewer can follow.");
    }
    auto connecting = connectToService(io_, *url, std::chrono::seconds(15));
    auto stream = co_await std::move(connecting);
    // The request line cannot do without a target, so an address with no path asks for "/". The 11
    // stands for HTTP/1.1.
    http::request<http::string_body> request(verb,
                                             url->encoded_target().empty() ? "/" : url->encoded_target(), 11);
    request.set(http::field::host, url->encoded_host_and_port());
    request.set(http::field::accept, "application/json");
    if (access) {
        request.set(http::field::authorization, "Bearer " + *access);
    }
    if (!cookie.empty()) {
        request.set(http::field::cookie, cookie);
    }
    // Only a POST sends `body`; with another verb it is ignored. prepare_payload must follow the
    // assignment, as it takes Content-Length from the body.
    if (verb == http::verb::post) {
        request.set(http::field::content_type,
                    form ? "application/x-www-form-urlencoded" : "application/json");
        request.body() = std::move(body);
        request.prepare_payload();
    }
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    // Keeps what a browser would send back: "sid=abc; Path=/" becomes "sid=abc". Without a
    // semicolon the whole value stays, and without the header it is empty.
    std::string setCookie(response[http::field::set_cookie]);
    co_return Answer{response.result_int(), response.body(), std::string(response[http::field::location]),
                     setCookie.substr(0, setCookie.find(';')),
                     std::string(response[http::field::retry_after])};
}

asio::awaitable<std::string> TabletService::fillSignIn(const std::string& address,
                                                       const Credentials& credentials) const {
    auto page = co_await call(address, http::verb::get, "", std::nullopt);
    // Anything but a page to fill in, such as an immediate redirect, is passed on for signIn to
    // follow.
    if (page.status != 200) {
        co_return page.location;
    }
    auto filled = filledForm(page.body, credentials);
    // The page's cookie goes back together with the hidden fields taken from the same page, as one
    // browser session would send them.
    auto answer =
        co_await call(formAddress(address), http::verb::post, filled, std::nullopt, true, page.cookie);
    co_return redirectOf(answer);
}

std::string TabletService::filledForm(const std::string& page, const Credentials& credentials) {
    // The URL is never visited; it serves only to percent-encode the fields, and its query becomes
    // the POST body.
    boost::urls::url form;
    form.params().append({"request", hiddenField(page, "request")});
    form.params().append({"csrf", hiddenField(page, "csrf")});
    form.params().append({"email", credentials.email});
    form.params().append({"password", credentials.password});
    form.params().append({"decision", "approve"});
    return std::string(form.encoded_query());
}

std::string TabletService::formAddress(const std::string& page) {
    // Used without a check because fillSignIn has already fetched this same address through
    // call(), which throws on one that does not parse. The page's own path and query are dropped;
    // its request travels in the form instead.
    auto url = boost::urls::parse_uri(page);
    return std::string(url->scheme()) + "://" + std::string(url->encoded_host_and_port()) +
           "/oauth/authorize";
}

std::string TabletService::redirectOf(const Answer& answer) {
    if (answer.status == 302) {
        return answer.location;
    }
    // A 200 means the form came back instead of a redirect. With a code field it asks for the
    // second factor; without one it falls through to the last error.
    if (answer.status == 200 && answer.body.find("name=\"code\"") != std::string::npos) {
        throw std::runtime_error(
            "the account asks for its second factor's code: sign in through the window's browser sign-in.");
    }
    if (answer.status == 429) {
        throw std::runtime_error("too many failed sign-ins; try again in " + answer.retryAfter + " seconds.");
    }
    if (answer.status == 401) {
        throw std::runtime_error("the service refused the e-mail or the password.");
    }
    throw std::runtime_error("the sign-in page answered HTTP " + std::to_string(answer.status) + ".");
}

asio::awaitable<std::string> TabletService::signIn(std::optional<Credentials> credentials) const {
    // The state comes back in the callback and must match; the verifier stays here until redeem
    // sends it with the code.
    auto verifier = randomText();
    auto state = randomText();
    auto address = service_.authorizationURL(state, verifier);
    if (credentials) {
        address = co_await fillSignIn(address, *credentials);
    }
    // A page that redirects straight to the callback takes two rounds: the first fetches it, the
    // second recognises the address. Ten fetches without reaching the callback end the sign-in.
    for (int hop = 0; hop < 10; ++hop) {
        // Tested before fetching, since call() refuses this scheme.
        if (address.starts_with("com.halvexremote.auth:")) {
            auto callback = boost::urls::parse_uri(address);
            // The state is compared before the error or the code is read, so an answer to some
            // other request counts for neither.
            if (!callback || callback->host() != "finished" || queryValue(*callback, "state") != state) {
                throw std::runtime_error(
                    "the sign-in answered with an address that does not match the request.");
            }
            if (!queryValue(*callback, "error").empty()) {
                throw std::runtime_error("the sign-in was refused (" + queryValue(*callback, "error") + ").");
            }
            auto grant = co_await service_.redeem(queryValue(*callback, "code"), verifier);
            co_return grant.access;
        }
        auto answer = co_await call(address, http::verb::get, "", std::nullopt);
        if (answer.status < 300 || answer.status > 399 || answer.location.empty()) {
            throw std::runtime_error(
                "the sign-in page answered HTTP " + std::to_string(answer.status) +
                " instead of a redirect: give --sign-in-email and --sign-in-password-file.");
        }
        address = answer.location;
    }
    throw std::runtime_error("the sign-in redirected too many times.");
}

asio::awaitable<std::vector<MacEntry>> TabletService::macs(std::string access) const {
    auto answer =
        co_await call(std::string(service_.relay().buffer()) + "/v1/macs", http::verb::get, "", access);
    // Thrown outside the try below, which would otherwise catch the refusal and reword it as a
    // malformed answer.
    if (answer.status != 200) {
        throw refused("the list of computers", answer.status, answer.body);
    }
    try {
        co_return macEntries(answer.body);
    } catch (const std::exception& error) {
        throw unusable("the list of computers", error);
    }
}

asio::awaitable<void> TabletService::removeMac(std::string access, std::string mac) const {
    // Only a parsed identifier, written out again in lower case, goes into the path; any other
    // text is refused before a request is made.
    auto id = parseUuid(mac);
    if (!id) {
        throw notAnIdentifier(mac);
    }
    auto address = std::string(service_.relay().buffer()) + "/v1/macs/" + uuidLowerText(*id);
    auto answer = co_await call(address, http::verb::delete_, "", access);
    // Taking 404 as success lets a removal be repeated without an error.
    if (answer.status != 204 && answer.status != 404) {
        throw refused("the removal of the computer", answer.status, answer.body);
    }
}

asio::awaitable<SessionTicket> TabletService::ownerSession(std::string access, std::string mac,
                                                           std::string kind) const {
    auto id = parseUuid(mac);
    if (!id) {
        throw notAnIdentifier(mac);
    }
    boost::json::object body;
    body["kind"] = kind;
    auto address = std::string(service_.relay().buffer()) + "/v1/macs/" + uuidLowerText(*id) + "/sessions";
    auto answer = co_await call(address, http::verb::post, json::serialize(body), access);
    co_return ticketOf(answer);
}

asio::awaitable<SessionTicket> TabletService::guestSession(std::string code) const {
    boost::json::object body;
    body["code"] = code;
    auto address = std::string(service_.relay().buffer()) + "/v1/guest/sessions";
    // A guest has no account, so no access token is sent; the invite code in the body stands in
    // for it.
    auto answer = co_await call(address, http::verb::post, json::serialize(body), std::nullopt);
    co_return ticketOf(answer);
}

SessionTicket TabletService::ticketOf(const Answer& answer) {
    if (answer.status != 200) {
        throw refused("the session request", answer.status, answer.body);
    }
    try {
        auto parsed = json::parse(answer.body);
        const auto& object = json::object(parsed, "the session");
        auto session = parseUuid(json::requiredString(object, "session"));
        auto proofText = json::optionalString(object, "proof");
        // An absent proof becomes an empty value that is present, so that a null `proof` below
        // means only that decoding failed. A proof that was sent must decode to exactly 32 bytes.
        auto proof = proofText ? Base64::decode(*proofText) : std::optional<Bytes>(Bytes{});
        auto fingerprint = json::requiredString(object, "fingerprint");
        if (!session || !proof || (proofText && proof->size() != 32) || fingerprint.size() != 64) {
            // Caught just below and worded by unusable() as "the service answered the session
            // request with an unusable ticket."
            throw std::runtime_error("an unusable ticket.");
        }
        // The 64 digits become the 32 bytes that pinnedContext compares with a SHA-256 digest.
        return {uuidLowerText(*session), *proof, hexBytes(fingerprint)};
    } catch (const std::exception& error) {
        throw unusable("the session request", error);
    }
}

}  // namespace halvex::viewer
