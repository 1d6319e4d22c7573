/*
 * Models a control message as a variant with one small struct per case, so exactly one kind of
 * content is held at a time. The position of a struct in Message decides its JSON key, and its
 * members become the object under that key. A new case therefore touches the variant, the key list
 * and both conversion directions together. Equality is defaulted throughout, so messages compare
 * by case and content.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/base/Bytes.h"
#include "app/base/Uuid.h"
#include "app/session/FileOffer.h"
#include "app/session/FileResult.h"
#include "app/session/PointerPhase.h"

namespace halvex {

// One control message: a JSON object whose single key names the case.
struct Control {
    // The optional flags have three states: true, false and not stated. Equality keeps them apart,
    // so an unset flag differs from one set to false.
    struct Display {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::optional<bool> viewportSupported;
        std::optional<bool> fitted;
        std::optional<bool> files;
        bool operator==(const Display&) const = default;
    };
    struct Viewport {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const Viewport&) const = default;
    };
    // The coordinates are doubles compared exactly, so two messages that differ by a rounding
    // error are not equal.
    struct Pointer {
        double x = 0;
        double y = 0;
        PointerPhase phase = PointerPhase::move;
        bool operator==(const Pointer&) const = default;
    };
    struct Scroll {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Key {
        std::uint16_t hid = 0;
        std::uint8_t modifiers = 0;
        bool down = false;
        bool repeatKey = false;
        bool operator==(const Key&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    // Has no members: the case key alone carries the meaning, and two values are always equal.
    struct ReleaseInput {
        bool operator==(const ReleaseInput&) const = default;
    };
    struct Microphone {
        bool enabled = false;
        bool operator==(const Microphone&) const = default;
    };
    struct MicrophoneAvailable {
        bool available = false;
        bool operator==(const MicrophoneAvailable&) const = default;
    };
    struct RequestClipboard {
        bool operator==(const RequestClipboard&) const = default;
    };
    struct Clipboard {
        std::string text;
        bool operator==(const Clipboard&) const = default;
    };
    struct FilesReady {
        bool operator==(const FilesReady&) const = default;
    };
    // Travels under the key "fileOffer". The struct wraps the shared FileOffer type, which is
    // nested once more in the JSON.
    struct Offer {
        halvex::FileOffer offer;
        bool operator==(const Offer&) const = default;
    };
    struct FileProgress {
        Uuid id{};
        std::int64_t offset = 0;
        bool operator==(const FileProgress&) const = default;
    };
    // Travels under the key "fileResult"; id is a UUID of the same type as the one in an offer.
    struct Result {
        Uuid id{};
        // The default is saved, so code that builds a Result must set the outcome for any other
        // ending.
        halvex::FileResult result = halvex::FileResult::saved;
        bool operator==(const Result&) const = default;
    };
    struct End {
        std::string message;
        bool operator==(const End&) const = default;
    };

    // In the declaration order of the cases: display, viewport, pointer, scroll, key, text, releaseInput,
    // microphone, microphoneAvailable, requestClipboard, clipboard, filesReady, fileOffer, fileProgress,
    // fileResult, end.
    using Message = std::variant<Display, Viewport, Pointer, Scroll, Key, Text, ReleaseInput, Microphone,
                                 MicrophoneAvailable, RequestClipboard, Clipboard, FilesReady, Offer,
                                 FileProgress, Result, End>;

    // A default-constructed Control holds the first alternative, a Display with zero sizes and
    // unset flags, so it is never an empty message.
    Message message;

    // Compact UTF-8 JSON, no trailing newline.
    std::string encode() const;
    // Strict decoding; throws JsonError.
    static Control decode(ByteView payload);

    // The held case counts as well as its content: Text and Clipboard both holding "a" are
    // unequal.
    bool operator==(const Control&) const = default;
};

}  // namespace halvex
