// halvex-service under load: 1,000 simulated hosts keeping presence and 100 relayed sessions, each carrying
// a picture stream of 4 Mbit/s from the host's end and small input messages from the tablet's, one message
// in flight per direction. Run on one node with SQLite, one node with PostgreSQL, then two nodes on one
// PostgreSQL, where a host's sessions are asked through the node that does not hold its presence and both
// relay ends meet on the node the session identifier picks (as the front proxy's hashing does). Prints CPU
// and memory per node, p99 signal latency (session asked to "connect" read at the host) and bytes relayed.
// Then times sign-ins of an account of the database through the sign-in page, one after another: from the
// form's submission to the redirect with the code, Argon2id's check among it.
// `bench-service-load [SESSIONS [MBIT [PROGRAM]]]` scales the sessions and their rate down for a smaller
// machine; PROGRAM is an older halvex-service to measure in place of this one (without accounts, its sign-in
// is the development one that answers at once). `bench-service-load cores SESSIONS [MBIT [PROGRAM]]` runs
// one SQLite node pinned to 1, 2 and 4 of the cores kept for benches (11-14) with SESSIONS per core, each
// directly and behind nginx, and prints CPU per GB relayed for the node and for nginx.
#include <sched.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "app/account/HalvexService.h"
#include "app/base/Json.h"
#include "service/NginxFront.h"
#include "service/PostgresServer.h"
#include "service/RawConnection.h"
#include "service/ServiceProcess.h"
#include "service/SignInClient.h"
#include "support/TestHttpServer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using halvex::test::ServiceProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t hostCount = 1000;
constexpr std::size_t latencySamples = 400;
constexpr std::size_t pictureMessage = 62500;
constexpr std::size_t inputMessage = 64;
constexpr auto window = 10s;
const std::string fingerprint(64, 'b');

using Stream = websocket::stream<tcp::socket>;

tcp::endpoint endpointOf(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    return {asio::ip::make_address(parsed->host()), static_cast<unsigned short>(parsed->port_number())};
}

std::string field(const std::string& text, std::string_view key) {
    auto value =
        halvex::json::optionalString(halvex::json::object(halvex::json::parse(text), "message"), key);
    return value ? *value : "";
}

std::string macOf(std::size_t index) {
    char text[48];
    std::snprintf(text, sizeof text, "%08zx-4e5f-4a6b-8c7d-9e0f1a2b3c4d", index);
    return text;
}

// A blocking WebSocket from its own loopback address, its I/O later run by `io`; null when refused.
std::unique_ptr<Stream> openSocket(asio::io_context& io, const std::string& url, const std::string& target,
                                   const std::string& token, const std::string& source) {
    auto stream = std::make_unique<Stream>(io);
    beast::error_code error;
    auto& socket = stream->next_layer();
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(source), 0}, error);
    socket.connect(endpointOf(url), error);
    if (error) {
        return nullptr;
    }
    stream->set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
        if (!token.empty()) {
            request.set(http::field::authorization, "Bearer " + token);
        }
    }));
    stream->handshake("127.0.0.1", target, error);
    return error ? nullptr : std::move(stream);
}

std::string readText(Stream& stream) {
    beast::flat_buffer buffer;
    beast::error_code error;
    stream.read(buffer, error);
    return error ? "" : beast::buffers_to_string(buffer.data());
}

struct Answer {
    unsigned status = 0;
    std::string body;
};

Answer post(const std::string& url, const std::string& target, const std::string& access,
            const std::string& body) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    socket.connect(endpointOf(url), error);
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + access);
    request.body() = body;
    request.prepare_payload();
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!error) {
        http::write(socket, request, error);
    }
    if (!error) {
        http::read(socket, buffer, response, error);
    }
    return error ? Answer{} : Answer{response.result_int(), response.body()};
}

// A host's presence socket: reads signals on the I/O thread and notes when the last "connect" came.
struct Presence {
    std::unique_ptr<Stream> stream;
    beast::flat_buffer buffer;
    std::atomic<Clock::rep> connectAt{0};

    void listen() {
        stream->async_read(buffer, [this](beast::error_code error, std::size_t) {
            if (error) {
                return;
            }
            if (field(beast::buffers_to_string(buffer.data()), "event") == "connect") {
                connectAt = Clock::now().time_since_epoch().count();
            }
            buffer.consume(buffer.size());
            listen();
        });
    }
};

