// Kept apart from the signal's waits: it reads what the service sends, and is fuzzed on its own.
#include "app/base/Json.h"
#include "app/base/JsonError.h"
#include "app/relay/RelaySignal.h"

namespace halvex {

RelaySignal RelaySignal::decode(std::string_view text) {
    auto value = json::parse(text);
    const auto& object = json::object(value, "the signal");
    RelaySignal signal;
    signal.event = json::requiredString(object, "event");
    if (auto session = json::optionalString(object, "session")) {
        signal.session = parseUuid(*session);
        if (!signal.session) {
            throw JsonError("The key \"session\" does not hold a UUID.");
        }
    }
    signal.kind = json::optionalString(object, "kind");
    signal.proof = json::optionalString(object, "proof");
    signal.fingerprint = json::optionalString(object, "fingerprint");
    signal.invite = json::optionalString(object, "invite");
    return signal;
}

}  // namespace halvex
