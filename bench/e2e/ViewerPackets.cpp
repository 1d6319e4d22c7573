#include "bench/e2e/ViewerPackets.h"

#include <sstream>

namespace halvex::bench {

std::vector<ViewerPacket> viewerPackets(const std::string& output) {
    std::vector<ViewerPacket> packets;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("frame-received: ", 0) == 0) {
            std::istringstream fields(line.substr(16));
            ViewerPacket packet;
            int key = 0;
            fields >> packet.received >> packet.size >> key;
            packet.key = key == 1;
            packets.push_back(packet);
        } else if (line.rfind("frame-time: ", 0) == 0 && !packets.empty()) {
            packets.back().decoded = std::stod(line.substr(12));
        }
    }
    return packets;
}

}  // namespace halvex::bench
