/*
 * Accepts connections on io_ and hands each admitted socket to the context of one of the
 * connection threads, where its TLS handshake, reads and writes run. A parsed request hops back to
 * io_ to be answered, so the handlers reached through answer() work on the node's state from
 * there, and the response returns to the connection's own context. A WebSocket upgrade leaves the
 * request loop for good and takes the stream and its place with it. When places or descriptors run
 * out, connections that have not sent a request yet give way to newcomers, or the backlog is
 * answered 503. Background coroutines on io_ drop what has expired, and a store that fails or is
 * not ready turns most answers into a 503 with Retry-After.
 */
#include "tools/service/ServiceServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/base/Log.h"
#include "app/base/SocketOptions.h"
#include "tools/service/ClientAddress.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/SqliteStore.h"

namespace halvex::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view relayPrefix = "/halvex-remote/";
// Counted from the end of one round to the start of the next, so a slow database stretches the
// rhythm instead of piling rounds up.
constexpr auto sweepInterval = std::chrono::seconds(2);
// Paces the accept loop in both cases where it cannot go on at once: with the places full and
// nobody to shed, and after a failed accept.
constexpr auto acceptPause = std::chrono::milliseconds(100);
// A new connection's first request (and TLS handshake) must be complete within this time, so that connections
// that only hold a descriptor do not last.
constexpr auto firstRequestLimit = std::chrono::seconds(3);
// Kept apart from the head so that Content-Length is computed from it: 23 bytes as it stands.
constexpr std::string_view busyBody = "{\"error\":\"unavailable\"}";
// A complete answer built once at start, so that refusing a connection under load needs neither a
// parser nor a response object.
const std::string busyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Type: application/json\r\n"
    "Content-Length: " +
    std::to_string(busyBody.size()) + "\r\nConnection: close\r\n\r\n" + std::string(busyBody);
// Guest codes are guessed one request at a time: ten at once from an address, then one every six
// seconds.
constexpr RequestRate::Bucket guestsPerAddress{10, std::chrono::seconds(6)};
// Sign-in pages waiting for their form: 8 per client address, 10,000 in all (a few megabytes).
constexpr std::size_t signInsPerAddress = 8;
constexpr std::size_t signInsOverall = 10000;
// Failed sign-ins: 10 in a row from an address, 5 for an e-mail, then waits doubling up to 15 minutes.
constexpr auto longestSignInWait = std::chrono::minutes(15);
constexpr std::size_t signInKeys = 100000;

// Returns null when no certificate is configured, and the node then speaks plain http. Expects
// privateKey to be set whenever certificate is. A file that cannot be used throws, which ends the
// server's construction before it serves anybody.
std::unique_ptr<asio::ssl::context> tlsContextOf(const ServiceOptions& options) {
    if (!options.certificate) {
        return nullptr;
    }
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    // Without renegotiation a TLS 1.2 connection does its handshake once, before its first
    // request, under the time limit that connection() sets.
    context->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                         asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                         asio::ssl::context::single_dh_use | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                         SSL_OP_CIPHER_SERVER_PREFERENCE);
    // An idle presence socket holds no TLS record buffers: OpenSSL frees them between records.
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    // TLS 1.2 with forward secrecy and AEAD only (no CBC, no static RSA); TLS 1.3 keeps OpenSSL's suites.
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context->native_handle(),
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    boost::system::error_code error;
    // The file holds the server's own certificate first and the intermediate ones after it, as
    // OpenSSL expects of a chain file.
    context->use_certificate_chain_file(options.certificate->string(), error);
    if (error) {
        throw std::runtime_error("the certificate " + options.certificate->string() +
                                 " is not usable: " + error.message());
    }
    // Loaded after the certificate on purpose: OpenSSL then compares the two, so a key that
    // belongs to another certificate is refused here and not at the first handshake.
    context->use_private_key_file(options.privateKey->string(), asio::ssl::context::pem, error);
    if (error) {
        throw std::runtime_error("the private key " + options.privateKey->string() +
                                 " is not usable: " + error.message());
    }
    return context;
}

