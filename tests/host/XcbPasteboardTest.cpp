#include "app/platform/linux/x11/XcbPasteboard.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

// The CLIPBOARD selection as another X client reads it.
std::string clipboardOfOthers() {
    std::string output;
    if (auto* pipe = ::popen("xclip -selection clipboard -o 2>/dev/null", "r")) {
        char buffer[256];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, count);
        }
        ::pclose(pipe);
    }
    return output;
}

class XcbPasteboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ChildProcess::available("xclip")) {
            GTEST_SKIP() << "xclip is not installed";
        }
    }

    XvfbServer xvfb{640, 480};
    XcbPasteboard pasteboard;
};

TEST_F(XcbPasteboardTest, TextGoesBothWaysWithOtherClients) {
    EXPECT_EQ(pasteboard.string(), std::nullopt) << "nobody owns the selection yet";
    ASSERT_TRUE(pasteboard.setString("área de transferência"));
    EXPECT_EQ(clipboardOfOthers(), "área de transferência");
    EXPECT_EQ(pasteboard.string(), "área de transferência");
    {
        // xclip keeps the selection while it runs in the foreground.
        ChildProcess owner({"sh", "-c", "printf 'de outro programa' | xclip -quiet -selection clipboard -i"});
        EXPECT_TRUE(waitUntil([&] { return pasteboard.string() == "de outro programa"; }, 10s))
            << pasteboard.string().value_or("(none)");
    }
}

TEST_F(XcbPasteboardTest, WorksAgainOnceTheXServerIsBack) {
    ASSERT_TRUE(pasteboard.setString("antes"));
    xvfb.kill();
    EXPECT_FALSE(pasteboard.setString("sem servidor"));
    EXPECT_EQ(pasteboard.string(), std::nullopt);
    {
        // Another test's server, started meanwhile, takes another number than the one that comes back.
        XvfbServer other(640, 480);
        EXPECT_NE(other.display(), xvfb.display());
    }
    xvfb.restart();
    EXPECT_TRUE(waitUntil([&] { return pasteboard.setString("depois"); }, 10s));
    EXPECT_EQ(clipboardOfOthers(), "depois");
}

}  // namespace
}  // namespace halvex::test