// One direction of a relayed session: `from` sends a message of `size` bytes every `period` while the
// previous one is done, `to` counts what arrives.
struct Flow {
    Stream* from = nullptr;
    Stream* to = nullptr;
    std::string message;
    Clock::duration period{};
    std::unique_ptr<asio::steady_timer> timer;
    beast::flat_buffer buffer;
    bool writing = false;
    bool running = true;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> skipped{0};

    void start(asio::io_context& io) {
        timer = std::make_unique<asio::steady_timer>(io);
        from->binary(true);
        tick(Clock::now());
        read();
    }
    void tick(Clock::time_point at) {
        timer->expires_at(at);
        timer->async_wait([this, at](beast::error_code error) {
            if (error || !running) {
                return;
            }
            if (writing) {
                ++skipped;
            } else {
                writing = true;
                from->async_write(asio::buffer(message),
                                  [this](beast::error_code, std::size_t) { writing = false; });
            }
            tick(at + period);
        });
    }
    void read() {
        to->async_read(buffer, [this](beast::error_code error, std::size_t size) {
            if (error) {
                return;
            }
            received += size;
            buffer.consume(buffer.size());
            read();
        });
    }
};

struct Session {
    std::unique_ptr<Stream> hostEnd;
    std::unique_ptr<Stream> tablet;
    Flow picture;
    Flow input;
};

struct Cpu {
    double ticks = 0;
    Clock::time_point at;
};

Cpu cpuOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    // utime and stime are fields 14 and 15, the 12th and 13th after the state.
    return {values.size() > 12 ? std::stod(values[11]) + std::stod(values[12]) : 0, Clock::now()};
}

