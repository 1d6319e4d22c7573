/*
 * Turns a Control into a JSON object with one case key, and back. Encoding takes the key from the
 * variant's index and the inner object from the fields overload for the held type. Decoding goes
 * the other way: it finds the key, then uses its position to pick the matching decodeCase from a
 * table of functions. Both directions rest on caseKeys keeping the order of Control::Message, and
 * a fields overload must write the same keys and value forms that its decodeCase reads. Input
 * refused here ends in JsonError before a Control exists.
 */
#include "app/session/Control.h"

#include <boost/json/object.hpp>

#include <array>
#include <string_view>

#include "app/base/Json.h"

namespace halvex {

namespace {

namespace js = boost::json;

// Case keys in the order of Control::Message's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<Control::Message>> caseKeys{"display",
                                                                                       "viewport",
                                                                                       "pointer",
                                                                                       "scroll",
                                                                                       "key",
                                                                                       "text",
                                                                                       "releaseInput",
                                                                                       "microphone",
                                                                                       "microphoneAvailable",
                                                                                       "requestClipboard",
                                                                                       "clipboard",
                                                                                       "filesReady",
                                                                                       "fileOffer",
                                                                                       "fileProgress",
                                                                                       "fileResult",
                                                                                       "end"};

// Key for a case's value that has no field name of its own: Text holding "hi" becomes
// {"text":{"_0":"hi"}}.
constexpr std::string_view unnamed = "_0";

js::object fields(const Control::Display& m) {
    js::object o{{"width", m.width}, {"height", m.height}};
    // Each flag is written only when it holds a value, so an unset flag leaves no key while an
    // explicit false is sent as false. The dereference reads the flag, not whether it is set.
    if (m.viewportSupported) {
        o["viewportSupported"] = *m.viewportSupported;
    }
    if (m.fitted) {
        o["fitted"] = *m.fitted;
    }
    if (m.files) {
        o["files"] = *m.files;
    }
    return o;
}
js::object fields(const Control::Viewport& m) {
    return {{"width", m.width}, {"height", m.height}};
}
js::object fields(const Control::Pointer& m) {
    // The phase travels as its name, so the JSON does not depend on the enum's numeric values.
    return {{"x", m.x}, {"y", m.y}, {"phase", pointerPhaseName(m.phase)}};
}
js::object fields(const Control::Scroll& m) {
    return {{"x", m.x}, {"y", m.y}};
}
js::object fields(const Control::Key& m) {
    return {{"hid", m.hid}, {"modifiers", m.modifiers}, {"down", m.down}, {"repeatKey", m.repeatKey}};
}
js::object fields(const Control::Text& m) {
    return {{unnamed, m.text}};
}
js::object fields(const Control::ReleaseInput&) {
    // A case without data still gets an object, {"releaseInput":{}}, because decode refuses any
    // other kind of value under the case key.
    return {};
}
js::object fields(const Control::Microphone& m) {
    return {{"enabled", m.enabled}};
}
js::object fields(const Control::MicrophoneAvailable& m) {
    return {{unnamed, m.available}};
}
js::object fields(const Control::RequestClipboard&) {
    return {};
}
js::object fields(const Control::Clipboard& m) {
    return {{unnamed, m.text}};
}
js::object fields(const Control::FilesReady&) {
    return {};
}
js::object fields(const Control::Offer& m) {
    // Nests twice: the offer's own fields sit in an object under "_0", which decodeCase for
    // Control::Offer unwraps in the same way.
    return {
        {unnamed, js::object{{"id", uuidText(m.offer.id)}, {"name", m.offer.name}, {"size", m.offer.size}}}};
}
js::object fields(const Control::FileProgress& m) {
    return {{"id", uuidText(m.id)}, {"offset", m.offset}};
}
js::object fields(const Control::Result& m) {
    // Both values become text; decoding maps them back through parseUuid and fileResultNamed.
    return {{"id", uuidText(m.id)}, {"result", fileResultName(m.result)}};
}
js::object fields(const Control::End& m) {
    return {{unnamed, m.message}};
}

// Reads a string and parses it as a UUID. A string that does not parse becomes a JsonError naming
// the key, so callers have no empty result to handle.
Uuid requiredUuid(const js::object& o, std::string_view key) {
    auto uuid = parseUuid(json::requiredString(o, key));
    if (!uuid) {
        throw JsonError("Attempted to decode UUID from invalid UUID string for key \"" + std::string(key) +
                        "\".");
    }
    return *uuid;
}

// Declared without a body: each message type needs its own specialization, and one missing for a
// type in Control::Message shows up as a link error.
template <typename T>
T decodeCase(const js::object& o);

// The parameter is the same for every case, so the specialization is matched to T through its
// return type.
template <>
Control::Display decodeCase(const js::object& o) {
    // Values are listed in the member order of Display, since aggregate initialization goes by
    // position. Swapping the two sizes or two of the flags would still compile.
    return {json::requiredInteger<std::int64_t>(o, "width"), json::requiredInteger<std::int64_t>(o, "height"),
            json::optionalBool(o, "viewportSupported"), json::optionalBool(o, "fitted"),
            json::optionalBool(o, "files")};
}
template <>
Control::Viewport decodeCase(const js::object& o) {
    return {json::requiredInteger<std::int64_t>(o, "width"),
            json::requiredInteger<std::int64_t>(o, "height")};
}
template <>
Control::Pointer decodeCase(const js::object& o) {
    auto x = json::requiredDouble(o, "x");
    auto y = json::requiredDouble(o, "y");
    // An unknown phase name gives no value and is refused below, rather than falling back to the
    // default phase, move.
    auto phase = pointerPhaseNamed(json::requiredString(o, "phase"));
    if (!phase) {
        throw JsonError("Cannot initialize PointerPhase from invalid String value for key \"phase\".");
    }
    return {x, y, *phase};
}
template <>
Control::Scroll decodeCase(const js::object& o) {
    return {json::requiredInteger<std::int32_t>(o, "x"), json::requiredInteger<std::int32_t>(o, "y")};
}
template <>
Control::Key decodeCase(const js::object& o) {
    // The type arguments repeat the widths of Key's members, 16 bits for hid and 8 for modifiers,
    // so the braces narrow nothing.
    return {json::requiredInteger<std::uint16_t>(o, "hid"),
            json::requiredInteger<std::uint8_t>(o, "modifiers"), json::requiredBool(o, "down"),
            json::requiredBool(o, "repeatKey")};
}
template <>
Control::Text decodeCase(const js::object& o) {
    return {json::requiredString(o, unnamed)};
}
template <>
Control::ReleaseInput decodeCase(const js::object&) {
    // Nothing is read, so keys inside the object are ignored.
    return {};
}
template <>
Control::Microphone decodeCase(const js::object& o) {
    return {json::requiredBool(o, "enabled")};
}
template <>
Control::MicrophoneAvailable decodeCase(const js::object& o) {
    return {json::requiredBool(o, unnamed)};
}
template <>
Control::RequestClipboard decodeCase(const js::object&) {
    return {};
}
template <>
Control::Clipboard decodeCase(const js::object& o) {
    return {json::requiredString(o, unnamed)};
}
template <>
Control::FilesReady decodeCase(const js::object&) {
    return {};
}
template <>
Control::Offer decodeCase(const js::object& o) {
    // The offer's fields are read from the object under "_0", not from the case object itself.
    const auto& offer = json::objectValue(json::required(o, unnamed), unnamed);
    return {FileOffer{requiredUuid(offer, "id"), json::requiredString(offer, "name"),
                      json::requiredInteger<std::int64_t>(offer, "size")}};
}
template <>
Control::FileProgress decodeCase(const js::object& o) {
    return {requiredUuid(o, "id"), json::requiredInteger<std::int64_t>(o, "offset")};
}
template <>
Control::Result decodeCase(const js::object& o) {
    auto id = requiredUuid(o, "id");
    // The name must match one of the FileResult names exactly; anything else is refused instead of
    // becoming unavailable.
    auto result = fileResultNamed(json::requiredString(o, "result"));
    if (!result) {
        throw JsonError("Cannot initialize FileResult from invalid String value for key \"result\".");
    }
    return {id, *result};
}
template <>
Control::End decodeCase(const js::object& o) {
    return {json::requiredString(o, unnamed)};
}

using Decoder = Control::Message (*)(const js::object&);

// Converts the specific type returned by decodeCase into the shared Message type. That gives every
// alternative the same function signature, which an array of Decoder pointers needs.
template <std::size_t I>
Control::Message decodeAlternative(const js::object& o) {
    return decodeCase<std::variant_alternative_t<I, Control::Message>>(o);
}

// Expands the index sequence into one pointer per alternative: entry 0 decodes Display, entry 1
// Viewport, and so on in the variant's order.
template <std::size_t... I>
constexpr std::array<Decoder, sizeof...(I)> decoders(std::index_sequence<I...>) {
    return {&decodeAlternative<I>...};
}

}  // namespace

