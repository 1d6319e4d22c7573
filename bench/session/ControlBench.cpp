// Control message encode and decode rates for the messages a session sends most.
#include <benchmark/benchmark.h>

#include "app/session/Control.h"

namespace halvex {
namespace {

const Control pointer{Control::Pointer{0.4183, 0.7712, PointerPhase::drag}};
const Control key{Control::Key{4, 2, true, false}};
const Control clipboard{Control::Clipboard{std::string(4096, 'a')}};

// The message is built beforehand, so an iteration pays only for encode(); DoNotOptimize keeps the
// compiler from discarding the unused result.
void Encode(benchmark::State& state, const Control& message) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.encode());
    }
    state.SetItemsProcessed(state.iterations());
}

void Decode(benchmark::State& state, const Control& message) {
    // Encoded once before the loop, so only decoding is timed, on exactly the text encode()
    // writes.
    auto text = message.encode();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Control::decode(asBytes(text)));
    }
    state.SetItemsProcessed(state.iterations());
    // Counts the encoded text, so the byte rate of clipboard4k includes whatever encoding adds to
    // its 4096 characters.
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

BENCHMARK_CAPTURE(Encode, pointer, pointer);
BENCHMARK_CAPTURE(Encode, key, key);
BENCHMARK_CAPTURE(Encode, clipboard4k, clipboard);
BENCHMARK_CAPTURE(Decode, pointer, pointer);
BENCHMARK_CAPTURE(Decode, key, key);
BENCHMARK_CAPTURE(Decode, clipboard4k, clipboard);

}  // namespace
}  // namespace halvex

BENCHMARK_MAIN();
