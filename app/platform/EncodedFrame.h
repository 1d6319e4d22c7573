#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "app/base/Bytes.h"

namespace halvex {

// The H.264 parameter sets of an encoded stream, each a bare NAL unit (index 0 the sequence parameter
// set, index 1 the picture parameter set), and the length of the prefix before each of the frame's
// NAL units.
struct H264FormatDescription {
    std::vector<Bytes> parameterSets;
    int nalUnitHeaderLength = 0;
};

// One encoded frame as the compression session reports it.
struct EncodedFrame {
    // The frame's "not a sync sample" attachment; absent when the frame carries none.
    std::optional<bool> notSync;
    std::optional<H264FormatDescription> formatDescription;
    // The frame's NAL units, each preceded by its length; absent when the frame has no data.
    std::optional<Bytes> data;
    // When the encoder returned the frame, before its output was rewritten; for measuring.
    std::chrono::steady_clock::time_point encodedAt{};
};

}  // namespace halvex
