// One 256 MB file sent between two file exchanges over loopback TLS 1.3 (stop-and-wait, one
// 131036-byte chunk per acknowledgement), beside the same file copied with cp.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "files/ExchangePair.h"

namespace halvex {
namespace {

constexpr std::int64_t fileSize = 256 * 1024 * 1024;

// Runs cp without a shell; true when it succeeded.
bool copyWithCp(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::string program = "cp";
    std::string source = from.string();
    std::string target = to.string();
    char* arguments[] = {program.data(), source.data(), target.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "cp", nullptr, nullptr, arguments, environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ExchangeOverLoopbackTls(benchmark::State& state) {
    test::ExchangePair pair;
    auto source = pair.makeFile("bench.bin", fileSize);
    for (auto _ : state) {
        pair.onMain([&] { pair.host.exchange->pick(source); });
        pair.awaitRequest(pair.tablet);
        pair.onMain([&] { pair.tablet.exchange->accept(); });
        if (!pair.waitFor([&] { return *pair.host.exchange->message == "Arquivo entregue."; },
                          std::chrono::minutes(5))) {
            state.SkipWithError("the transfer did not finish");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(pair.tablet.folder() / "bench.bin");
        pair.onMain([&] { pair.host.exchange->message = std::nullopt; });
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}
BENCHMARK(ExchangeOverLoopbackTls)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void CopyWithCp(benchmark::State& state) {
    test::ExchangePair pair;
    auto source = pair.makeFile("bench.bin", fileSize);
    auto target = pair.root / "copia.bin";
    for (auto _ : state) {
        if (!copyWithCp(source, target)) {
            state.SkipWithError("cp failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}
BENCHMARK(CopyWithCp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex

BENCHMARK_MAIN();
