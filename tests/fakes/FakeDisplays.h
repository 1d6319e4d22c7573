#pragma once

#include <functional>
#include <vector>

#include "app/base/RemoteError.h"
#include "app/platform/Displays.h"

namespace halvex::test {

// Lists `listed`, or fails when `failing`; `whileListing` runs inside the listing (to change the world then).
class FakeDisplays : public Displays {
  public:
    std::vector<ShareableDisplay> listed;
    std::uint32_t main = 0;
    bool failing = false;
    std::function<void()> whileListing;

    boost::asio::awaitable<std::vector<ShareableDisplay>> shareable() override {
        if (whileListing) {
            whileListing();
        }
        if (failing) {
            throw RemoteError::unavailable("Falha ao listar.");
        }
        co_return listed;
    }
    std::uint32_t mainDisplayID() override { return main; }
};

}  // namespace halvex::test
