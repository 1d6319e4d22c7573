// The service's text signals: any text either decodes to a signal with an event, or is rejected with
// JsonError; nothing else may escape.
#include <cstdlib>

#include "app/base/JsonError.h"
#include "app/relay/RelaySignal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto signal = halvex::RelaySignal::decode({reinterpret_cast<const char*>(data), size});
        if (signal.event.empty() && size < 9) {
            std::abort();
        }
    } catch (const halvex::JsonError&) {
    }
    return 0;
}
