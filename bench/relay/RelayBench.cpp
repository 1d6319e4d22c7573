// Tunnel throughput through RelayTunnel and a Beast WebSocket on loopback, one direction and then both,
// beside a direct loopback TCP copy of the same bytes in the same run; and the tunnel's own cost: CPU
// of the host's thread per MB relayed, beside a plain TCP forwarder's thread copying the same bytes
// between two sockets in chunks of the same size. The host, the relay server and the tablet's end each
// run on a thread of their own, as the host, the service and the tablet are processes of their own; the
// direct copy that the ratios compare with has its reader on a thread of its own too, and the same copy
// with both ends on one thread is printed beside it.
#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

#include "app/account/HalvexService.h"
#include "app/relay/RelayTunnel.h"
#include "support/TestRelayServer.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using halvex::test::TestRelayServer;

namespace {

constexpr std::size_t total = 32u << 20;
constexpr double megabytes = double(total) / 1e6;

void runUntil(asio::io_context& io, const std::function<bool()>& done) {
    while (!done()) {
        io.restart();
        io.run_for(std::chrono::milliseconds(1));
    }
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes `total` bytes on `socket` and reads `total` bytes from `from`, counting what arrived.
asio::awaitable<void> writeAll(tcp::socket& socket) {
    std::string chunk(65536, 'x');
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        co_await asio::async_write(socket, asio::buffer(chunk), asio::use_awaitable);
    }
}

asio::awaitable<void> readAll(tcp::socket& socket, std::atomic<std::size_t>& received) {
    std::vector<char> chunk(65536);
    while (received < total) {
        received += co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
    }
}

void ignore(std::exception_ptr) {}

// A party on a thread of its own; the host's CPU time is the figure.
class PartyThread {
  public:
    PartyThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~PartyThread() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    asio::io_context& io() { return io_; }
    // Runs `work` on the party's thread and returns its result.
    template <typename Work>
    auto call(Work work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        asio::post(io_, [&task] { task(); });
        return result.get();
    }
    double cpuSeconds() {
        clockid_t clock{};
        pthread_getcpuclockid(thread_.native_handle(), &clock);
        timespec time{};
        clock_gettime(clock, &time);
        return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
    }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// The reference copy: the reader on a thread of its own, as the tunnel's far end, or beside the writer.
double direct(asio::io_context& io, bool readerApart) {
    PartyThread far;
    auto& readerIo = readerApart ? far.io() : io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server(readerIo, acceptor.local_endpoint().protocol(), acceptor.accept().release());
    std::atomic<std::size_t> received = 0;
    auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, writeAll(client), ignore);
    asio::co_spawn(readerIo, readAll(server, received), ignore);
    runUntil(io, [&] { return received >= total; });
    auto rate = total / seconds(start) / 1e6;
    far.call([&] {
        boost::system::error_code ignored;
        server.close(ignored);
    });
    return rate;
}

asio::awaitable<void> forward(tcp::socket& from, tcp::socket& to) {
    std::vector<char> chunk(65536);
    for (;;) {
        auto count = co_await from.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        co_await asio::async_write(to, asio::buffer(chunk.data(), count), asio::use_awaitable);
    }
}

// A plain TCP copy on the host's thread: bytes read from one socket are written to another, one chunk
// of at most 65,536 bytes at a time. Its CPU milliseconds per MB.
double forwarderCpuPerMegabyte(asio::io_context& io) {
    PartyThread host;
    tcp::acceptor in(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::acceptor out(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket writer(io);
    tcp::socket hostIn(host.io());
    tcp::socket hostOut(host.io());
    writer.connect(in.local_endpoint());
    hostIn = tcp::socket(host.io(), in.local_endpoint().protocol(), in.accept().release());
    hostOut.connect(out.local_endpoint());
    auto reader = out.accept();
    std::atomic<std::size_t> received = 0;
    double before = host.cpuSeconds();
    asio::co_spawn(host.io(), forward(hostIn, hostOut), ignore);
    asio::co_spawn(io, writeAll(writer), ignore);
    asio::co_spawn(io, readAll(reader, received), ignore);
    runUntil(io, [&] { return received >= total; });
    double cpu = host.cpuSeconds() - before;
    std::promise<void> closed;
    asio::post(host.io(), [&] {
        boost::system::error_code ignored;
        hostIn.close(ignored);
        hostOut.close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
    return cpu * 1000 / megabytes;
}

struct Tunnelled {
    double one = 0;
    double back = 0;
    double both = 0;
    double cpuOne = 0;
    double cpuBack = 0;
    double cpuBoth = 0;
};

Tunnelled tunnelled(asio::io_context& io) {
    PartyThread host;
    PartyThread relayThread;
    PartyThread far;
    std::optional<TestRelayServer> relay;
    relayThread.call([&] { relay.emplace(relayThread.io().get_executor()); });
    halvex::HalvexService service(io.get_executor(), relay->url());
    tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto socket = halvex::RelaySocket::make(host.io().get_executor(), service.socket("v1/session/bench"));
    socket->resume();
    runUntil(io, [&] { return relayThread.call([&] { return !relay->peers().empty(); }); });
    auto port = relayThread.call([&] { return relay->peers().back()->join(); });
    halvex::RelayTunnel tunnel(socket, listener.local_endpoint());
    asio::co_spawn(host.io(), tunnel.run({}), ignore);
    std::optional<tcp::socket> accepted;
    listener.async_accept(
        [&](boost::system::error_code, tcp::socket socket) { accepted.emplace(std::move(socket)); });
    runUntil(io, [&] { return accepted.has_value(); });
    auto& local = *accepted;
    tcp::socket tablet(far.io());
    tablet.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));

    Tunnelled figures;
    std::atomic<std::size_t> atTablet = 0;
    double before = host.cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, writeAll(local), ignore);
    asio::co_spawn(far.io(), readAll(tablet, atTablet), ignore);
    runUntil(io, [&] { return atTablet >= total; });
    figures.one = megabytes / seconds(start);
    figures.cpuOne = (host.cpuSeconds() - before) * 1000 / megabytes;

    std::atomic<std::size_t> atListener = 0;
    before = host.cpuSeconds();
    start = std::chrono::steady_clock::now();
    asio::co_spawn(far.io(), writeAll(tablet), ignore);
    asio::co_spawn(io, readAll(local, atListener), ignore);
    runUntil(io, [&] { return atListener >= total; });
    figures.back = megabytes / seconds(start);
    figures.cpuBack = (host.cpuSeconds() - before) * 1000 / megabytes;

    atTablet = 0;
    atListener = 0;
    before = host.cpuSeconds();
    start = std::chrono::steady_clock::now();
    asio::co_spawn(io, writeAll(local), ignore);
    asio::co_spawn(far.io(), writeAll(tablet), ignore);
    asio::co_spawn(far.io(), readAll(tablet, atTablet), ignore);
    asio::co_spawn(io, readAll(local, atListener), ignore);
    runUntil(io, [&] { return atTablet >= total && atListener >= total; });
    figures.both = 2 * megabytes / seconds(start);
    figures.cpuBoth = (host.cpuSeconds() - before) * 1000 / (2 * megabytes);
    host.call([&] { socket->close(); });
    far.call([&] {
        boost::system::error_code ignored;
        tablet.close(ignored);
    });
    relayThread.call([&] { relay.reset(); });
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    asio::io_context io;
    // Medians of three, as the machine's other work disturbs so short a copy.
    std::vector<double> copies;
    std::vector<double> oneThreadCopies;
    std::vector<double> plainCpus;
    std::vector<Tunnelled> runs;
    for (int run = 0; run < 3; ++run) {
        copies.push_back(direct(io, true));
        oneThreadCopies.push_back(direct(io, false));
        plainCpus.push_back(forwarderCpuPerMegabyte(io));
        runs.push_back(tunnelled(io));
    }
    auto of = [&](double Tunnelled::*field) {
        std::vector<double> values;
        for (const auto& run : runs) {
            values.push_back(run.*field);
        }
        return median(values);
    };
    auto copy = median(copies);
    auto plainCpu = median(plainCpus);
    Tunnelled tunnel{of(&Tunnelled::one),    of(&Tunnelled::back),    of(&Tunnelled::both),
                     of(&Tunnelled::cpuOne), of(&Tunnelled::cpuBack), of(&Tunnelled::cpuBoth)};
    std::printf("medians of 3 runs\n");
    std::printf("direct TCP copy:        %8.1f MB/s (its two ends on one thread: %.1f MB/s)\n", copy,
                median(oneThreadCopies));
    std::printf("tunnel, host to relay:  %8.1f MB/s (%.2f of direct)\n", tunnel.one, tunnel.one / copy);
    std::printf("tunnel, relay to host:  %8.1f MB/s (%.2f of direct)\n", tunnel.back, tunnel.back / copy);
    std::printf("tunnel, both (sum):     %8.1f MB/s (%.2f of direct)\n", tunnel.both, tunnel.both / copy);
    std::printf(
        "host CPU per MB: plain TCP forwarder %.2f ms; tunnel host to relay %.2f ms (%.2f of the "
        "forwarder), relay to host %.2f ms (%.2f), both %.2f ms (%.2f)\n",
        plainCpu, tunnel.cpuOne, tunnel.cpuOne / plainCpu, tunnel.cpuBack, tunnel.cpuBack / plainCpu,
        tunnel.cpuBoth, tunnel.cpuBoth / plainCpu);
    return 0;
}
