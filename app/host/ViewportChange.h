#pragma once

#include <cstdint>
#include <optional>

namespace halvex {

// What a `viewport` message does to the stored viewer aspect.
struct ViewportChange {
    enum class Kind { none, clear, store };

    Kind kind = Kind::none;
    // The new aspect when `kind` is store.
    double aspect = 0;

    // The change for a viewport of `width` by `height` while `current` is stored.
    static ViewportChange of(std::optional<double> current, std::int64_t width, std::int64_t height);
};

}  // namespace halvex
