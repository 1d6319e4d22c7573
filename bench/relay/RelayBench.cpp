// Tunnel throughput through RelayTunnel and a Beast WebSocket on loopback, one direction and then both,
// beside a direct loopback TCP copy of the same bytes in the same run; and the tunnel's own cost: CPU
// of the host's thread per MB relayed, beside a plain TCP forwarder's thread copying the same bytes
// between two sockets in chunks of the same size. The host, the relay server and the tablet's end each
// run on a thread of their own, as the host, the service and the tablet are processes of their own; the
// direct copy that the ratios compare with has its reader on a thread of its own too, and the same copy
// with both ends on one thread is printed beside it. Beside each figure, the share of the copy's time
// each party's thread was busy shows which of them holds the copy back.
#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    // `name` tells the parties apart in a profile.
    explicit PartyThread(const char* name)
        : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {
        pthread_setname_np(thread_.native_handle(), name);
    }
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
    PartyThread far("direct-reader");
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
    PartyThread host("forwarder");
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

// The four parties of a tunnelled copy, in the order their CPU is kept.
enum Party { hostParty, relayParty, tabletParty, listenerParty, parties };
constexpr const char* partyNames[parties] = {"host", "relay", "tablet", "listener"};

// One direction or both: MB/s through the tunnel, the host's CPU milliseconds per MB, and the share of
// the copy's time each party's thread was busy.
struct Phase {
    double rate = 0;
    double hostCpu = 0;
    double busy[parties] = {};
};

double ownCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

struct Tunnelled {
    Phase one;
    Phase back;
    Phase both;
};

Tunnelled tunnelled(asio::io_context& io) {
    PartyThread host("host");
    PartyThread relayThread("relay");
    PartyThread far("tablet");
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

    auto cpus = [&] {
        return std::array<double, parties>{host.cpuSeconds(), relayThread.cpuSeconds(), far.cpuSeconds(),
                                           ownCpuSeconds()};
    };
    // Runs `start` and waits for `done`; `bytes` is what crossed the tunnel in all.
    auto measure = [&](const std::function<void()>& start, const std::function<bool()>& done, double bytes) {
        Phase phase;
        auto before = cpus();
        auto began = std::chrono::steady_clock::now();
        start();
        runUntil(io, done);
        auto wall = seconds(began);
        auto after = cpus();
        phase.rate = bytes / 1e6 / wall;
        phase.hostCpu = (after[hostParty] - before[hostParty]) * 1000 / (bytes / 1e6);
        for (int party = 0; party < parties; ++party) {
            phase.busy[party] = (after[party] - before[party]) / wall;
        }
        return phase;
    };

    Tunnelled figures;
    std::atomic<std::size_t> atTablet = 0;
    std::atomic<std::size_t> atListener = 0;
    figures.one = measure(
        [&] {
            asio::co_spawn(io, writeAll(local), ignore);
            asio::co_spawn(far.io(), readAll(tablet, atTablet), ignore);
        },
        [&] { return atTablet >= total; }, double(total));
    figures.back = measure(
        [&] {
            asio::co_spawn(far.io(), writeAll(tablet), ignore);
            asio::co_spawn(io, readAll(local, atListener), ignore);
        },
        [&] { return atListener >= total; }, double(total));
    atTablet = 0;
    atListener = 0;
    figures.both = measure(
        [&] {
            asio::co_spawn(io, writeAll(local), ignore);
            asio::co_spawn(far.io(), writeAll(tablet), ignore);
            asio::co_spawn(far.io(), readAll(tablet, atTablet), ignore);
            asio::co_spawn(io, readAll(local, atListener), ignore);
        },
        [&] { return atTablet >= total && atListener >= total; }, 2.0 * double(total));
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

// Median, lowest and highest of `values`, as "m (l-h)".
std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", values[values.size() / 2], values.front(),
                  values.back());
    return text;
}

}  // namespace

int main() {
    asio::io_context io;
    // The machine's other work moves a copy this short by a third between runs, so each tunnelled run is
    // set against the mean of the direct copies just before and just after it, and the ratios' median of
    // several runs is the figure; each tunnelled run's CPU is set against a forwarder measured beside it.
    constexpr int runs = 7;
    std::vector<double> copies{direct(io, true)};
    std::vector<double> oneThreadCopies;
    std::vector<double> plainCpus;
    std::vector<Tunnelled> tunnels;
    for (int run = 0; run < runs; ++run) {
        oneThreadCopies.push_back(direct(io, false));
        plainCpus.push_back(forwarderCpuPerMegabyte(io));
        tunnels.push_back(tunnelled(io));
        copies.push_back(direct(io, true));
    }
    std::printf("%d runs; median (lowest-highest) of the runs' ratios\n", runs);
    std::printf("direct TCP copy:        %8.1f MB/s median (its two ends on one thread: %.1f MB/s)\n",
                median(copies), median(oneThreadCopies));
    std::printf("host CPU per MB, plain TCP forwarder: %.2f ms median\n", median(plainCpus));
    auto report = [&](const char* name, Phase Tunnelled::*phase) {
        std::vector<double> rates;
        std::vector<double> ratios;
        std::vector<double> cpus;
        std::vector<double> cpuRatios;
        std::vector<double> busy[parties];
        for (int run = 0; run < runs; ++run) {
            const auto& figures = tunnels[run].*phase;
            rates.push_back(figures.rate);
            ratios.push_back(figures.rate / ((copies[run] + copies[run + 1]) / 2));
            cpus.push_back(figures.hostCpu);
            cpuRatios.push_back(figures.hostCpu / plainCpus[run]);
            for (int party = 0; party < parties; ++party) {
                busy[party].push_back(figures.busy[party]);
            }
        }
        std::printf(
            "tunnel, %-14s %8.1f MB/s median; of direct %s; host CPU %.2f ms/MB, of the forwarder %s\n", name,
            median(rates), spread(ratios).c_str(), median(cpus), spread(cpuRatios).c_str());
        std::printf("  threads busy:");
        for (int party = 0; party < parties; ++party) {
            std::printf(" %s %.0f%%", partyNames[party], 100 * median(busy[party]));
        }
        std::printf("\n");
    };
    report("host to relay:", &Tunnelled::one);
    report("relay to host:", &Tunnelled::back);
    report("both (sum):", &Tunnelled::both);
    return 0;
}
