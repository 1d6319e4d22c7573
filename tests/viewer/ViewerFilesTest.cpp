/*
 * Runs file transfers between the host's exchange and the viewer's files, in both directions, and
 * checks the result on disk, in the messages on the wire and in the viewer's callbacks. A filter
 * on the tablet side hands incoming packets to the viewer's files, whose callbacks fill lists that
 * the tests read. Work on either end is started through onMain, and because replies arrive later,
 * the tests wait for a visible effect before taking the next step. Ordinary transfers go through
 * the host's exchange; bad offers, overruns and cancels are put on the wire raw.
 */
#include "tools/viewer/ViewerFiles.h"

#include <gtest/gtest.h>

#include "ExchangePair.h"
#include "app/files/FileChunk.h"

namespace halvex::test {
namespace {

using viewer::ViewerFiles;

// The host's real file exchange on one end of a loopback wire, the viewer's files on the other: the
// tablet side's packets go to the viewer's files instead of its own exchange.
struct ViewerPair {
    // Without an inbox the folder is still created but not passed on, so a test can check that
    // nothing was written there.
    explicit ViewerPair(bool withInbox = true) {
        inbox = pair.root / "inbox";
        std::filesystem::create_directories(inbox);
        pair.onMain([&] {
            std::optional<std::filesystem::path> folder;
            if (withInbox) {
                folder = inbox;
            }
            // The callbacks keep a pointer to this pair, so it must stay at one address while
            // files exists.
            files = std::make_unique<ViewerFiles>(
                pair.tablet.wire, folder,
                ViewerFiles::Events{
                    .sent = [this](const std::filesystem::path& path, std::int64_t) { sent.push_back(path); },
                    .received = [this](const std::filesystem::path& path,
                                       std::int64_t) { received.push_back(path); },
                    .failed = [this](const std::string& reason) { failures.push_back(reason); }});
            return 0;
        });
        pair.tablet.filter = [this](Packet kind, const Bytes& payload) {
            if (kind == Packet::fileChunk) {
                files->receiveChunk(payload);
            } else if (kind == Packet::control) {
                // Relies on the tablet side having already added the decoded message to controls
                // when it calls the filter; the last entry is then the one that belongs to this
                // payload.
                files->receive(pair.tablet.controls.back());
            }
            return false;
        };
    }
    // Members are destroyed in reverse order, so without this reset the lists would go before
    // files, whose callbacks write to them. The reset also runs through onMain, as the creation
    // did.
    ~ViewerPair() {
        pair.onMain([&] {
            files.reset();
            return 0;
        });
    }

    // The host offers `file` and the viewer takes it.
    void hostSends(const std::filesystem::path& file) {
        pair.onMain([&] {
            pair.host.exchange->pick(file);
            return 0;
        });
    }
    // False if the text has not appeared by the time waitFor gives up.
    bool hostShows(const std::string& text) {
        return pair.waitFor([&] { return *pair.host.exchange->message == text; });
    }