double percentOfCore(const Cpu& before, const Cpu& after) {
    auto seconds = std::chrono::duration<double>(after.at - before.at).count();
    return 100.0 * (after.ticks - before.ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

struct Load {
    std::size_t sessions;
    double megabits;
    // The service measured: this build's, or an older one.
    std::string program = HALVEX_SERVICE_PROGRAM;
    // The cores' run: the cores the node is pinned to (taskset's list), its --threads (none for an older
    // service), nginx's workers in front of it (none without nginx), and the load's own threads.
    std::string cores;
    std::optional<std::size_t> threads;
    unsigned nginxWorkers = 0;
    std::size_t generators = 1;
};

// The CPU a process and its children (nginx's workers) have used, in clock ticks.
double treeTicks(int pid) {
    auto ticks = cpuOf(pid).ticks;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (int child = 0; children >> child;) {
        ticks += treeTicks(child);
    }
    return ticks;
}

constexpr std::size_t signInSamples = 200;
const std::string signInPassword = "cavalo correto bateria";

// Sign-ins one after another from a fresh page each: the form's submission to the code's redirect.
void signIns(const std::string& url, bool withPassword) {
    asio::io_context io;
    halvex::HalvexService client(io.get_executor(), url);
    auto address = client.authorizationURL("s", std::string(50, 'v'));
    std::vector<double> times;
    for (std::size_t sample = 0; sample < signInSamples; ++sample) {
        halvex::test::SignInClient browser(url);
        halvex::test::SignInClient::Answer answer;
        auto started = Clock::now();
        if (withPassword) {
            browser.open(address);
            started = Clock::now();
            answer = browser.signIn("bea@example.com", signInPassword);
        } else {
            answer = browser.open(address);
        }
        if (answer.status == 302 && !halvex::test::codeOf(answer.header("Location")).empty()) {
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
    }
    std::printf("  sign-in, %s:%s p50 %.1f ms, p99 %.1f ms over %zu of %zu\n",
                withPassword ? "form to code, Argon2id" : "page answered at once (development)",
                withPassword ? "   " : "", percentile(times, 0.5), percentile(times, 0.99), times.size(),
                signInSamples);
}

void run(const char* title, const std::vector<std::string>& databases, const Load& load) {
    std::printf("== %s\n", title);
    // An older service has no accounts; its database is left as that service makes it.
    bool accounts = load.program == HALVEX_SERVICE_PROGRAM;
    if (accounts) {
        halvex::test::addAccount(databases.front(), "Bea", "bea@example.com", signInPassword);
    }
    std::vector<std::unique_ptr<ServiceProcess>> nodes;
    for (const auto& database : databases) {
        std::vector<std::string> options{"--auto-approve",
                                         "--user",
                                         "7:Ana:ana@example.com",
                                         "--max-connections",
                                         "20000",
                                         "--max-computers",
                                         "100000",
                                         "--database",
                                         database};
        if (load.nginxWorkers > 0) {
            // nginx's connections carry many clients: they count only towards the node's total.
            options.insert(options.end(), {"--trusted-proxy", "127.0.0.1"});
        }
        if (load.threads) {
            options.insert(options.end(), {"--threads", std::to_string(*load.threads)});
        }
        auto launcher = load.cores.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"taskset", "-c", load.cores};
        nodes.push_back(std::make_unique<ServiceProcess>(options, launcher, load.program));
    }
    std::unique_ptr<halvex::test::NginxFront> front;
    if (load.nginxWorkers > 0) {
        halvex::test::NginxFront::Setup setup;
        for (auto& node : nodes) {
            setup.nodes.push_back(node->port());
        }
        setup.workers = load.nginxWorkers;
        setup.workerConnections = 16384;
        front = std::make_unique<halvex::test::NginxFront>(setup);
    }
    auto urlOf = [&](std::size_t index) { return front ? front->url() : nodes[index % nodes.size()]->url(); };
    // Signed in at the node: the sign-in is not what is measured.
    auto access = halvex::test::signedInAccess(nodes.front()->url());

    // The load's threads: the hosts' presence on the first, the sessions spread over all.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::thread> threads;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> works;
    for (std::size_t index = 0; index < load.generators; ++index) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        works.push_back(asio::make_work_guard(*contexts.back()));
        threads.emplace_back([raw = contexts.back().get()] { raw->run(); });
    }
    auto& io = *contexts.front();
    auto idleBefore = nodes.front()->residentKilobytes();

    std::vector<std::unique_ptr<Presence>> hosts;
    auto start = Clock::now();
    // Every session has its host, and the signals have idle ones.
    auto hostTotal = std::max(hostCount, load.sessions + latencySamples);
    for (std::size_t index = 0; index < hostTotal; ++index) {
        auto host = std::make_unique<Presence>();
        host->stream =
            openSocket(io, urlOf(index),
                       "/halvex-remote/v1/presence/" + macOf(index) + "?name=Mesa&fingerprint=" + fingerprint,
                       access, halvex::test::floodSource(index, 200));
        if (!host->stream || field(readText(*host->stream), "event") != "online") {
            std::printf("  host %zu did not come online; stopping here\n", index);
            break;
        }
        asio::post(io, [raw = host.get()] { raw->listen(); });
        hosts.push_back(std::move(host));
    }
    std::printf("  hosts online:                 %6zu of %zu in %.1f s\n", hosts.size(), hostTotal,
                std::chrono::duration<double>(Clock::now() - start).count());
    if (nodes.size() == 1 && !hosts.empty()) {
        std::printf("  memory per idle host:         %6.1f kB\n",
                    static_cast<double>(nodes.front()->residentKilobytes() - idleBefore) /
                        static_cast<double>(hosts.size()));
    }

    // Asks a session of host `index` through the node not holding its presence; the answer and the latency.
    std::vector<double> latencies;
    auto ask = [&](std::size_t index) -> Answer {
        auto& host = *hosts[index];
        host.connectAt = 0;
        auto asked = Clock::now();
        auto answer = post(urlOf(index + 1), "/halvex-remote/v1/macs/" + macOf(index) + "/sessions", access,
                           R"({"kind":"owner"})");
        while (answer.status == 200 && host.connectAt == 0 && Clock::now() < asked + 10s) {
            std::this_thread::sleep_for(100us);
        }
        if (host.connectAt != 0) {
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::duration(host.connectAt) -
                                                                          asked.time_since_epoch())
                                    .count());
        }
        return answer;
    };

    std::vector<std::unique_ptr<Session>> sessions;
    auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(pictureMessage * 8.0 / (load.megabits * 1e6)));
    for (std::size_t index = 0; index < std::min(load.sessions, hosts.size()); ++index) {
        auto answer = ask(index);
        auto id = answer.status == 200 ? field(answer.body, "session") : "";
        std::transform(id.begin(), id.end(), id.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        auto relay = id.empty() ? "" : urlOf(std::stoul(id.substr(0, 1), nullptr, 16));
        auto source = "127.0.1." + std::to_string(2 + index / 100);
        auto session = std::make_unique<Session>();
        auto& sessionIo = *contexts[index % contexts.size()];
        if (!id.empty()) {
            session->hostEnd =
                openSocket(sessionIo, relay, "/halvex-remote/v1/session/" + id, access, source);
            session->tablet = openSocket(sessionIo, relay, "/halvex-remote/v1/join/" + id, access, source);
        }
        if (!session->hostEnd || !session->tablet || field(readText(*session->hostEnd), "event") != "ready") {
            std::printf("  session %zu was not relayed (status %u); stopping here\n", index, answer.status);
            break;
        }
        auto& picture = session->picture;
        picture.from = session->hostEnd.get();
        picture.to = session->tablet.get();
        picture.message.assign(pictureMessage, 'p');
        picture.period = period;
        auto& input = session->input;
        input.from = session->tablet.get();
        input.to = session->hostEnd.get();
        input.message.assign(inputMessage, 'i');
        input.period = period;
        sessions.push_back(std::move(session));
    }
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        auto& sessionIo = *contexts[index % contexts.size()];
        asio::post(sessionIo, [&sessionIo, raw = sessions[index].get()] {
            raw->picture.start(sessionIo);
            raw->input.start(sessionIo);
        });
    }

    std::vector<Cpu> before;
    for (auto& node : nodes) {
        before.push_back(cpuOf(node->process().pid()));
    }
    auto frontBefore = front ? treeTicks(front->pid()) : 0.0;
    start = Clock::now();
    // Signals asked of idle hosts while the sessions relay.
    auto idle = hosts.size() - sessions.size();
    for (std::size_t sample = 0; idle > 0 && sample < latencySamples; ++sample) {
        ask(sessions.size() + sample % idle);
        std::this_thread::sleep_until(start + window * (sample + 1) / latencySamples);
    }
    std::this_thread::sleep_until(start + window);
    std::uint64_t relayed = 0;
    std::uint64_t skipped = 0;
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        asio::post(*contexts[index % contexts.size()],
                   [raw = sessions[index].get()] { raw->picture.running = raw->input.running = false; });
    }
    for (auto& session : sessions) {
        relayed += session->picture.received + session->input.received;
        skipped += session->picture.skipped;
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto gigabytes = static_cast<double>(relayed) / 1e9;
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        auto cpu = percentOfCore(before[index], cpuOf(nodes[index]->process().pid()));
        std::printf("  node %zu: CPU %5.1f %% of a core, memory %7ld kB, CPU per GB relayed %.2f s\n",
                    index + 1, cpu, nodes[index]->residentKilobytes(), cpu / 100 * seconds / gigabytes);
    }
    if (front) {
        auto cpuSeconds =
            (treeTicks(front->pid()) - frontBefore) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::printf("  nginx (%u workers): CPU %5.1f %% of a core, CPU per GB relayed %.2f s\n",
                    load.nginxWorkers, 100 * cpuSeconds / seconds, cpuSeconds / gigabytes);
    }
    auto target = static_cast<double>(sessions.size()) *
                  (load.megabits * 1e6 / 8 + inputMessage / std::chrono::duration<double>(period).count());
    std::printf("  sessions relayed:             %6zu at %.1f Mbit/s each\n", sessions.size(), load.megabits);
    std::printf("  bytes relayed per second:     %6.1f MB/s (%.0f %% of the %.1f MB/s offered)\n",
                static_cast<double>(relayed) / seconds / 1e6,
                100.0 * static_cast<double>(relayed) / seconds / target, target / 1e6);
    std::printf("  picture messages held back:   %6llu (the previous one still in flight)\n",
                static_cast<unsigned long long>(skipped));
    std::printf("  signal latency:               p50 %.2f ms, p99 %.2f ms over %zu signals\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size());
    if (!load.cores.empty()) {
        // The cores' run measures the relay only.
    } else if (accounts) {
        // The relay's load has stopped: the service's own sign-in page, without --auto-approve.
        nodes.push_back(
            std::make_unique<ServiceProcess>(std::vector<std::string>{"--database", databases.front()},
                                             std::vector<std::string>{}, load.program));
        signIns(nodes.back()->url(), true);
    } else {
        signIns(urlOf(0), false);
    }

    for (std::size_t index = 0; index < sessions.size(); ++index) {
        asio::post(*contexts[index % contexts.size()], [raw = sessions[index].get()] {
            beast::get_lowest_layer(*raw->hostEnd).close();
            beast::get_lowest_layer(*raw->tablet).close();
            raw->picture.timer->cancel();
            raw->input.timer->cancel();
        });
    }
    asio::post(io, [&] {
        for (auto& host : hosts) {
            beast::get_lowest_layer(*host->stream).close();
        }
    });
    works.clear();
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

std::string ownCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ::sched_getaffinity(0, sizeof cores, &cores);
    std::string list;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &cores)) {
            list += (list.empty() ? "" : ",") + std::to_string(core);
        }
    }
    return list;
}

