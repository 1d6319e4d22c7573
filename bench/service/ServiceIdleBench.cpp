// What idle hosts cost halvex-service: COUNT presence sockets (10,000 by default) opened at once, as hosts
// coming back after a node went away do, on plain sockets and on the service's own TLS, then on
// PostgreSQL, where each host's arrival is a few statements, with one connection to the database and with the
// node's default pool: there the hosts are known already and come back at once, as after their node went
// away. Prints how many came online, the median, 99th percentile and last of their times to
// "online" from the moment they all began, how many failed or timed out, and the node's resident memory per
// socket once they are all idle.
// `bench-service-idle [COUNT [STORM]]`: STORM (5,000 by default) is the count on PostgreSQL. TLS sockets open
// in waves of 500, which one thread's handshakes keep up with.
#include <sys/resource.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "service/PostgresServer.h"
#include "service/ServiceProcess.h"
#include "service/TestAuthority.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string fingerprint(64, 'b');
// A host that hears nothing for this long after asking counts as timed out, as the host's 12 s for "online".
constexpr auto onlineLimit = 12s;

std::string macOf(std::size_t index) {
    char text[48];
    std::snprintf(text, sizeof text, "%08zx-4e5f-4a6b-8c7d-9e0f1a2b3c4d", index % 0x100000000);
    return text;
}

struct Tally {
    std::size_t failed = 0;
    std::vector<Clock::duration> online;

    double seconds(double fraction) {
        if (online.empty()) {
            return 0;
        }
        std::sort(online.begin(), online.end());
        auto index = static_cast<std::size_t>(fraction * double(online.size() - 1));
        return std::chrono::duration<double>(online[index]).count();
    }
};

// One host: its presence socket, kept open by `keep` once "online" arrived.
template <typename Stream>
asio::awaitable<void> host(Stream& stream, tcp::endpoint node, std::string target, std::string token,
                           Tally& tally, Clock::time_point began) {
    auto& socket = beast::get_lowest_layer(stream);
    auto [refused] = co_await socket.async_connect(node, asio::as_tuple(asio::use_awaitable));
    if constexpr (!std::is_same_v<Stream, websocket::stream<tcp::socket>>) {
        if (!refused) {
            std::tie(refused) = co_await stream.next_layer().async_handshake(
                asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        }
    }
    if (!refused) {
        stream.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
            request.set(beast::http::field::authorization, "Bearer " + token);
        }));
        std::tie(refused) =
            co_await stream.async_handshake("127.0.0.1", target, asio::as_tuple(asio::use_awaitable));
    }
    beast::flat_buffer buffer;
    if (!refused) {
        std::size_t size = 0;
        std::tie(refused, size) = co_await stream.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    }
    auto took = Clock::now() - began;
    if (refused || beast::buffers_to_string(buffer.data()).find("online") == std::string::npos ||
        took > onlineLimit) {
        ++tally.failed;
        co_return;
    }
    tally.online.push_back(took);
}

// Opens the `count` presence sockets, `wave` at once (each timed from its wave's start); they stay open in
// `streams`.
template <typename Stream, typename... Context>
Tally arrive(asio::io_context& io, std::vector<std::unique_ptr<Stream>>& streams, tcp::endpoint endpoint,
             std::size_t count, std::size_t wave, const std::string& token, Context&... context) {
    Tally tally;
    for (std::size_t first = 0; first < count; first += wave) {
        auto began = Clock::now();
        for (auto index = first; index < std::min(count, first + wave); ++index) {
            streams.push_back(std::make_unique<Stream>(io, context...));
            auto target =
                "/halvex-remote/v1/presence/" + macOf(index) + "?name=Mesa&fingerprint=" + fingerprint;
            asio::co_spawn(io, host(*streams.back(), endpoint, target, token, tally, began), asio::detached);
        }
        io.restart();
        io.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(onlineLimit + 5s));
    }
    return tally;
}

// With `comingBack`, the hosts are known to the node's database already, as when their node went away: they
// arrive once untimed, leave, and arrive again.
template <typename Stream, typename... Context>
void measure(const char* name, std::size_t count, std::size_t wave, const std::vector<std::string>& options,
             bool comingBack, Context&... context) {
    halvex::test::ServiceProcess node(options, {"prlimit", "--nofile=" + std::to_string(count + 2000)});
    auto token = halvex::test::signedInAccess(node.url());
    auto parsed = boost::urls::parse_uri(node.url());
    tcp::endpoint endpoint{asio::ip::make_address(parsed->host()),
                           static_cast<unsigned short>(parsed->port_number())};
    std::this_thread::sleep_for(1s);
    auto before = node.residentKilobytes();
    asio::io_context io;
    std::vector<std::unique_ptr<Stream>> streams;
    if (comingBack) {
        arrive(io, streams, endpoint, count, wave, token, context...);
        streams.clear();
        std::this_thread::sleep_for(3s);
    }
    auto tally = arrive(io, streams, endpoint, count, wave, token, context...);
    std::this_thread::sleep_for(2s);
    auto after = node.residentKilobytes();
    auto online = tally.online.size();
    std::printf(
        "%-34s %6zu online, %5zu failed or over %lld s, online after p50 %5.2f s p99 %5.2f s last %5.2f s, "
        "%6.1f kB per socket (%ld kB before, %ld kB after)\n",
        name, online, tally.failed, static_cast<long long>(onlineLimit.count()), tally.seconds(0.5),
        tally.seconds(0.99), tally.seconds(1), online ? double(after - before) / double(online) : 0.0, before,
        after);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
    std::size_t storm = argc > 2 ? std::stoul(argv[2]) : 5000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::vector<std::string> common{"--auto-approve",
                                          "--user",
                                          "7:Ana:ana@example.com",
                                          "--max-connections-per-address",
                                          "100000",
                                          "--idle-timeout",
                                          "30",
                                          "--max-computers",
                                          "1000000"};
    std::printf("halvex-service");
    for (const auto& option : common) {
        std::printf(" %s", option.c_str());
    }
    std::printf(", one thread of clients opening every socket at once\n");
    if (count > 0) {
        measure<websocket::stream<tcp::socket>>("plain, in memory", count, count, common, false);
    }

    halvex::test::TestAuthority authority;
    auto tls = common;
    tls.insert(tls.end(), {"--certificate", authority.certificate().string(), "--private-key",
                           authority.privateKey().string()});
    ::setenv("SSL_CERT_FILE", authority.authority().c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", authority.authority().c_str(), 1);
    asio::ssl::context client(asio::ssl::context::tls_client);
    client.set_verify_mode(asio::ssl::verify_none);
    if (count > 0) {
        // The node's one thread makes about 500 handshakes a second: more at once would outlast the first
        // request's 3 s.
        measure<websocket::stream<beast::ssl_stream<tcp::socket>>>("TLS, in memory, waves of 500", count, 500,
                                                                   tls, false, client);
    }

    // A database of its own for each, so that the second does not find the first's hosts registered.
    for (const char* connections : {"1", "4"}) {
        if (storm == 0) {
            break;
        }
        halvex::test::PostgresServer database;
        auto shared = common;
        shared.insert(shared.end(),
                      {"--database", database.address(), "--database-connections", connections});
        auto name = std::string("plain, PostgreSQL, ") + connections + " connection(s), back";
        measure<websocket::stream<tcp::socket>>(name.c_str(), storm, storm, shared, true);
    }
}