// Descriptors a node keeps for itself: the listener, the database's connections, the log, files it opens;
// and each connection thread's reactor (its epoll, its wake-up and its timer descriptors).
constexpr rlim_t ownDescriptors = 64;
constexpr rlim_t descriptorsPerThread = 3;

// Derives the connection limit from the process's soft descriptor limit. Where that is unlimited
// or cannot be read, a fixed 10,000 stands in for it.
std::size_t connectionsForDescriptors(std::size_t threads) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 10000;
    }
    auto kept = ownDescriptors + descriptorsPerThread * threads;
    // With 4 threads 64 + 3 * 4 = 76 descriptors are kept, so a limit of 1024 leaves 948
    // connections. A limit of 128 is not above 152 and is halved to 64, which also keeps the
    // unsigned subtraction from wrapping below zero.
    return limit.rlim_cur > 2 * kept ? static_cast<std::size_t>(limit.rlim_cur - kept)
                                     : static_cast<std::size_t>(limit.rlim_cur / 2);
}

// The constructor asks twice, for the descriptor reserve and for the threads themselves; both must
// get the same number.
std::size_t threadsOf(const ServiceOptions& options) {
    return options.threads.value_or(ConnectionThreads::usableCores());
}

// A spare descriptor that shedBacklog() gives up to have one free for accepting. It is -1 when the
// open fails, which shedBacklog() checks before closing it.
int openReserve() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

// The end of every coroutine spawned in this file: a null pointer means it finished normally.
// Exceptions derived from std::exception become a log line here, so that one failed coroutine does
// not unwind the thread that runs the context.
void logEscaped(std::string_view what, std::exception_ptr error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& escaped) {
        Log::error(LogCategory::general, std::string(what) + ": " + escaped.what());
    }
}

// Members are initialised in the order the class declares them, not in the order of this list.
// options_ has to come first, as the others read it after the move; shared_ has to exist before
// state_, whose store is opened with it; and issuer_ has to follow acceptor_ and tls_, because
// listening() asks the one for the port and the other for the scheme. The acceptor binds and
// listens here, so an address in use throws from the constructor.
ServiceServer::ServiceServer(asio::io_context& io, ServiceOptions options)
    : io_(io),
      options_(std::move(options)),
      state_(options_.users, options_.tokenLifetime, options_.refreshLifetime,
             openStore(options_.database, options_.databaseConnections, shared_)),
      acceptor_(io, {asio::ip::make_address(options_.address), options_.port}),
      tls_(tlsContextOf(options_)),
      issuer_(options_.issuer.value_or(listening())),
      limits_(options_.maxConnections.value_or(connectionsForDescriptors(threadsOf(options_))),
              options_.maxConnectionsPerAddress),
      guestRate_(guestsPerAddress),
      signIns_(signInsPerAddress, signInsOverall, signInLifetime),
      failedFromAddress_(10, longestSignInWait, signInKeys),
      failedForAccount_(5, longestSignInWait, signInKeys),
      reserve_(openReserve()),
      expiryTimer_(io),
      threads_(threadsOf(options_)) {
    // A node link exists only together with shared_, and metricsPage() relies on that when it
    // dereferences shared_ after testing nodes_ alone.
    if (shared_) {
        nodes_ = std::make_unique<NodeLink>(
            io_, *options_.database, *shared_,
            [this](const std::string& mac, const std::string& text) { return heard(mac, text); });
    }
}

// Asks the socket and not the options, so that with port 0 the port the system chose is returned.
unsigned short ServiceServer::port() const {
    return acceptor_.local_endpoint().port();
}

std::string ServiceServer::listening() const {
    auto address = acceptor_.local_endpoint().address();
    // Any address names the loopback one for those on this machine.
    auto host = address.is_unspecified() ? std::string(address.is_v6() ? "[::1]" : "127.0.0.1")
                : address.is_v6()        ? "[" + address.to_string() + "]"
                                         : address.to_string();
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port());
}

