// Wire throughput over loopback TLS 1.3: 2 MB video packets sent one at a time (send, wait for the
// completion, send the next), and small control packets kept 64 in flight.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/session/Wire.h"
#include "support/LoopbackTls.h"

namespace halvex {
namespace {

// A server-side Wire whose packets a client thread reads and counts; without that draining, full
// socket buffers would stall the sends. The thread starts in the constructor's body, when
// `received` is already initialized though declared after it.
struct Fixture {
    Fixture() {
        loop.onIo([this] {
            wire = Wire::make(Wire::Stream(loop.takeAccepted(), *loop.serverTls), Wire::Side::server,
                              loop.io.get_executor());
            wire->start();
        });
        loop.clientHandshake();
        reader = std::thread([this] {
            while (loop.readPacket()) {
                ++received;
            }
        });
    }
    ~Fixture() {
        // The Wire is released before the join because the reader leaves its loop only once
        // readPacket() returns false.
        loop.onIo([this] { wire.reset(); });
        reader.join();
    }

    test::LoopbackTls loop;
    std::shared_ptr<Wire> wire;
    std::thread reader;
    std::atomic<long> received = 0;
};

void VideoPackets(benchmark::State& state) {
    Fixture fixture;
    Bytes frame(2 * 1024 * 1024, 0x5A);
    std::mutex mutex;
    std::condition_variable done;
    for (auto _ : state) {
        bool complete = false;
        fixture.wire->send(Packet::video, frame, [&] {
            std::lock_guard guard(mutex);
            complete = true;
            done.notify_one();
        });
        // The predicate covers a completion that ran before this wait. Waiting also keeps
        // `complete`, which the callback holds by reference, alive until it is set.
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return complete; });
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(frame.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VideoPackets)->UseRealTime()->Unit(benchmark::kMillisecond);

void ControlPackets(benchmark::State& state) {
    Fixture fixture;
    Bytes message(static_cast<std::size_t>(state.range(0)), '{');
    std::atomic<int> inFlight = 0;
    for (auto _ : state) {
        while (inFlight.load() >= 64) {
            std::this_thread::yield();
        }
        // Raised before the send, so a completion can't take the count below zero; only this
        // thread raises it, so it never passes 64.
        ++inFlight;
        fixture.wire->send(Packet::control, message, [&] { --inFlight; });
    }
    // The callbacks refer to the local inFlight, so it must not go out of scope while one is
    // pending.
    while (inFlight.load() > 0) {
        std::this_thread::yield();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ControlPackets)->Arg(64)->Arg(512)->UseRealTime();

}  // namespace
}  // namespace halvex

BENCHMARK_MAIN();
