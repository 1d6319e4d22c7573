// Any payload either decodes to a message that survives its own encoding unchanged, or is rejected
// with JsonError; nothing else may escape.
#include <cstdlib>

#include "app/base/JsonError.h"
#include "app/session/Control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using halvex::Control;
    try {
        auto message = Control::decode({data, size});
        auto again = Control::decode(halvex::asBytes(message.encode()));
        if (!(again == message)) {
            std::abort();
        }
    } catch (const halvex::JsonError&) {
    }
    return 0;
}