    // Declared first and so destroyed last, since files is built on its wire.
    ExchangePair pair;
    std::filesystem::path inbox;
    std::unique_ptr<ViewerFiles> files;
    std::vector<std::filesystem::path> sent, received;
    std::vector<std::string> failures;
};

TEST(ViewerFilesTest, FilesTravelBothWaysWholeAndNeverOverwrite) {
    ViewerPair viewer;
    // Two full chunks and 5 bytes more, so the file cannot fit in fewer than three chunks and the
    // last one is not full.
    auto size = 2 * static_cast<std::int64_t>(FileChunk::largestData) + 5;
    auto fromHost = viewer.pair.makeFile("relatório.pdf", size);
    // Takes the offered name beforehand, so the arriving file must be stored under another one.
    std::ofstream(viewer.inbox / "relatório.pdf") << "earlier";
    viewer.hostSends(fromHost);
    ASSERT_TRUE(viewer.hostShows("Arquivo entregue."));
    ASSERT_EQ(viewer.received.size(), 1u);
    EXPECT_EQ(viewer.received[0].parent_path(), viewer.inbox);
    EXPECT_NE(viewer.received[0].filename(), "relatório.pdf");
    EXPECT_EQ(contents(viewer.received[0]), contents(fromHost));
    EXPECT_EQ(contents(viewer.inbox / "relatório.pdf"), "earlier");
    EXPECT_EQ(entries(viewer.inbox).size(), 2u) << "no partial file stays behind";

    // The empty file has no data to send, yet it must still be offered, accepted and reported as
    // delivered.
    for (auto fileSize : {std::int64_t{0}, size}) {
        auto fromViewer = viewer.pair.makeFile("foto " + std::to_string(fileSize) + ".jpg", fileSize);
        viewer.pair.onMain([&] {
            viewer.files->offer(fromViewer);
            return 0;
        });
        // The offer has to reach the host before there is a request to accept.
        viewer.pair.awaitRequest(viewer.pair.host);
        viewer.pair.onMain([&] {
            viewer.pair.host.exchange->accept();
            return 0;
        });
        ASSERT_TRUE(viewer.hostShows("Arquivo recebido."));
        // The host shows the same text in both rounds; the count tells them apart, 1 after the
        // empty file and 2 after the large one.
        ASSERT_TRUE(viewer.pair.waitFor([&] { return viewer.sent.size() == (fileSize == 0 ? 1u : 2u); }));
        EXPECT_EQ(contents(viewer.pair.host.folder() / fromViewer.filename()), contents(fromViewer));
    }
    EXPECT_TRUE(viewer.failures.empty());
}

TEST(ViewerFilesTest, OffersThatCannotBeTakenAreAnsweredUnavailable) {
    ViewerPair viewer;
    ViewerPair noInbox(false);
    for (auto [side, name] : {std::pair{&viewer, ".hidden"}, std::pair{&viewer, "../escape"},
                              std::pair{&viewer, "tab\tname"}, std::pair{&noInbox, "fine.txt"}}) {
        auto id = randomUuid();
        // Sent raw, so the name reaches the viewer exactly as written here. The three announced
        // bytes never follow, as the offer itself must be refused.
        side->pair.sendRaw(side->pair.host, Control{Control::Offer{FileOffer{id, name, 3}}});
        EXPECT_TRUE(side->pair.waitFor([&] {
            return side->pair.host.got(Control{Control::Result{id, FileResult::unavailable}});
        })) << name;
        EXPECT_TRUE(entries(side->inbox).empty()) << name;
    }
    // Going by the local path alone, offer throws to its caller at once, without waiting for the
    // host.
    EXPECT_THROW(viewer.files->offer(viewer.pair.sources), std::runtime_error) << "a folder";
    EXPECT_THROW(viewer.files->offer(viewer.pair.sources / "missing"), std::runtime_error);
}

TEST(ViewerFilesTest, OverrunsAndCancelsLeaveNoPartialFile) {
    ViewerPair viewer;
    auto id = randomUuid();
    viewer.pair.sendRaw(viewer.pair.host, Control{Control::Offer{FileOffer{id, "small.bin", 4}}});
    // Progress 0 is the viewer's word that it took the offer and is ready for data.
    ASSERT_TRUE(viewer.pair.waitFor([&] {
        return viewer.pair.host.got(Control{Control::FileProgress{id, 0}});
    }));
    EXPECT_EQ(entries(viewer.inbox).size(), 1u) << "the hidden partial file";
    // Five bytes against the four announced: one too many is enough to cancel the transfer.
    auto overrun = FileChunk::payload(id, 5);
    viewer.pair.sendRawChunk(viewer.pair.host, overrun);
    ASSERT_TRUE(viewer.pair.waitFor([&] {
        return viewer.pair.host.got(Control{Control::Result{id, FileResult::cancelled}});
    }));
    // Checked without a further wait, so the partial file must be gone by the time the host learns
    // of the cancel.
    EXPECT_TRUE(entries(viewer.inbox).empty());
    EXPECT_EQ(viewer.failures.size(), 1u);

    auto second = randomUuid();
    viewer.pair.sendRaw(viewer.pair.host, Control{Control::Offer{FileOffer{second, "big.bin", 10}}});
    ASSERT_TRUE(viewer.pair.waitFor([&] {
        return viewer.pair.host.got(Control{Control::FileProgress{second, 0}});
    }));
    viewer.pair.sendRawChunk(viewer.pair.host, FileChunk::payload(second, 4));
    // Waiting for 4 of the 10 bytes makes sure the cancel meets a partial file that already holds
    // data.
    ASSERT_TRUE(viewer.pair.waitFor([&] {
        return viewer.pair.host.got(Control{Control::FileProgress{second, 4}});
    }));
    viewer.pair.sendRaw(viewer.pair.host, Control{Control::Result{second, FileResult::cancelled}});
    ASSERT_TRUE(viewer.pair.waitFor([&] { return viewer.failures.size() == 2u; }));
    EXPECT_TRUE(entries(viewer.inbox).empty());
}

}  // namespace
}  // namespace halvex::test
