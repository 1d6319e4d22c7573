// The file offer's name rules: the first bytes are the size, the rest the name. An acceptable name stays an
// acceptable name when a taken one is replaced by its fallback, and never grows past the longest name.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/files/FileOfferRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(std::int64_t)) {
        return 0;
    }
    halvex::FileOffer offer;
    std::memcpy(&offer.size, data, sizeof offer.size);
    offer.name.assign(reinterpret_cast<const char*>(data) + sizeof offer.size, size - sizeof offer.size);
    bool acceptable = halvex::isAcceptable(offer);
    if (acceptable && (offer.name.empty() || offer.name.size() > halvex::longestFileName ||
                       offer.name.find('/') != std::string::npos || offer.name.front() == '.' ||
                       offer.size < 0 || offer.size > halvex::largestFileSize)) {
        std::abort();
    }
    if (acceptable) {
        halvex::Uuid unique{};
        std::fill(unique.begin(), unique.end(), 0xab);
        halvex::FileOffer fallback{offer.id, halvex::fallbackName(offer.name, unique), 0};
        if (!halvex::isAcceptable(fallback) || fallback.name == offer.name) {
            std::abort();
        }
    }
    return 0;
}