std::string Control::encode() const {
    js::object root;
    // The index picks the key and visit picks the fields overload. For Clipboard the index is 10,
    // so the key is "clipboard". A type added to the variant needs an entry at the same place in
    // caseKeys: an array with too few entries still compiles and leaves an empty key at its end.
    root[caseKeys[message.index()]] = std::visit([](const auto& m) { return fields(m); }, message);
    return json::serialize(root);
}

Control Control::decode(ByteView payload) {
    auto document = json::parse(asText(payload));
    if (!document.is_object()) {
        throw JsonError("Expected to decode Dictionary but found another type.");
    }
    const auto& root = document.get_object();
    // Starts one past the last key, so it is a usable index only once the loop has found a key.
    std::size_t found = caseKeys.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < caseKeys.size(); ++i) {
        if (root.contains(caseKeys[i])) {
            found = i;
            ++count;
        }
    }
    // An empty object counts 0 and one with both "text" and "end" counts 2; both are refused.
    // Passing this check also proves that found was set, which the lookups below rely on.
    if (count != 1) {
        throw JsonError("Invalid number of keys found, expected one.");
    }
    const auto& value = root.at(caseKeys[found]);
    // Checked before get_object below, which requires the value to be an object.
    if (!value.is_object()) {
        throw JsonError("Expected an object for key \"" + std::string(caseKeys[found]) + "\".");
    }
    // Built at compile time and shared by all calls. With "text" found is 5, so table[5] runs
    // decodeCase for Control::Text.
    static constexpr auto table = decoders(std::make_index_sequence<caseKeys.size()>{});
    return Control{table[found](value.get_object())};
}

}  // namespace halvex
