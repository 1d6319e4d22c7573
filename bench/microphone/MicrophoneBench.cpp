// Cost per frame of the microphone's two rings: HVWriteRing/HVReadRing on the host side and the driver's
// perform (write-mix and read-input of 512-frame cycles), loaded from the built bundle.

#include <benchmark/benchmark.h>

#include <vector>

#include "app/microphone/HVRing.h"
#include "tools/audio-host/DriverBundle.h"

namespace {

// One thread writes and then reads the same count, so the figure is for the pair of calls with no
// other thread contending.
void ringWriteThenRead(benchmark::State& state) {
    const auto frames = std::uint32_t(state.range(0));
    halvex::HVRing* ring = halvex::HVCreateRing(8192);
    std::vector<float> in(frames, 0.25f), out(frames);
    for (auto _ : state) {
        halvex::HVWriteRing(ring, in.data(), frames);
        halvex::HVReadRing(ring, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    // kIsRate divides the frames by the measured time and kInvert turns that over: 1,000,000
    // frames in 0.002 s give 2e-9 s, printed with a nano prefix.
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    halvex::HVFreeRing(ring);
}
BENCHMARK(ringWriteThenRead)->Arg(512)->Arg(1024)->Arg(8192);

void driverPerform(benchmark::State& state, std::uint32_t operation) {
    // Static, so the bundle is loaded once and both registered benchmarks run on the same driver,
    // with whatever state it keeps between them.
    static halvex::DriverBundle bundle(HALVEX_DRIVER_BUNDLE);
    auto& driver = *bundle;
    const bool write = operation == hal::code::writeMix;
    const hal::AudioObjectID device = write ? 5 : 2, stream = write ? 4 : 3;
    constexpr std::uint32_t frames = 512;
    std::vector<float> buffer(frames, 0.25f);
    hal::IOCycleInfo cycle{};
    double time = 0;
    for (auto _ : state) {
        // The sample time moves on by one cycle a pass (0, 512, 1024), so each call covers the
        // frames after the last one's; every run starts again from 0.
        cycle.outputTime.sampleTime = cycle.inputTime.sampleTime = time;
        driver.doIOOperation(bundle.driver(), device, stream, 0, operation, frames, &cycle, buffer.data(),
                             nullptr);
        benchmark::DoNotOptimize(buffer.data());
        time += frames;
    }
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(driverPerform, writeMix, hal::code::writeMix);
BENCHMARK_CAPTURE(driverPerform, readInput, hal::code::readInput);

}  // namespace

BENCHMARK_MAIN();
