/*
 * Talks to the Halvex service over HTTP or HTTPS: it builds the sign-in address, trades codes and
 * refresh tokens for grants, revokes tokens, fetches the profile and prepares socket requests. The
 * constructor derives two bases from the issuer, issuer_ for the OAuth endpoints and relay_ for
 * the rest. Calls that use the network go through request, which runs each attempt on a strand of
 * its own with a time limit and turns the status into a body or an exception. HalvexAuthError
 * means that the service refused the credentials; other failures keep a different type, and the
 * account relies on that difference.
 */
#include "app/account/HalvexService.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include "app/account/HalvexAuthError.h"
#include "app/account/ServiceAnswer.h"
#include "app/account/TransportFailure.h"
#include "app/base/Base64.h"
#include "app/base/ClientTlsContext.h"
#include "app/base/Json.h"
#include "app/base/RemoteError.h"
#include "app/base/Sha256.h"

namespace halvex {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;
using Response = http::response<http::string_body>;
using Request = http::request<http::string_body>;
// A finished exchange: the answer, or why there is none. Never thrown, so that racing it against the
// time-out ends as soon as either side is done.
struct Outcome {
    // One of the two is set: attempt fills in the response or the failure, and a time-out only the
    // failure.
    std::optional<Response> response;
    std::exception_ptr failure;
};

// Replaces the issuer's own path instead of extending it: an issuer with path /base gets the relay
// path /halvex-remote.
constexpr std::string_view relayPath = "/halvex-remote";

// `base` with `relative` appended as path components, one "/" between the base path and the added path.
boost::urls::url appended(const boost::urls::url& base, std::string_view relative) {
    boost::urls::url url = base;
    auto segments = url.segments();
    // A base path ending in "/" has an empty last segment. Dropping it makes both /a and /a/ with
    // b/c give /a/b/c instead of a double slash.
    if (!segments.empty() && segments.back().empty()) {
        segments.pop_back();
    }
    for (auto start = std::size_t{0};;) {
        auto end = relative.find('/', start);
        // After the last slash end is npos, and substr cuts the oversized length down to the rest
        // of the text.
        segments.push_back(relative.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return url;
}

template <typename Stream>
asio::awaitable<Response> roundTrip(Stream& stream, const Request& request) {
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    Response response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    co_return response;
}

// Opens a new connection for one exchange; the stream closes it when it goes out of scope.
asio::awaitable<Response> send(boost::urls::url url, Request request) {
    auto executor = co_await asio::this_coro::executor;
    bool secure = url.scheme_id() == boost::urls::scheme::https;
    // Gives an IPv6 host without its brackets, the form the resolver expects.
    std::string host = url.host_address();
    std::string port = url.has_port() ? std::string(url.port()) : secure ? "443" : "80";
    asio::ip::tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    if (!secure) {
        beast::tcp_stream stream(executor);
        co_await stream.async_connect(endpoints, asio::use_awaitable);
        co_return co_await roundTrip(stream, request);
    }
    beast::ssl_stream<beast::tcp_stream> stream(executor, clientTlsContext());
    // The server name sent in the TLS handshake must be a DNS name, so it is left out for an IP
    // address.
    if (url.host_type() == boost::urls::host_type::name &&
        !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
        throw boost::system::system_error(asio::error::invalid_argument);
    }
    // Compares the certificate with the host asked for; it has to be installed before the
    // handshake, which is when it is called.
    stream.set_verify_callback(asio::ssl::host_name_verification(host));
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return co_await roundTrip(stream, request);
}

asio::awaitable<Outcome> attempt(boost::urls::url url, Request request) {
    Outcome outcome;
    try {
        outcome.response = co_await send(std::move(url), std::move(request));
    } catch (...) {
        // The || in timed waits for a side that succeeds. A thrown error would not count as one,
        // and a refused connection would be reported only after the full time limit.
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

asio::awaitable<Outcome> timed(boost::urls::url url, Request request,
                               std::chrono::steady_clock::duration limit) {
    // One limit covers name lookup, connection, handshake and exchange together.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result =
        co_await (attempt(std::move(url), std::move(request)) || timer.async_wait(asio::use_awaitable));
    // Index 1 means that the timer won and the attempt was cancelled. The time-out gets its own
    // code, so that it is not mistaken for a cancellation by the caller.
    if (result.index() == 1) {
        Outcome late;
        late.failure = std::make_exception_ptr(boost::system::system_error(asio::error::timed_out));
        co_return late;
    }
    co_return std::get<0>(std::move(result));
}

// Runs `operation` on `strand` and brings its result back to the awaiting coroutine; a cancellation of the
// awaiting coroutine is emitted on the strand, the thread that owns the operation's sockets.
template <typename T, typename Strand>
asio::awaitable<T> onStrand(Strand strand, asio::awaitable<T> operation) {
    // Shared, because a posted emit may still be queued when this coroutine has already gone on.
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    auto slot = state.slot();
    if (slot.is_connected()) {
        slot.assign([signal, strand](asio::cancellation_type type) {
            asio::post(strand, [signal, type] { signal->emit(type); });
        });
    }
    // The operation listens to this signal instead of the coroutine's own slot, so a cancellation
    // reaches it only through the post above.
    auto result = co_await asio::co_spawn(strand, std::move(operation),
                                          asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    // The operation is over, so a later cancellation must no longer be passed on to it.
    if (slot.is_connected()) {
        slot.clear();
    }
    co_return result;
}

RemoteError invalidAddress() {
    return RemoteError::unavailable(
        "O endereço do serviço Halvex deve ser um endereço http ou https completo.");
}

}  // namespace

HalvexService::HalvexService(Executor io, std::string_view issuer)
    : HalvexService(std::move(io), issuer, Durations()) {}

HalvexService::HalvexService(Executor io, std::string_view issuer, Durations durations)
    : io_(std::move(io)), durations_(durations) {
    // The issuer needs an http or https scheme and a host and may have a path, but no query or
    // fragment, since paths are appended to it later.
    auto parsed = boost::urls::parse_absolute_uri(issuer);
    if (!parsed || !parsed->has_authority() || parsed->host().empty() || parsed->has_query() ||
        parsed->has_fragment() ||
        (parsed->scheme_id() != boost::urls::scheme::http &&
         parsed->scheme_id() != boost::urls::scheme::https)) {
        throw invalidAddress();
    }
    issuer_ = *parsed;
    // Scheme, host and port are the issuer's, so another issuer moves the relay along with it.
    relay_.set_scheme(issuer_.scheme());
    relay_.set_encoded_authority(issuer_.encoded_authority());
    relay_.set_encoded_path(relayPath);
}

HalvexService HalvexService::live(Executor io, std::optional<std::string> option,
                                  std::optional<std::string> setting) {
    // The option wins over the setting, and the setting over the default. A present but invalid
    // value throws in the constructor; the next source is not tried.
    return HalvexService(std::move(io), option ? *option : setting ? *setting : std::string(defaultIssuer));
}

// Depends on the relay address. The sign-in address, token requests and revocations all carry this
// same value.
std::string HalvexService::clientIdentifier() const {
    return std::string(appended(relay_, "oauth/client.json").buffer());
}

std::string HalvexService::redirectAddress() const {
    return std::string(appended(relay_, "oauth/callback").buffer());
}

std::string HalvexService::resource() const {
    return std::string(appended(issuer_, "mcp/halvexos").buffer());
}

std::string HalvexService::challenge(std::string_view verifier) {
    // SHA-256 gives 32 bytes, hence 43 characters. This is the S256 method named in
    // authorizationURL, and the two must change together.
    return Base64::encode(sha256(asBytes(verifier)), Base64::Alphabet::urlSafe, Base64::Padding::none);
}

// Only the hash of the verifier goes into the address. The verifier itself is sent later by
// redeem, which lets the service check that both steps come from the same client.
std::string HalvexService::authorizationURL(std::string_view state, std::string_view verifier) const {
    auto url = appended(issuer_, "oauth/authorize");
    auto params = url.params();
    params.append({"client_id", clientIdentifier()});
    params.append({"redirect_uri", redirectAddress()});
    params.append({"response_type", "code"});
    params.append({"resource", resource()});
    params.append({"scope", scope});
    params.append({"state", state});
    params.append({"code_challenge_method", "S256"});
    params.append({"code_challenge", challenge(verifier)});
    return std::string(url.buffer());
}

asio::awaitable<HalvexGrant> HalvexService::redeem(std::string code, std::string verifier) const {
    Fields fields{
        {"grant_type", "authorization_code"},
        {"code", std::move(code)},
        {"code_verifier", std::move(verifier)},
        {"redirect_uri", redirectAddress()},
    };
    co_return co_await grant(std::move(fields));
}

// Shared by redeem and the account's refresh: the caller supplies grant_type and its own fields,
// and the two common ones are set here, replacing any given under those names.
asio::awaitable<HalvexGrant> HalvexService::grant(Fields fields) const {
    fields["resource"] = resource();
    fields["client_id"] = clientIdentifier();
    auto body = co_await request(appended(issuer_, "oauth/token"), std::nullopt, std::move(fields));
    co_return ServiceAnswer::grant(body);
}

asio::awaitable<void> HalvexService::revoke(std::string token) const {
    Fields fields{{"client_id", clientIdentifier()}, {"token", std::move(token)}};
    auto url = appended(issuer_, "oauth/revoke");
    try {
        co_await request(std::move(url), std::nullopt, std::move(fields));
    } catch (...) {
        // The answer does not matter: the token is forgotten either way.
    }
}

// A 401 surfaces as HalvexAuthError, which restore takes as a reason to renew the token once.
asio::awaitable<HalvexProfile> HalvexService::account(std::string access) const {
    auto body = co_await request(appended(relay_, "v1/account"), std::move(access), std::nullopt);
    co_return ServiceAnswer::profile(body);
}

// Only prepares the request and connects nothing. The socket scheme follows the relay's: https
// becomes wss, http becomes ws.
HalvexSocketRequest HalvexService::socket(std::string_view path, std::optional<std::string> access,
                                          QueryItems query) const {
    auto url = appended(relay_, path);
    url.set_scheme(relay_.scheme_id() == boost::urls::scheme::https ? "wss" : "ws");
    for (const auto& [name, value] : query) {
        url.params().append({name, value});
    }
    HalvexSocketRequest socket;
    socket.url = std::move(url);
    if (access) {
        socket.authorization = "Bearer " + *access;
    }
    return socket;
}

// Sends a POST with a JSON body when fields are given, otherwise a GET, and returns the body of a
// 2xx answer. Other outcomes throw, apart from a busy token endpoint, which is asked again.
asio::awaitable<std::string> HalvexService::request(boost::urls::url url, std::optional<std::string> access,
                                                    std::optional<Fields> body) const {
    Request message(body ? http::verb::post : http::verb::get, url.encoded_target(), 11);
    message.set(http::field::host, url.encoded_host_and_port());
    message.set(http::field::accept, "application/json");
    if (access) {
        message.set(http::field::authorization, "Bearer " + *access);
    }
    if (body) {
        boost::json::object object;
        for (const auto& [name, value] : *body) {
            object[name] = value;
        }
        message.set(http::field::content_type, "application/json");
        message.body() = json::serialize(object);
        // Sets the content length from the body, so it has to follow the assignment.
        message.prepare_payload();
    }
    // Tested by its ending because the issuer may have a path in front of it.
    bool tokenRequest = url.encoded_path().ends_with("/oauth/token");
    // Allows two retries: attempts run with allowance 2, 1 and 0, and a third busy answer throws.
    for (int allowance = 2;; --allowance) {
        // The address and message are copied into each attempt, since a retry needs them again.
        auto outcome = co_await onStrand(asio::make_strand(io_), timed(url, message, durations_.request));
        if (outcome.failure) {
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const boost::system::system_error& error) {
                // A cancellation passes unchanged so that the account can recognise it and show no
                // error.
                if (error.code() == asio::error::operation_aborted) {
                    throw;
                }
                std::rethrow_exception(transportFailure(error.code()));
            }
        }
        auto& response = *outcome.response;
        auto status = response.result_int();
        if (status >= 200 && status <= 299) {
            co_return std::move(response.body());
        }
        auto error = ServiceAnswer::oauthError(response.body());
        // For a token request, 400 with invalid_grant means that the code or refresh token is no
        // longer accepted. Another 400 throws RemoteError below, so it does not sign the account
        // out.
        if (status == 401 || (tokenRequest && status == 400 && error == "invalid_grant")) {
            throw HalvexAuthError::loginRequired();
        }
        // Leaves 502, 503 and 504 for the code below; a 500, for example, is reported here with
        // its number.
        if (status < 502 || status > 504) {
            throw RemoteError::unavailable("O serviço Halvex respondeu com erro " + std::to_string(status) +
                                           ".");
        }
        auto retryAfter = response.find(http::field::retry_after) == response.end()
                              ? std::nullopt
                              : ServiceAnswer::retryAfterSeconds(response[http::field::retry_after]);
        // Retries only a token request answered 503 with temporarily_unavailable and a wait of 1
        // to 5 seconds. A missing Retry-After or one of 6 fails at once, so callers do not wait
        // long.
        if (!tokenRequest || status != 503 || error != "temporarily_unavailable" || allowance <= 0 ||
            !retryAfter || *retryAfter < 1 || *retryAfter > 5) {
            throw RemoteError::unavailable(
                "O Halvex OS está temporariamente indisponível. Tente novamente em instantes.");
        }
        // A Retry-After of 3 pauses for three times retrySecond, the configured length of one such
        // second.
        asio::steady_timer pause(io_, *retryAfter * durations_.retrySecond);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace halvex
