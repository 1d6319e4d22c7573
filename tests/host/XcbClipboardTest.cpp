#include "app/platform/linux/x11/XcbClipboard.h"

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

class XcbClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ChildProcess::available("xclip")) {
            GTEST_SKIP() << "xclip is not installed";
        }
    }

    XvfbServer xvfb{640, 480};
    XcbClipboard clipboard;
};

TEST_F(XcbClipboardTest, TextGoesBothWaysWithOtherClients) {
    EXPECT_EQ(clipboard.string(), std::nullopt) << "nobody owns the selection yet";
    ASSERT_TRUE(clipboard.setString("área de transferência"));
    EXPECT_EQ(clipboardOfOthers(), "área de transferência");
    EXPECT_EQ(clipboard.string(), "área de transferência");
    {
        // xclip keeps the selection while it runs in the foreground.
        ChildProcess owner({"sh", "-c", "printf 'de outro programa' | xclip -quiet -selection clipboard -i"});
        EXPECT_TRUE(waitUntil([&] { return clipboard.string() == "de outro programa"; }, 10s))
            << clipboard.string().value_or("(none)");
    }
}

TEST_F(XcbClipboardTest, WorksAgainOnceTheXServerIsBack) {
    ASSERT_TRUE(clipboard.setString("antes"));
    xvfb.kill();
    EXPECT_FALSE(clipboard.setString("sem servidor"));
    EXPECT_EQ(clipboard.string(), std::nullopt);
    {
        // Another test's server, started meanwhile, takes another number than the one that comes back.
        XvfbServer other(640, 480);
        EXPECT_NE(other.display(), xvfb.display());
    }
    xvfb.restart();
    EXPECT_TRUE(waitUntil([&] { return clipboard.setString("depois"); }, 10s));
    EXPECT_EQ(clipboardOfOthers(), "depois");
}

}  // namespace
}  // namespace halvex::test
