#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvex::bench {

// One `video` packet at the viewer, in the order the host sent them, from the viewer's --frame-times
// lines: when it arrived, its size and key flag, and, when it gave a picture, when that was decoded.
struct ViewerPacket {
    double received = 0;
    double size = 0;
    bool key = false;
    std::optional<double> decoded;
};

std::vector<ViewerPacket> viewerPackets(const std::string& output);

}  // namespace halvex::bench
