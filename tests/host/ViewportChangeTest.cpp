#include <gtest/gtest.h>

#include "app/host/ViewportChange.h"

namespace halvex {
namespace {

using Kind = ViewportChange::Kind;

TEST(ViewportChangeTest, FollowsTheViewerShape) {
    struct Case {
        std::optional<double> current;
        std::int64_t width, height;
        Kind kind;
        double aspect;
    };
    const Case cases[] = {
        {std::nullopt, 1920, 1080, Kind::store, 1.778},
        {1.778, 1921, 1080, Kind::none, 0},
        {1.778, 1080, 1920, Kind::none, 0},
        {std::nullopt, 199, 150, Kind::none, 0},
        {std::nullopt, 3001, 1000, Kind::none, 0},
        {std::nullopt, 3000, 1000, Kind::store, 3.0},
        {std::nullopt, 8193, 4000, Kind::none, 0},
        {1.778, 2000, 1000, Kind::store, 2.0},
        {1.778, 0, 0, Kind::clear, 0},
        {std::nullopt, 0, 0, Kind::none, 0},
        {std::nullopt, 0, 1000, Kind::none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto change = ViewportChange::of(c.current, c.width, c.height);
        EXPECT_EQ(change.kind, c.kind);
        if (c.kind == Kind::store) {
            EXPECT_DOUBLE_EQ(change.aspect, c.aspect);
        }
    }
}

}  // namespace
}  // namespace halvex
