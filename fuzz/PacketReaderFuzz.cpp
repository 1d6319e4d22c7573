// Feeds arbitrary bytes to the session's packet reader from a plain buffer, once in the largest pieces it
// takes and once in small pieces of sizes drawn from the input. Both must cut the same packets, each
// within its kind's limit, and stop at the same invalid header.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/session/PacketReader.h"

namespace {

struct Cut {
    std::vector<std::pair<halvex::Packet, halvex::Bytes>> packets;
    bool invalid = false;
    std::size_t consumed = 0;
};

// Reads `bytes` in pieces of at most `piece(n)` bytes for the n-th piece.
template <typename Piece>
Cut cut(const std::uint8_t* bytes, std::size_t size, Piece piece) {
    halvex::PacketReader reader;
    Cut result;
    for (std::size_t n = 0; result.consumed < size; ++n) {
        auto room = reader.room();
        if (room.empty()) {
            std::abort();
        }
        auto count = std::min({room.size(), size - result.consumed, piece(n)});
        std::memcpy(room.data(), bytes + result.consumed, count);
        result.consumed += count;
        auto step = reader.take(count);
        if (step == halvex::PacketReader::Step::invalid) {
            result.invalid = true;
            break;
        }
        if (step == halvex::PacketReader::Step::packet) {
            auto payload = reader.takePayload();
            if (payload.size() > halvex::maximumPayload(reader.kind())) {
                std::abort();
            }
            result.packets.emplace_back(reader.kind(), std::move(payload));
        }
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte draws the small pieces' sizes; the rest is the stream.
    std::uint8_t seed = data[0];
    const std::uint8_t* stream = data + 1;
    std::size_t length = size - 1;
    auto whole = cut(stream, length, [](std::size_t) { return std::size_t(-1); });
    auto small = cut(stream, length, [seed](std::size_t n) { return 1 + (seed * (n + 1) + n) % 23; });
    if (whole.packets != small.packets || whole.invalid != small.invalid ||
        whole.consumed != small.consumed) {
        std::abort();
    }
    return 0;
}