// The text is captured as a view and read when the work ends, possibly much later, so callers must
// pass a string literal or something else that outlives the coroutine.
void ServiceServer::spawn(asio::awaitable<void> work, std::string_view what) {
    asio::co_spawn(io_, std::move(work), [what](std::exception_ptr error) { logEscaped(what, error); });
}

// Starts the background coroutines, then accepts until the acceptor is closed. Each round makes
// room, accepts, sheds if needed and takes a place, in that order.
asio::awaitable<void> ServiceServer::run() {
    asio::co_spawn(io_, sweep(), [](std::exception_ptr error) { logEscaped("the sweep stopped", error); });
    spawn(expireInvitations(), "the invitations' expiry stopped");
    if (nodes_) {
        spawn(nodes_->listen(), "hearing the other nodes stopped");
        spawn(keepNode(), "the heartbeat stopped");
    }
    while (acceptor_.is_open()) {
        if (limits_.full() && unanswered_.empty()) {
            // Every place is taken by a connection that was answered: the newcomers wait in the backlog.
            asio::steady_timer pause(io_, acceptPause);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // The thread is picked before the accept because the socket is created on its context:
        // from then on the socket's completions run there, not on io_.
        auto& thread = threads_.least();
        auto [error, socket] = co_await acceptor_.async_accept(
            asio::any_io_executor(thread.context().get_executor()), asio::as_tuple(asio::use_awaitable));
        if (error) {
            co_await acceptFailed(error);
            continue;
        }
        // A client that has already gone leaves no remote address. Its socket is closed by leaving
        // the round, before any place is taken for it.
        beast::error_code unknown;
        auto peer = socket.remote_endpoint(unknown).address();
        if (unknown) {
            continue;
        }
        setInteractive(socket);
        // What a slow tablet has not taken waits in the host, which adapts to it, not in this socket.
        setLowSendQueue(socket);
        // Asked again after the accept, because the last place may have gone in the meantime, and
        // before admit(), so that the place of the shed connection can be had.
        if (limits_.full()) {
            co_await shedForNewcomer();
        }
        // A proxy's connections are its clients', each counted once its request names the client.
        auto place = limits_.admit(peer, trustedProxy(peer, options_.trustedProxies));
        // The place and the thread's count are taken here and moved into the coroutine, so they
        // belong to the connection and are given back with it, however it ends. The place may be
        // empty; connection() then answers busy.
        asio::co_spawn(thread.context(),
                       connection(std::move(socket), peer, std::move(place), thread.count(), ++accepted_),
                       [](std::exception_ptr error) { logEscaped("a connection failed", error); });
    }
}

// Closes the oldest connection that has not sent a request and waits until it is gone. The timer
// serves as a signal: it never expires by itself, and cancelling it ends the wait. The cancel is
// posted to io_ because the callback may run on another thread, and so that it comes after the
// wait has begun; an earlier cancel would find nothing to end.
asio::awaitable<void> ServiceServer::shedForNewcomer() {
    asio::steady_timer closed(io_, asio::steady_timer::time_point::max());
    // The newcomer waits for the shed one's descriptor, so that sheds in flight cannot add up to more
    // descriptors than the limit left.
    if (!unanswered_.shedOldest([this, &closed] { asio::post(io_, [&closed] { closed.cancel(); }); })) {
        // There was nobody to shed, so no callback will come and waiting would never end. The
        // newcomer goes on to admit() as it is.
        co_return;
    }
    co_await closed.async_wait(asio::as_tuple(asio::use_awaitable));
    ++metrics_.refusedConnections;
    auto now = std::chrono::steady_clock::now();
    // Shares its clock with acceptFailed(), so the two messages together write at most one line in
    // ten seconds.
    if (now - lastShedLog_ > std::chrono::seconds(10)) {
        Log::error(LogCategory::general,
                   "every connection place is taken; closing those without a request for newcomers");
        lastShedLog_ = now;
    }
}

asio::awaitable<void> ServiceServer::acceptFailed(const boost::system::error_code& error) {
    // The acceptor was closed or its accept cancelled: no pause is needed, and run() looks at once
    // whether to go on.
    if (error == asio::error::operation_aborted) {
        co_return;
    }
    // Only these errors mean that descriptors or memory have run out. Others, such as a client
    // that reset before it was accepted, get the pause alone.
    bool exhausted = error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                     error == asio::error::no_memory ||
                     error == boost::system::errc::too_many_files_open_in_system;
    auto now = std::chrono::steady_clock::now();
    if (exhausted && now - lastShedLog_ > std::chrono::seconds(10)) {
        // Once per burst: a flood would otherwise write a line per refused connection.
        Log::error(LogCategory::general, "cannot accept more connections (" + error.message() +
                                             "); answering 503 until some close");
        lastShedLog_ = now;
    }
    if (exhausted) {
        shedBacklog();
    }
    // The listener stays ready while the backlog is full, so without a pause this loop would spin.
    asio::steady_timer pause(io_, acceptPause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Refuses waiting clients when no descriptor is left to accept them normally. Closing the reserve
// frees one, which the loop uses again and again: accept, send, close. It must be reopened only
// after the loop, or it would take back the descriptor the loop lives on.
void ServiceServer::shedBacklog() {
    if (reserve_ >= 0) {
        ::close(reserve_);
    }
    // Bounded, because this runs on io_ without suspending and a steady flood would otherwise hold
    // up everything else there.
    for (int shed = 0; shed < 64; ++shed) {
        // Asio has made the listener non-blocking by its first asynchronous accept, so an empty
        // backlog returns an error here and ends the loop instead of blocking.
        int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            break;
        }
        // One attempt that neither waits for the client nor raises SIGPIPE if it has gone. The
        // result does not matter, as the descriptor is closed either way.
        [[maybe_unused]] auto sent =
            ::send(fd, busyAnswer.data(), busyAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        ++metrics_.refusedConnections;
    }
    reserve_ = openReserve();
}

// Turns away a connection that was accepted but got no place. Unlike shedBacklog() it writes
// through the stream, so over https the answer is encrypted. Two seconds bound a client that does
// not read.
asio::awaitable<void> ServiceServer::busy(ServiceStream& stream) {
    ++metrics_.refusedConnections;
    stream.next_layer().expires_after(std::chrono::seconds(2));
    co_await asio::async_write(stream, asio::buffer(busyAnswer), asio::as_tuple(asio::use_awaitable));
    beast::error_code ignored;
    stream.next_layer().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// Housekeeping for as long as the node runs. Failures of the store are caught inside each round,
// as an exception leaving the loop would end the sweep for good.
asio::awaitable<void> ServiceServer::sweep() {
    asio::steady_timer timer(io_);
    // Computers live for months: looking for the unseen ones at start and then hourly is enough.
    auto computersDue = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() >= computersDue) {
            try {
                co_await state_.forgetUnseenMacs(std::chrono::system_clock::now() -
                                                 options_.computerLifetime);
                // Moved on only after success: when the call throws, the time stays due and the
                // next round, about two seconds later, tries again.
                computersDue = std::chrono::steady_clock::now() + std::chrono::hours(1);
            } catch (const std::exception& error) {
                Log::error(LogCategory::general,
                           std::string("unseen computers are looked for again: ") + error.what());
            }
        }
        timer.expires_after(sweepInterval);
        co_await timer.async_wait(asio::use_awaitable);
        auto now = std::chrono::system_clock::now();
        // While the database does not answer, the heartbeat says when it does again.
        try {
            auto fault = storeFault();
            // Skipped until the database is ready and while the fault is a lasting one; a passing
            // fault does not stop the attempt.
            if (databaseReady_ && !(fault && fault->lasting)) {
                auto swept = co_await state_.sweep(now);
                metrics_.sweptCodes += swept.codes;
                metrics_.sweptAccessTokens += swept.accessTokens;
                co_await endLapsedSockets();
            }
        } catch (const std::exception& error) {
            Log::error(LogCategory::general, std::string("the sweep is retried: ") + error.what());
        }
        // Outside the try, so that these tables in memory keep shrinking even while the database
        // is failing.
        auto steady = std::chrono::steady_clock::now();
        metrics_.sweptSignInPages += signIns_.sweep(steady);
        guestRate_.forgetRested(steady);
        failedFromAddress_.forgetRested(steady);
        failedForAccount_.forgetRested(steady);
    }
}

// Takes the identifier by value because it outlives its caller. The session is looked up only
// after the wait, as it may have started or been removed by then; a started one is left alone.
asio::awaitable<void> ServiceServer::forgetUnjoined(std::string id) {
    asio::steady_timer timer(io_, joinWindow);
    co_await timer.async_wait(asio::use_awaitable);
    auto found = sessions_.find(id);
    if (found != sessions_.end() && !found->second.started) {
        sessions_.erase(found);
    }
}

// Runs on the connection thread's context from the first byte to the last. The order matters: the
// connection is made sheddable, then gets its time limit, then its handshake, and only then is it
// told that there is no place.
asio::awaitable<void> ServiceServer::connection(asio::ip::tcp::socket socket, asio::ip::address peer,
                                                ConnectionLimits::Place place,
                                                ConnectionThreads::Counted counted, std::uint64_t accepted) {
    auto stream = tls_ ? ServiceStream(beast::tcp_stream(std::move(socket)), *tls_)
                       : ServiceStream(beast::tcp_stream(std::move(socket)));
    // The count moves into the stream, so it follows the stream when serve() hands that to an
    // upgrade.
    stream.countOn(std::move(counted));
    // Only a connection that holds a place can free one by being shed. Over TLS it is given no
    // text to send, since a plain HTTP answer would be garbage to a client in the middle of a
    // handshake.
    std::optional<UnansweredConnections::Waiting> waiting;
    if (place) {
        waiting.emplace(unanswered_, accepted, stream.next_layer(), place,
                        stream.tls() ? std::string_view() : std::string_view(busyAnswer));
    }
    // One limit covers the handshake and the first request together, as serve() does not renew it
    // for the first round. With an idle timeout of 10 seconds it is 3; with one of 2 seconds it is
    // 2.
    stream.next_layer().expires_after(
        std::min<std::chrono::seconds>(firstRequestLimit, options_.idleTimeout));
    if (auto* tls = stream.tls()) {
        auto [refused] = co_await tls->async_handshake(asio::ssl::stream_base::server,
                                                       asio::as_tuple(asio::use_awaitable));
        if (refused) {
            co_return;
        }
    }
    // Refused only now because over https the client could not read an answer sent before the
    // handshake was done.
    if (!place) {
        co_await busy(stream);
        co_return;
    }
    co_await serve(stream, peer, place, waiting);
}

// Serves requests one after another until the client leaves, a response closes the connection or a
// WebSocket upgrade takes the stream. The buffer lives across the rounds because a read may
// already take in the start of the next request; the parser is new each time, as it handles a
// single message.
asio::awaitable<void> ServiceServer::serve(ServiceStream& stream, asio::ip::address peer,
                                           ConnectionLimits::Place& place,
                                           std::optional<UnansweredConnections::Waiting>& waiting) {
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        http::request_parser<http::string_body> parser;
        // 1 << 20 is 1,048,576 bytes. A larger body ends the read with an error, which respond()
        // turns into a 400.
        parser.body_limit(1 << 20);
        if (!first) {
            stream.next_layer().expires_after(options_.idleTimeout);
        }
        auto [error, size] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        // Aborted when shed for a newcomer.
        if (error == http::error::end_of_stream || error == asio::error::eof ||
            error == beast::error::timeout || error == asio::error::connection_reset ||
            error == asio::error::operation_aborted) {
            co_return;
        }
        // From here the connection has sent something to answer and can no longer be closed for a
        // newcomer. This has to come before the request is worked on.
        waiting.reset();
        if (!error && beast::websocket::is_upgrade(parser.get())) {
            auto request = parser.release();
            // The request's time limit would otherwise go on running and cut the WebSocket off.
            stream.next_layer().expires_never();
            // Worked out before the request is moved away below, as it reads the forwarding
            // headers.
            auto client = clientAddress(peer, request, options_.trustedProxies);
            // A socket's life long this frame waits: it keeps no buffer it no longer needs.
            buffer.clear();
            buffer.shrink_to_fit();
            co_await upgrade(std::move(stream), std::move(request), client, std::move(place));
            co_return;
        }
        auto response = co_await respond(error, parser, peer);
        if (!response.keep_alive()) {
            // The client may be back as soon as it has the answer, and finds its place free by then.
            place.reset();
        }
        response.prepare_payload();
        // Written without as_tuple, so a failed write throws, ends this coroutine and is logged
        // where the connection was spawned.
        co_await http::async_write(stream, response, asio::use_awaitable);
        if (!response.keep_alive()) {
            beast::error_code ignored;
            stream.next_layer().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

// Crosses from the connection's thread to io_ and back. The request and the client address stay in
// this frame, which is suspended until the answer is there, so answered() can hold them by
// reference.
asio::awaitable<Response> ServiceServer::respond(const boost::system::error_code& error,
                                                 http::request_parser<http::string_body>& parser,
                                                 const asio::ip::address& peer) {
    if (error) {
        // After a parse error it is unknown where the next request would start, so the connection
        // is closed with the answer. These refusals bypass answered(), hence the separate count,
        // posted to io_ where the other statuses are counted.
        auto refused = errorResponse(400, "invalid_request");
        refused.keep_alive(false);
        asio::post(io_, [this] { ++metrics_.requestsByStatus[400]; });
        co_return refused;
    }
    auto request = parser.release();
    auto client = clientAddress(peer, request, options_.trustedProxies);
    // Built before the co_await: GCC 12 destroys a temporary with a destructor inside it twice.
    auto answering = asio::co_spawn(io_, answered(request, client), asio::use_awaitable);
    auto response = co_await std::move(answering);
    response.keep_alive(request.keep_alive());
    co_return response;
}

// Logs just the statuses listed; a 400, 404 or 405 leaves no line here. A path such as
// /halvex-remote/v1/join/abc is written as /halvex-remote/v1/join/…
void logRefusal(const Request& request, unsigned status, const asio::ip::address& client) {
    static constexpr std::array refusals{401u, 403u, 409u, 429u, 503u};
    if (std::find(refusals.begin(), refusals.end(), status) == refusals.end()) {
        return;
    }
    // The path only: a query may carry a code, and the paths that carry a session's identifier are named by
    // their kind alone.
    auto target = targetOf(request);
    std::string path = target ? std::string(target->path()) : std::string("?");
    for (std::string_view kind : {"/halvex-remote/v1/session/", "/halvex-remote/v1/join/"}) {
        if (path.starts_with(kind)) {
            path = std::string(kind) + "…";
        }
    }
    Log::info(LogCategory::general, "refused " + std::string(request.method_string()) + " " + path +
                                        " with " + std::to_string(status) + " from " + client.to_string());
}

// Measures the whole time until the answer is ready, waits for the store included, and counts the
// status the client will see, so a 503 made by answer() is in the figures too.
asio::awaitable<Response> ServiceServer::answered(const Request& request, const asio::ip::address& client) {
    auto began = std::chrono::steady_clock::now();
    auto response = co_await answer(request, client);
    metrics_.observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    logRefusal(request, response.result_int(), client);
    ++metrics_.requestsByStatus[response.result_int()];
    co_return response;
}

// Decides whether a request may reach the handlers at all. /metrics always may; /healthz may
// despite a lasting fault, but not before the database is ready. Both are compared with the raw
// target, so with a query added they are treated like other requests.
asio::awaitable<Response> ServiceServer::answer(const Request& request, const asio::ip::address& client) {
    // Until the database holds again what this node holds, its answers could contradict the others'.
    bool withoutDatabase = request.target() == "/metrics";
    // A store whose file was replaced takes nothing more; /healthz says why.
    auto fault = withoutDatabase ? std::nullopt : storeFault();
    try {
        if ((databaseReady_ && !(fault && fault->lasting && request.target() != "/healthz")) ||
            withoutDatabase) {
            // Awaited inside the try rather than passed on, so that an exception from a handler is
            // caught here and becomes the 503 below.
            co_return co_await handle(request, client);
        }
    } catch (const std::exception& error) {
        // The store failed: nothing was acknowledged, so the client may try again.
        Log::error(LogCategory::general, error.what());
    }
    auto failed = errorResponse(503, "unavailable");
    failed.set(http::field::retry_after, "5");
    co_return failed;
}

// Matches path and method together, so a known path with the wrong method usually ends as a 404:
// GET /oauth/token does. Only /oauth/authorize answers 405.
asio::awaitable<Response> ServiceServer::handle(const Request& request, const asio::ip::address& client) {
    auto target = targetOf(request);
    if (!target) {
        co_return errorResponse(400, "invalid_request");
    }
    std::string path = target->path();
    bool get = request.method() == http::verb::get;
    bool post = request.method() == http::verb::post;
    if (path == "/oauth/authorize") {
        if (get) {
            co_return co_await authorize(request, client);
        }
        if (post) {
            co_return co_await signIn(request, client);
        }
        co_return errorResponse(405, "method_not_allowed");
    }
    if (path == "/healthz" && get) {
        co_return co_await health();
    }
    if (path == "/metrics" && get) {
        co_return metricsPage();
    }
    if (path == "/oauth/token" && post) {
        co_return co_await token(request);
    }
    if (path == "/oauth/revoke" && post) {
        co_return co_await revoke(request);
    }
    if (!path.starts_with(relayPrefix)) {
        co_return errorResponse(404, "not_found");
    }
    // The prefix is cut off with its slash: /halvex-remote/v1/macs arrives as v1/macs.
    co_return co_await relayRoute(request, path.substr(relayPrefix.size()), client);
}

// Built from what the node has at hand, without awaiting the store, which is why it can be served
// while the database is down. The database section appears only when there is a node link.
Response ServiceServer::metricsPage() {
    Response page(http::status::ok, 11);
    page.set(http::field::content_type, "text/plain; version=0.0.4");
    std::optional<ServiceMetrics::Database> database;
    if (nodes_) {
        auto figures = shared_->figures();
        database = ServiceMetrics::Database{nodes_->listening(), databaseReady_, figures.connections,
                                            figures.failures};
    }
    ServiceMetrics::Gauges gauges{limits_.open(), presence_.size(), sessions_.size(), {}};
    // The figure is that of the calling thread, so this must run on the thread of io_ to describe
    // the state's thread. It has no connection count of its own.
    gauges.threads.push_back({"state", ConnectionThreads::callerBusySeconds(), std::nullopt});
    for (std::size_t index = 0; index < threads_.size(); ++index) {
        gauges.threads.push_back(
            {std::to_string(index), threads_[index].busySeconds(), threads_[index].connections()});
    }
    page.body() = metrics_.page(gauges, database);
    return page;
}

asio::awaitable<Response> ServiceServer::relayRoute(const Request& request, std::string relative,
                                                    const asio::ip::address& client) {
    bool get = request.method() == http::verb::get;
    bool post = request.method() == http::verb::post;
    if (relative == "oauth/client.json" && get) {
        co_return clientDocument(request);
    }
    if (relative == "oauth/callback" && get) {
        co_return callback(request);
    }
    if (relative == "v1/account" && get) {
        co_return co_await profile(request);
    }
    if (relative == "v1/macs" && get) {
        co_return co_await macs(request);
    }
    if (relative == "v1/guest/sessions" && post) {
        co_return co_await guestSession(request, client);
    }
    static constexpr std::string_view macsPrefix = "v1/macs/", sessionsSuffix = "/sessions";
    // A further slash rules the route out, so that the rest of the path is a single identifier.
    if (request.method() == http::verb::delete_ && relative.starts_with(macsPrefix) &&
        relative.find('/', macsPrefix.size()) == std::string::npos) {
        co_return co_await removeMac(request, relative.substr(macsPrefix.size()));
    }
    if (post && relative.starts_with(macsPrefix) && relative.ends_with(sessionsSuffix)) {
        // For v1/macs/ab/sessions the length is 19; less the prefix of 8 and the suffix of 9, two
        // characters are left: ab.
        auto mac =
            relative.substr(macsPrefix.size(), relative.size() - macsPrefix.size() - sessionsSuffix.size());
        co_return co_await ownerSession(request, mac);
    }
    co_return errorResponse(404, "not_found");
}

// A known fault is reported with its reason. Otherwise a lookup is made just to see whether the
// store answers: its result is dropped, and only an exception counts as unhealthy.
asio::awaitable<Response> ServiceServer::health() {
    if (auto fault = storeFault()) {
        auto failed = jsonResponse(503, {{"error", "storage_unavailable"}, {"reason", fault->reason}});
        failed.set(http::field::retry_after, "5");
        co_return failed;
    }
    try {
        std::string none;
        co_await state_.mac(none);
        co_return jsonResponse(200, {{"status", "ok"}});
    } catch (const std::exception& error) {
        Log::error(LogCategory::general, error.what());
    }
    co_return errorResponse(503, "storage_unavailable");
}

// Asks for the store's fault and logs it on the way. As every sweep and nearly every request comes
// through here, the same detail is logged again only after a minute, while a changed one is logged
// at once.
std::optional<ServiceStore::Fault> ServiceServer::storeFault() {
    auto fault = state_.storeFault();
    auto now = std::chrono::steady_clock::now();
    if (fault && (fault->detail != loggedFault_ || now - lastFaultLog_ >= std::chrono::minutes(1))) {
        Log::error(LogCategory::general, fault->detail);
        lastFaultLog_ = now;
    }
    // Emptied when the fault has gone, so that the same one coming back is logged immediately and
    // not held to the minute.
    loggedFault_ = fault ? fault->detail : std::string();
    return fault;
}

// Gives the digest of the presented token, not the token. Without the header, or with a scheme not
// spelled exactly "Bearer ", the result is empty, which callers must take as no token.
std::string ServiceServer::bearerDigest(const Request& request) {
    auto found = request.find(http::field::authorization);
    static constexpr std::string_view scheme = "Bearer ";
    if (found == request.end() || !found->value().starts_with(scheme)) {
        return {};
    }
    return digestHex(std::string(found->value().substr(scheme.size())));
}

// Finds the account behind the request's token. A missing or different scheme gives nullopt
// without asking the store; otherwise accountOf() decides.
asio::awaitable<std::optional<std::int64_t>> ServiceServer::bearer(const Request& request) const {
    auto found = request.find(http::field::authorization);
    static constexpr std::string_view scheme = "Bearer ";
    if (found == request.end() || !found->value().starts_with(scheme)) {
        co_return std::nullopt;
    }
    // Copied into this frame, so that the text stays alive while the lookup is awaited.
    std::string token(found->value().substr(scheme.size()));
    co_return co_await state_.accountOf(token);
}

}  // namespace halvex::service
