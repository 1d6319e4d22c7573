#include "HostFixture.h"
#include "app/platform/linux/files/PosixFileSystem.h"

namespace halvex::test {
namespace {

class HostFilesTest : public HostFixture {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/halvex-host-files-XXXXXX";
        downloads = mkdtemp(pattern);
        files = FileExchange::make({io.get_executor(), io.get_executor()},
                                   std::make_shared<PosixFileSystem>(downloads));
        makeHost();
        startListening();
    }
    void TearDown() override { std::filesystem::remove_all(downloads); }

    bool answered(Viewer& viewer, const Uuid& id) {
        for (const auto& [kind, payload] : viewer.received()) {
            if (kind == Packet::control &&
                Control::decode(payload) == Control{Control::Result{id, FileResult::unavailable}}) {
                return true;
            }
        }
        return false;
    }

    std::filesystem::path downloads;
};

// Sessions other than the owner's never fit the display, so they never reach the exchange.
TEST_F(HostFilesTest, FilesReadyOutsideOwnerSessionsReachesNoExchange) {
    EXPECT_EQ(host->files(), files);
    auto viewer = expectAndConnect("legacy");
    viewer->send(Packet::authenticate, pairing.secret);
    ASSERT_TRUE(runUntil([&] { return host->connected(); }));
    viewer->sendControl(Control{Control::FilesReady{}});
    // An offer too big to take is answered at once by an attached exchange; here it meets none.
    FileOffer offer{randomUuid(), "grande.bin", std::int64_t(1) << 40};
    viewer->sendControl(Control{Control::Offer{offer}});
    runQuietPeriod(std::chrono::milliseconds(150));
    EXPECT_FALSE(*files->available);
    EXPECT_FALSE(answered(*viewer, offer.id));
    EXPECT_TRUE(host->connected());
}

}  // namespace
}  // namespace halvex::test
