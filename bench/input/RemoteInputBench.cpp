// Messages handled per second, from RemoteInput::handle to the XTEST requests written to a private Xvfb.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/input/RemoteInput.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "fakes/FixedFrontmostApplication.h"
#include "support/XvfbServer.h"

namespace halvex {
namespace {

constexpr const char* editor = "org.example.editor";
constexpr const char* anyDesk = "com.philandro.anydesk";

// Handles `messages` in turn on a fresh Xvfb, with `frontmost` as the frontmost application.
void messages(benchmark::State& state, const char* frontmost, std::vector<Control::Message> messages) {
    test::XvfbServer xvfb;
    InputServices services = X11Desktop().input();
    auto fixed = std::make_shared<test::FixedFrontmostApplication>();
    fixed->answer = frontmost;
    services.frontmostApplication = fixed;
    RemoteInput input(Rect{0, 0, 1920, 1080}, services);
    for (auto _ : state) {
        for (const auto& message : messages) {
            input.handle(Control{message});
        }
    }
    input.release();
    state.counters["messages/s"] = benchmark::Counter(
        double(state.iterations() * std::int64_t(messages.size())), benchmark::Counter::kIsRate);
}

using Pointer = Control::Pointer;
using Phase = PointerPhase;

BENCHMARK_CAPTURE(messages, pointerMoves, editor,
                  {Pointer{0.25, 0.5, Phase::move}, Pointer{0.75, 0.5, Phase::move}})
    ->UseRealTime();
BENCHMARK_CAPTURE(messages, clicks, editor, {Pointer{0.5, 0.5, Phase::down}, Pointer{0.5, 0.5, Phase::up}})
    ->UseRealTime();
BENCHMARK_CAPTURE(messages, keys, editor, {Control::Key{4, 0, true, false}, Control::Key{4, 0, false, false}})
    ->UseRealTime();
BENCHMARK_CAPTURE(messages, scrolls, editor, {Control::Scroll{0, 40}})->UseRealTime();
// Eleven characters a message, as Unicode key events or, for AnyDesk, as strokes of the US layout.
BENCHMARK_CAPTURE(messages, textsAsUnicode, editor, {Control::Text{"Olá, mundo!"}})->UseRealTime();
BENCHMARK_CAPTURE(messages, textsAsStrokes, anyDesk, {Control::Text{"Olá, mundo!"}})->UseRealTime();

}  // namespace
}  // namespace halvex
