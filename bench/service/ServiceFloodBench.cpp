// halvex-service under connection floods: 2,000 concurrent idle connections from many client addresses,
// then 2,000 connect/close cycles and 2,000 request cycles; connections per second, the service's memory,
// and whether it still answers a normal request. Run once with the descriptor limit the shell gives and
// once under a soft and hard limit of 1,024. `bench-service PROGRAM` measures another build of the service.
#include <chrono>
#include <cstdio>
#include <vector>

#include "service/RawConnection.h"
#include "service/ServiceProcess.h"

namespace {

using halvex::test::RawConnection;
using halvex::test::ServiceProcess;
using Clock = std::chrono::steady_clock;

constexpr std::size_t flood = 2000;
constexpr std::size_t perAddress = 50;
const std::string probe = "/halvex-remote/oauth/client.json";

double perSecond(std::size_t count, Clock::time_point start) {
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned short portOf(const ServiceProcess& service) {
    return static_cast<unsigned short>(std::stoi(service.url().substr(service.url().rfind(':') + 1)));
}

struct Answered {
    unsigned first = 0;
    unsigned last = 0;
    double seconds = 0;
};

// A normal request, retried while the service asks to come back later.
Answered answered(unsigned short port) {
    Answered answer;
    auto start = Clock::now();
    do {
        answer.last = halvex::test::rawRequest(port, "GET", probe);
        answer.first = answer.first ? answer.first : answer.last;
    } while (answer.last != 200 && Clock::now() < start + std::chrono::seconds(30));
    answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return answer;
}

void print(const char* what, const Answered& answer) {
    std::printf("  %-32s %6u first, %u after %.1f s\n", what, answer.first, answer.last, answer.seconds);
}

void run(const std::string& program, const char* title, std::vector<std::string> launcher) {
    std::printf("== %s\n", title);
    ServiceProcess service({}, std::move(launcher), program);
    auto port = portOf(service);
    answered(port);
    std::printf("  memory at rest:                  %6ld kB\n", service.residentKilobytes());

    std::vector<RawConnection> idle;
    auto start = Clock::now();
    for (std::size_t index = 0; index < flood; ++index) {
        if (auto connection = RawConnection::open(port, halvex::test::floodSource(index, perAddress))) {
            idle.push_back(std::move(*connection));
        }
    }
    auto rate = perSecond(idle.size(), start);
    auto status = answered(port);
    std::printf("  idle connections made:           %6zu of %zu, %.0f per second\n", idle.size(), flood,
                rate);
    print("normal request while held:", status);
    if (!service.process().running()) {
        std::printf("  the service has exited\n");
    }
    std::printf("  memory holding them:             %6ld kB\n", service.residentKilobytes());
    idle.clear();
    if (!service.process().running()) {
        return;
    }

    start = Clock::now();
    std::size_t cycles = 0;
    for (std::size_t index = 0; index < flood; ++index) {
        cycles += RawConnection::open(port, halvex::test::floodSource(index, perAddress)).has_value();
    }
    std::printf("  connect/close cycles:            %6zu, %.0f per second\n", cycles,
                perSecond(cycles, start));
    start = Clock::now();
    std::size_t ok = 0;
    for (std::size_t index = 0; index < flood; ++index) {
        ok += halvex::test::rawRequest(port, "GET", probe, "",
                                       halvex::test::floodSource(index, perAddress)) == 200;
    }
    std::printf("  request cycles answered 200:     %6zu, %.0f per second\n", ok, perSecond(flood, start));
    std::printf("  memory after the cycles:         %6ld kB\n", service.residentKilobytes());
    print("normal request afterwards:", answered(port));
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = argc > 1 ? argv[1] : HALVEX_SERVICE_PROGRAM;
    run(program, "descriptor limit of the shell", {});
    run(program, "prlimit --nofile=1024:1024", {"prlimit", "--nofile=1024:1024"});
}