// The node on 1, 2 and 4 of the cores kept for benches, with SESSIONS per core, then the same bytes through
// nginx in front of it with as many workers.
int cores(std::size_t perCore, double megabits, const std::string& program) {
    constexpr std::size_t generators = 4;
    std::printf(
        "node: %s on SQLite, --threads T (none for an older service), pinned with taskset -c to the "
        "first T of 11-14; up to %zu hosts online; sessions: %zu per core, each %.1f Mbit/s of %zu-byte "
        "messages from the host and as many %zu-byte ones from the tablet, one in flight per "
        "direction, over %.0f s\n",
        program.c_str(), std::max(hostCount, perCore * 4 + latencySamples), perCore, megabits, pictureMessage,
        inputMessage, std::chrono::duration<double>(window).count());
    std::printf(
        "load: this process, %zu threads on cores %s; nginx: the deployed site (plain HTTP), T workers "
        "of 16384 connections each, on the same cores as the load\n",
        generators, ownCores().c_str());
    for (std::size_t threads : {1, 2, 4}) {
        for (unsigned nginx : {0u, static_cast<unsigned>(threads)}) {
            if (nginx > 0 && !halvex::test::NginxFront::available()) {
                std::printf("nginx is not installed: no figures beside it\n");
                continue;
            }
            Load load{perCore * threads, megabits, program, {}, {}, 0, 1};
            load.cores = threads == 1 ? "11" : threads == 2 ? "11-12" : "11-14";
            if (program == HALVEX_SERVICE_PROGRAM) {
                load.threads = threads;
            }
            load.nginxWorkers = nginx;
            load.generators = generators;
            auto title = std::to_string(threads) + (threads == 1 ? " core" : " cores") + " (taskset -c " +
                         load.cores + ")" + (nginx ? ", behind nginx" : "") + ", load average " +
                         loadAverage();
            auto file = std::filesystem::temp_directory_path() /
                        ("halvex-load-" + std::to_string(::getpid()) + ".db");
            run(title.c_str(), {file.string()}, load);
            std::filesystem::remove(file);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    // Each figure as soon as it is known, whatever stops the bench later.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::string_view(argv[1]) == "cores") {
        return cores(std::stoul(argv[2]), argc > 3 ? std::stod(argv[3]) : 4.0,
                     argc > 4 ? argv[4] : HALVEX_SERVICE_PROGRAM);
    }
    Load load{argc > 1 ? std::stoul(argv[1]) : 100,
              argc > 2 ? std::stod(argv[2]) : 4.0,
              HALVEX_SERVICE_PROGRAM,
              {},
              {},
              0,
              1};
    if (argc > 3) {
        load.program = argv[3];
        std::printf("measuring %s\n", load.program.c_str());
    }
    if (load.sessions != 100 || load.megabits != 4.0) {
        std::printf("scaled down from 100 sessions at 4 Mbit/s to %zu at %.1f Mbit/s\n", load.sessions,
                    load.megabits);
    }
    auto file =
        std::filesystem::temp_directory_path() / ("halvex-load-" + std::to_string(::getpid()) + ".db");
    run("one node, SQLite", {file.string()}, load);
    std::filesystem::remove(file);
    if (!halvex::test::PostgresServer::available()) {
        std::printf("PostgreSQL 15 is not installed: no figures for it\n");
        return 0;
    }
    halvex::test::PostgresServer database;
    run("one node, PostgreSQL", {database.address()}, load);
    halvex::test::PostgresServer shared;
    run("two nodes, one PostgreSQL", {shared.address(), shared.address()}, load);
}
