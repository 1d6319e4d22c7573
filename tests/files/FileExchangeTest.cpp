/*
 * Runs the file exchange end to end between a host and a tablet, checking the messages shown, the
 * packets sent and the files left on disk. A normal transfer goes pick, offer, accept, an
 * acknowledgement of 0 bytes, chunks each released by an acknowledgement, then a saved result. The
 * failure tests break one step of that path with a packet filter, a forged packet, short time
 * limits or a changed file. Where nothing may happen, `settle` gives a wrong reaction time to
 * arrive before the check.
 */
#include "app/files/FileExchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/asio/steady_timer.hpp>

#include <fstream>
#include <regex>

#include "ExchangePair.h"
#include "app/files/FileChunk.h"
#include "app/session/LinkMonitor.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

using Side = ExchangePair::Side;

// Reads the message once without waiting, so it suits messages that the preceding call has already
// set. For one that depends on a packet from the other side, use `showsMessage`.
std::optional<std::string> messageOf(ExchangePair& pair, Side& side) {
    return pair.onMain([&] { return *side.exchange->message; });
}

// A matching message left over from an earlier step satisfies this at once. Tests that expect the
// same text twice therefore clear the message, or wait for another one, in between.
bool showsMessage(ExchangePair& pair, Side& side, const std::string& text) {
    return pair.waitFor([&] { return *side.exchange->message == text; });
}

void pick(ExchangePair& pair, Side& side, std::optional<std::filesystem::path> file) {
    pair.onMain([&] { side.exchange->pick(file); });
}

Control result(const Uuid& id, FileResult value) {
    return Control{Control::Result{id, value}};
}

TEST(FileExchangeTest, FilesTravelBothWaysAndLeaveNothingBehind) {
    ExchangePair pair;
    // Three full chunks and a rest of 17 bytes, so the receiver must count four chunks, the last
    // one short.
    std::int64_t size = 3 * FileChunk::largestData + 17;
    // The second round swaps the roles on the same pair, which also shows that a finished transfer
    // leaves both exchanges ready for the next.
    for (auto [from, to] : {std::pair{&pair.host, &pair.tablet}, std::pair{&pair.tablet, &pair.host}}) {
        auto source = pair.makeFile(from == &pair.host ? "relatório.bin" : "foto.jpg", size);
        pick(pair, *from, source);
        EXPECT_EQ(messageOf(pair, *from), "Aguardando o aceite no outro aparelho.");
        auto offer = pair.awaitRequest(*to);
        EXPECT_EQ(offer.name, source.filename().string());
        EXPECT_EQ(offer.size, size);
        EXPECT_EQ(pair.onMain([&] { return *to->exchange->name; }), offer.name);

        pair.onMain([&] { to->exchange->accept(); });
        ASSERT_TRUE(showsMessage(pair, *from, "Arquivo entregue."));
        ASSERT_TRUE(showsMessage(pair, *to, "Arquivo recebido."));
        auto saved = to->folder() / offer.name;
        EXPECT_EQ(pair.onMain([&] { return *to->exchange->receivedFile; }), saved);
        EXPECT_EQ(contents(saved), contents(source));
        // The download folder holds just the exchange's own subfolder, so no partial or temporary
        // file was left beside it.
        EXPECT_EQ(entries(to->downloads), std::vector<std::string>{"Halvex Remote"});
        EXPECT_EQ(from->chunks, 0u);
        EXPECT_EQ(to->chunks, 4u);
        for (auto* side : {from, to}) {
            EXPECT_FALSE(pair.onMain([&] { return side->exchange->name->has_value(); }));
            EXPECT_FALSE(pair.onMain([&] { return side->exchange->progress->has_value(); }));
            EXPECT_FALSE(pair.onMain([&] { return side->exchange->transferID().has_value(); }));
        }
        // The counters run for the life of the pair, so they go back to 0 before the direction
        // changes.
        pair.tablet.chunks = 0;
        pair.host.chunks = 0;
    }
}

// Beside the session's video a chunk holds the link only briefly: what the followed link carries in 60 ms,
// never below 32 KB; without a followed link a chunk is as large as a packet takes.
TEST(FileExchangeTest, ChunksBesideTheVideoAreSizedToTheLink) {
    ExchangePair pair;
    auto link = std::make_shared<LinkMonitor>();
    pair.onMain([&] { pair.host.wire->setLink(link); });
    // For 200,000 bytes, with the estimate in bits per second: 2,000,000 carries 15,000 bytes in
    // 60 ms, so the 32 KB floor applies and 7 chunks are needed. 8,000,000 carries 60,000 bytes,
    // which makes 4. 40,000,000 would carry 300,000, but the largest chunk caps it and 2 are
    // needed.
    for (auto [estimate, chunks] :
         {std::pair{std::int64_t(2'000'000), 7u}, std::pair{std::int64_t(8'000'000), 4u},
          std::pair{std::int64_t(40'000'000), 2u}}) {
        SCOPED_TRACE(estimate);
        link->publish({.estimate = estimate, .bitRate = estimate * 85 / 100, .frameRate = 30});
        auto source = pair.makeFile("lado a lado.bin", 200'000);
        pick(pair, pair.host, source);
        auto offer = pair.awaitRequest(pair.tablet);
        pair.onMain([&] { pair.tablet.exchange->accept(); });
        ASSERT_TRUE(showsMessage(pair, pair.tablet, "Arquivo recebido."));
        // The next offer waits for this transfer's end on the sending side too.
        ASSERT_TRUE(showsMessage(pair, pair.host, "Arquivo entregue."));
        EXPECT_EQ(contents(pair.tablet.folder() / offer.name), contents(source));
        EXPECT_EQ(pair.tablet.chunks, chunks);
        pair.tablet.chunks = 0;
        // The next round sends the same name. If this file stayed, that one would be saved under a
        // fallback name and the content check would read the old file.
        std::filesystem::remove(pair.tablet.folder() / offer.name);
    }
}

TEST(FileExchangeTest, OneGibibyteMayBeOfferedAndOneByteMoreMayNot) {
    ExchangePair pair;
    auto largest = pair.makeFile("grande.bin", 0);
    // Growing an empty file with resize_file sets its length without writing data, so the gibibyte
    // takes hardly any time or disk space on file systems with sparse files.
    std::filesystem::resize_file(largest, 1073741824);
    auto tooLarge = pair.makeFile("grande-demais.bin", 0);
    std::filesystem::resize_file(tooLarge, 1073741825);

    pick(pair, pair.host, tooLarge);
    EXPECT_EQ(messageOf(pair, pair.host), "Escolha um arquivo de até 1 GB com um nome válido.");
    pick(pair, pair.host, largest);
    auto offer = pair.awaitRequest(pair.tablet);
    EXPECT_EQ(offer.size, 1073741824);
    // One control message in all: the offer for the file of exactly 1 GiB. The pick that was one
    // byte larger sent nothing.
    EXPECT_EQ(pair.tablet.controls.size(), 1u);

    // Turning the offer down is an abort on the receiving side. The text stays local, while the
    // other side gets a cancelled result and shows its own message.
    pair.onMain([&] { pair.tablet.exchange->abort("Arquivo recusado."); });
    EXPECT_TRUE(showsMessage(pair, pair.host, "O outro aparelho encerrou a transferência."));
    EXPECT_EQ(messageOf(pair, pair.tablet), "Arquivo recusado.");
    EXPECT_TRUE(pair.waitFor([&] { return pair.host.got(result(offer.id, FileResult::cancelled)); }));
}

TEST(FileExchangeTest, BadNamesAreRefusedOnBothSides) {
    ExchangePair pair;
    // 251 letters and ".txt" make 255 bytes, the longest name that is accepted. Below, 256 letters
    // are one too many.
    std::string longest(251, 'a');
    auto accepted = pair.makeFile(longest + ".txt", 3);
    // Linux allows these names on disk, so `makeFile` can create them and the refusal has to come
    // from the exchange. The last one hides a zero-width space.
    for (auto name : {".oculto", "a\\b", "a\tb", "a\nb", "a\u200Bb"}) {
        SCOPED_TRACE(name);
        pick(pair, pair.host, pair.makeFile(name, 3));
        EXPECT_EQ(messageOf(pair, pair.host), "Escolha um arquivo de até 1 GB com um nome válido.");
    }
    EXPECT_TRUE(pair.tablet.controls.empty());
    pick(pair, pair.host, accepted);
    EXPECT_EQ(pair.awaitRequest(pair.tablet).name.size(), 255u);
    pair.onMain([&] { pair.tablet.exchange->abort("Arquivo recusado."); });
    ASSERT_TRUE(showsMessage(pair, pair.host, "O outro aparelho encerrou a transferência."));

    // These offers go straight onto the wire because the tablet's own `pick` would not send such
    // names. The host must check them itself, answer unavailable and never show a request.
    for (auto name :
         {std::string(256, 'b'), std::string("../fora"), std::string("a/b"), std::string(".oculto"),
          std::string("a\\b"), std::string("a\tb"), std::string("a\nb"), std::string()}) {
        SCOPED_TRACE(name);
        FileOffer offer{randomUuid(), name, 3};
        pair.sendRaw(pair.tablet, Control{Control::Offer{offer}});
        EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(offer.id, FileResult::unavailable)); }));
        EXPECT_FALSE(pair.onMain([&] { return pair.host.exchange->request->has_value(); }));
    }
    FileOffer negative{randomUuid(), "negativo.bin", -1};
    pair.sendRaw(pair.tablet, Control{Control::Offer{negative}});
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(negative.id, FileResult::unavailable)); }));
    // Refused offers do not even create the exchange's subfolder in the downloads.
    EXPECT_EQ(entries(pair.host.downloads), std::vector<std::string>{});
}

TEST(FileExchangeTest, OnlyASingleRegularFileCanBePicked) {
    ExchangePair pair;
    auto folder = pair.sources / "pasta";
    std::filesystem::create_directories(folder);
    auto target = pair.makeFile("alvo.txt", 4);
    auto link = pair.sources / "atalho.txt";
    std::filesystem::create_symlink(target, link);
    // A plain blocking open of a FIFO waits for a writer. A pick that opened it before checking
    // the file type could hang the loop's thread.
    auto pipe = pair.sources / "fila";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    for (const auto& item : {folder, link, pipe}) {
        SCOPED_TRACE(item.string());
        // Every item gives the same text, so the message is cleared first; otherwise the one from
        // the previous item would pass the check.
        pair.onMain([&] { pair.host.exchange->message = std::nullopt; });
        pick(pair, pair.host, item);
        EXPECT_EQ(messageOf(pair, pair.host), "Escolha um arquivo individual.");
    }
    // A path that does not exist and a pick without any path end in the same message.
    for (const auto& chosen :
         {std::optional(pair.sources / "ausente.txt"), std::optional<std::filesystem::path>()}) {
        pair.onMain([&] { pair.host.exchange->message = std::nullopt; });
        pick(pair, pair.host, chosen);
        EXPECT_EQ(messageOf(pair, pair.host), "Não foi possível abrir esse arquivo.");
    }
    auto unreadable = pair.makeFile("fechado.txt", 4);
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    // Root can read a file whatever its permission bits say, so this case only means something for
    // other users.
    if (geteuid() != 0) {
        pair.onMain([&] { pair.host.exchange->message = std::nullopt; });
        pick(pair, pair.host, unreadable);
        EXPECT_EQ(messageOf(pair, pair.host), "Não foi possível abrir esse arquivo.");
    }
    // An offer sent by mistake would have reached the tablet after this round trip, so the empty
    // record below is conclusive.
    pair.settle();
    EXPECT_TRUE(pair.tablet.controls.empty());
    EXPECT_FALSE(pair.onMain([&] { return pair.host.exchange->name->has_value(); }));
}

TEST(FileExchangeTest, AnEmptyFileIsSavedWithoutAChunk) {
    ExchangePair pair;
    pick(pair, pair.tablet, pair.makeFile("vazio.txt", 0));
    auto offer = pair.awaitRequest(pair.host);
    pair.onMain([&] { pair.host.exchange->accept(); });
    ASSERT_TRUE(showsMessage(pair, pair.tablet, "Arquivo entregue."));
    EXPECT_EQ(messageOf(pair, pair.host), "Arquivo recebido.");
    // Accepting acknowledges 0 bytes as for any file. With nothing to send, the saved result
    // follows without a chunk in either direction.
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(Control{Control::FileProgress{offer.id, 0}}); }));
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(offer.id, FileResult::saved)); }));
    EXPECT_EQ(pair.host.chunks + pair.tablet.chunks, 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(pair.host.folder() / "vazio.txt"));
    EXPECT_EQ(std::filesystem::file_size(pair.host.folder() / "vazio.txt"), 0u);
}

TEST(FileExchangeTest, ASecondOfferDuringATransferIsAnsweredUnavailable) {
    ExchangePair pair;
    auto source = pair.makeFile("primeiro.bin", 2 * FileChunk::largestData);
    pick(pair, pair.host, source);
    auto first = pair.awaitRequest(pair.tablet);

    // Both the offering side and the side holding the offer turn a second one away.
    FileOffer second{randomUuid(), "segundo.bin", 10};
    // The host gets this one while its own offer is pending, and the tablet gets the next while it
    // holds the host's offer. Each answer returns to the side that sent the second offer.
    pair.sendRaw(pair.tablet, Control{Control::Offer{second}});
    pair.sendRaw(pair.host, Control{Control::Offer{second}});
    ASSERT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(second.id, FileResult::unavailable)); }));
    ASSERT_TRUE(pair.waitFor([&] { return pair.host.got(result(second.id, FileResult::unavailable)); }));
    EXPECT_EQ(pair.onMain([&] { return *pair.tablet.exchange->request; }), first);
    EXPECT_EQ(pair.onMain([&] { return *pair.host.exchange->transferID(); }), first.id);

    pair.onMain([&] { pair.tablet.exchange->accept(); });
    ASSERT_TRUE(showsMessage(pair, pair.tablet, "Arquivo recebido."));
    EXPECT_EQ(contents(pair.tablet.folder() / "primeiro.bin"), contents(source));
}

TEST(FileExchangeTest, StaleAcknowledgementsAndForeignChunksAreIgnored) {
    ExchangePair pair;
    pick(pair, pair.host, pair.makeFile("dados.bin", 2 * FileChunk::largestData));
    auto offer = pair.awaitRequest(pair.tablet);

    // The tablet has not accepted, so the test plays its acknowledgements by hand. Neither 5
    // bytes, when none were sent, nor an unknown transfer may start the sending.
    pair.sendRaw(pair.tablet, Control{Control::FileProgress{offer.id, 5}});
    pair.sendRaw(pair.tablet, Control{Control::FileProgress{randomUuid(), 0}});
    pair.settle();
    EXPECT_EQ(pair.tablet.chunks, 0u);
    EXPECT_FALSE(pair.onMain([&] { return pair.host.exchange->progress->has_value(); }));
    EXPECT_EQ(messageOf(pair, pair.host), "Aguardando o aceite no outro aparelho.");

    // An acknowledgement of 0 matches the bytes sent so far, so it acts as the acceptance and
    // releases exactly one chunk.
    pair.sendRaw(pair.tablet, Control{Control::FileProgress{offer.id, 0}});
    ASSERT_TRUE(pair.waitFor([&] { return pair.tablet.chunks == 1; }));
    EXPECT_EQ(messageOf(pair, pair.host), "Enviando arquivo…");
    // The same acknowledgement again no longer matches the bytes sent.
    pair.sendRaw(pair.tablet, Control{Control::FileProgress{offer.id, 0}});
    pair.settle();
    EXPECT_EQ(pair.tablet.chunks, 1u);
    // A result before the last chunk does not count as delivered.
    pair.sendRaw(pair.tablet, result(offer.id, FileResult::saved));
    // A cancellation for another transfer's id must not end this one either; the message below is
    // still the sending one.
    pair.sendRaw(pair.tablet, result(randomUuid(), FileResult::cancelled));
    pair.settle();
    EXPECT_EQ(messageOf(pair, pair.host), "Enviando arquivo…");
}

TEST(FileExchangeTest, ChunksMustCarryTheUpperCaseIdAndFitTheOffer) {
    ExchangePair pair;
    // The tablet's own exchange never sees the host's acknowledgements: the test sends the chunks.
    pair.tablet.filter = [](Packet kind, const Bytes&) { return kind != Packet::control; };
    pick(pair, pair.tablet, pair.makeFile("dez.bin", 10));
    auto offer = pair.awaitRequest(pair.host);
    pair.onMain([&] { pair.host.exchange->accept(); });
    ASSERT_TRUE(pair.waitFor([&] { return pair.tablet.got(Control{Control::FileProgress{offer.id, 0}}); }));

    // A chunk's payload is the transfer id as text followed directly by the data. The helper takes
    // the id text as given, so a test can send the wrong letter case.
    auto chunk = [&](std::string prefix, std::size_t length) {
        Bytes payload(prefix.begin(), prefix.end());
        payload.resize(prefix.size() + length, 0x41);
        return payload;
    };
    // The lower-case id names no known transfer. The chunk is dropped without failing the
    // transfer, and progress stays at 0.
    pair.sendRawChunk(pair.tablet, chunk(uuidLowerText(offer.id), 5));
    pair.settle();
    EXPECT_EQ(pair.onMain([&] { return *pair.host.exchange->progress; }), 0.0);
    pair.sendRawChunk(pair.tablet, chunk(uuidText(offer.id), 5));
    ASSERT_TRUE(pair.waitFor([&] { return pair.tablet.got(Control{Control::FileProgress{offer.id, 5}}); }));
    EXPECT_EQ(pair.onMain([&] { return *pair.host.exchange->progress; }), 0.5);

    // 5 bytes are already in, so 6 more make 11 of the 10 offered. Going past the offer aborts the
    // transfer, and the partial file is removed.
    pair.sendRawChunk(pair.tablet, chunk(uuidText(offer.id), 6));
    ASSERT_TRUE(showsMessage(pair, pair.host, "O arquivo recebido está incompleto."));
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(offer.id, FileResult::cancelled)); }));
    EXPECT_EQ(entries(pair.host.downloads), std::vector<std::string>{"Halvex Remote"});
    EXPECT_EQ(entries(pair.host.folder()), std::vector<std::string>{});
}

TEST(FileExchangeTest, AnEmptyChunkIsIncomplete) {
    ExchangePair pair;
    pair.tablet.filter = [](Packet kind, const Bytes&) { return kind != Packet::control; };
    pick(pair, pair.tablet, pair.makeFile("dez.bin", 10));
    auto offer = pair.awaitRequest(pair.host);
    pair.onMain([&] { pair.host.exchange->accept(); });
    auto prefix = uuidText(offer.id);
    // Only the id, with no data behind it. Such a chunk would never bring the transfer forward, so
    // it ends it as incomplete.
    pair.sendRawChunk(pair.tablet, Bytes(prefix.begin(), prefix.end()));
    ASSERT_TRUE(showsMessage(pair, pair.host, "O arquivo recebido está incompleto."));
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(offer.id, FileResult::cancelled)); }));
}

TEST(FileExchangeTest, AFileThatShrinksWhileSentAborts) {
    ExchangePair pair;
    auto source = pair.makeFile("encolhe.bin", 3 * FileChunk::largestData);
    // Both sides run in one process, so the receiver's filter can cut the sender's file. It does
    // so on the first chunk's arrival, before that chunk is acknowledged, so the second read
    // starts beyond the 100 bytes left.
    pair.tablet.filter = [&](Packet kind, const Bytes&) {
        if (kind == Packet::fileChunk) {
            std::filesystem::resize_file(source, 100);
        }
        return true;
    };
    pick(pair, pair.host, source);
    pair.awaitRequest(pair.tablet);
    pair.onMain([&] { pair.tablet.exchange->accept(); });
    ASSERT_TRUE(showsMessage(pair, pair.host, "O arquivo mudou durante o envio."));
    EXPECT_TRUE(showsMessage(pair, pair.tablet, "O outro aparelho encerrou a transferência."));
    EXPECT_EQ(pair.tablet.chunks, 1u);
    EXPECT_EQ(entries(pair.tablet.downloads), std::vector<std::string>{"Halvex Remote"});
    EXPECT_EQ(entries(pair.tablet.folder()), std::vector<std::string>{});
}

TEST(FileExchangeTest, AFileThatGrowsIsCutAtTheAnnouncedSize) {
    ExchangePair pair;
    auto source = pair.makeFile("cresce.bin", FileChunk::largestData + 10);
    auto original = contents(source);
    pick(pair, pair.host, source);
    pair.awaitRequest(pair.tablet);
    // The offer already carries the old size, so these 10 extra bytes must not be sent. The saved
    // copy is compared with the content read before the append.
    std::ofstream(source, std::ios::app) << "mais dados";
    pair.onMain([&] { pair.tablet.exchange->accept(); });
    ASSERT_TRUE(showsMessage(pair, pair.host, "Arquivo entregue."));
    EXPECT_EQ(contents(pair.tablet.folder() / "cresce.bin"), original);
}

TEST(FileExchangeTest, AnUndecidedOfferExpires) {
    FileTimings quick{100ms, 100ms};
    // Only the tablet has the short limits, so it is the receiver's own clock that ends the offer
    // and sends the cancellation.
    ExchangePair pair({}, quick);
    pick(pair, pair.host, pair.makeFile("espera.txt", 4));
    auto offer = pair.awaitRequest(pair.tablet);
    ASSERT_TRUE(showsMessage(pair, pair.tablet, "A transferência expirou."));
    EXPECT_FALSE(pair.onMain([&] { return pair.tablet.exchange->request->has_value(); }));
    EXPECT_TRUE(showsMessage(pair, pair.host, "O outro aparelho encerrou a transferência."));
    EXPECT_TRUE(pair.waitFor([&] { return pair.host.got(result(offer.id, FileResult::cancelled)); }));
}

TEST(FileExchangeTest, AnUnansweredOfferExpiresForItsSender) {
    FileTimings quick{100ms, 100ms};
    ExchangePair pair(quick, {});
    // The filter hides every packet from the tablet's exchange, so nothing ever answers. The
    // packets are still recorded, which is how the offer and the cancellation are counted below.
    pair.tablet.filter = [](Packet, const Bytes&) { return false; };
    pick(pair, pair.host, pair.makeFile("espera.txt", 4));
    ASSERT_TRUE(showsMessage(pair, pair.host, "A transferência expirou."));
    EXPECT_FALSE(pair.onMain([&] { return pair.host.exchange->name->has_value(); }));
    // The offer, then the cancellation, which may still be on its way when the message shows.
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.controls.size() >= 2; }));
    EXPECT_EQ(pair.onMain([&] { return pair.tablet.controls.size(); }), 2u);
}

TEST(FileExchangeTest, AStalledTransferExpires) {
    // The long first limit leaves time to accept the offer; the short second one covers each step
    // of the running transfer and is the one meant to expire.
    FileTimings quick{10s, 100ms};
    ExchangePair pair(quick, {});
    // The tablet takes the chunks but never acknowledges them.
    pair.tablet.filter = [](Packet kind, const Bytes&) { return kind != Packet::fileChunk; };
    pick(pair, pair.host, pair.makeFile("parado.bin", 2 * FileChunk::largestData));
    auto offer = pair.awaitRequest(pair.tablet);
    pair.onMain([&] { pair.tablet.exchange->accept(); });
    ASSERT_TRUE(showsMessage(pair, pair.host, "A transferência expirou."));
    EXPECT_TRUE(showsMessage(pair, pair.tablet, "O outro aparelho encerrou a transferência."));
    // The sender waits for each acknowledgement before the next chunk, so a stalled transfer has
    // sent just one of its two.
    EXPECT_EQ(pair.tablet.chunks, 1u);
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(offer.id, FileResult::cancelled)); }));
    EXPECT_EQ(entries(pair.tablet.downloads), std::vector<std::string>{"Halvex Remote"});
}

TEST(FileExchangeTest, ATransferLongerThanAStepGoesOnWhileEveryStepIsInTime) {
    // Twelve delays of 60 ms add up to at least 720 ms, well over the 400 ms step limit, while a
    // single step stays far below it. The transfer only completes if the limit starts again with
    // each step.
    FileTimings quick{10s, 400ms};
    ExchangePair pair(quick, quick);
    // Each acknowledgement reaches the host 60 ms late: twelve chunks take longer than a step in all.
    pair.host.filter = [&pair](Packet kind, const Bytes&) {
        // `onPacket` stores a control message before it calls the filter, so the last entry is the
        // packet being filtered.
        const auto& control = pair.host.controls.back();
        if (kind != Packet::control || !std::holds_alternative<Control::FileProgress>(control.message)) {
            return true;
        }
        // The handler owns the timer through the shared pointer, since destroying it would cancel
        // the wait. It also copies the control message, because `controls` may grow and move its
        // entries meanwhile.
        auto timer = std::make_shared<boost::asio::steady_timer>(pair.loop.io, 60ms);
        timer->async_wait(
            [&pair, timer, control](boost::system::error_code) { pair.host.exchange->receive(control); });
        return false;
    };
    auto source = pair.makeFile("lento.bin", 12 * FileChunk::largestData);
    pick(pair, pair.host, source);
    pair.awaitRequest(pair.tablet);
    pair.onMain([&] { pair.tablet.exchange->accept(); });
    ASSERT_TRUE(showsMessage(pair, pair.host, "Arquivo entregue."));
    EXPECT_EQ(messageOf(pair, pair.tablet), "Arquivo recebido.");
    EXPECT_EQ(contents(pair.tablet.folder() / "lento.bin"), contents(source));
}

TEST(FileExchangeTest, ANameCollisionSavesUnderAFallbackName) {
    ExchangePair pair;
    std::filesystem::create_directories(pair.host.folder());
    std::ofstream(pair.host.folder() / "report.pdf") << "antigo";
    auto source = pair.makeFile("report.pdf", 1000);
    // The second round collides with the original name again and needs a fallback of its own. The
    // three entries at the end show that neither earlier file was overwritten.
    for (int round = 0; round < 2; ++round) {
        pick(pair, pair.tablet, source);
        pair.awaitRequest(pair.host);
        pair.onMain([&] { pair.host.exchange->accept(); });
        ASSERT_TRUE(showsMessage(pair, pair.tablet, "Arquivo entregue."));
        pair.onMain([&] { pair.tablet.exchange->message = std::nullopt; });
        auto saved = pair.onMain([&] { return pair.host.exchange->receivedFile->value(); });
        EXPECT_EQ(saved.parent_path(), pair.host.folder());
        // The fallback puts a space and eight upper-case hexadecimal digits before the extension,
        // as in "report 1A2B3C4D.pdf".
        EXPECT_TRUE(std::regex_match(saved.filename().string(), std::regex("report [0-9A-F]{8}\\.pdf")));
        EXPECT_EQ(contents(saved), contents(source));
    }
    EXPECT_EQ(contents(pair.host.folder() / "report.pdf"), "antigo");
    EXPECT_EQ(entries(pair.host.folder()).size(), 3u);
}

TEST(FileExchangeTest, AMissingDestinationAbortsTheAcceptance) {
    ExchangePair pair;
    // A regular file takes the place of the download folder, so the subfolder cannot be created.
    // This works even for root, unlike taking away permissions.
    std::filesystem::remove_all(pair.host.downloads);
    std::ofstream(pair.host.downloads) << "não é uma pasta";
    pick(pair, pair.tablet, pair.makeFile("nota.txt", 10));
    auto offer = pair.awaitRequest(pair.host);
    pair.onMain([&] { pair.host.exchange->accept(); });
    EXPECT_EQ(messageOf(pair, pair.host), "Não foi possível preparar a pasta de destino.");
    EXPECT_TRUE(showsMessage(pair, pair.tablet, "O outro aparelho encerrou a transferência."));
    EXPECT_TRUE(pair.waitFor([&] { return pair.tablet.got(result(offer.id, FileResult::cancelled)); }));
}

TEST(FileExchangeTest, EndingTheSessionMidTransferDropsItQuietly) {
    ExchangePair pair;
    pick(pair, pair.tablet, pair.makeFile("antes.txt", 10));
    pair.awaitRequest(pair.host);
    pair.onMain([&] { pair.host.exchange->accept(); });
    ASSERT_TRUE(showsMessage(pair, pair.host, "Arquivo recebido."));
    // The sender takes a new file only once it has heard that the first one was saved.
    ASSERT_TRUE(showsMessage(pair, pair.tablet, "Arquivo entregue."));
    auto kept = pair.onMain([&] { return *pair.host.exchange->receivedFile; });

    bool unlinked = false;
    // The host's session ends as the first chunk of the next file arrives.
    pair.host.filter = [&](Packet kind, const Bytes&) {
        if (kind == Packet::fileChunk && !unlinked) {
            unlinked = true;
            pair.host.exchange->unlink();
        }
        // The chunk still goes to the exchange after `unlink`, which checks that a late packet
        // from the ended session is ignored.
        return true;
    };
    pick(pair, pair.tablet, pair.makeFile("durante.bin", 3 * FileChunk::largestData));
    pair.awaitRequest(pair.host);
    pair.onMain([&] { pair.host.exchange->accept(); });
    ASSERT_TRUE(pair.waitFor([&] { return unlinked; }));
    auto sentBefore = pair.tablet.controls.size();
    pair.settle();
    // The host ended its session without a word: no further acknowledgement and no cancellation
    // reached the tablet by the end of the round trips.
    EXPECT_EQ(pair.tablet.controls.size(), sentBefore);
    EXPECT_EQ(messageOf(pair, pair.host), std::nullopt);
    EXPECT_FALSE(pair.onMain([&] { return *pair.host.exchange->available; }));
    EXPECT_FALSE(pair.onMain([&] { return pair.host.exchange->transferID().has_value(); }));
    // Ending the session clears the message and the transfer but keeps the last received file. On
    // disk the partial file is gone and the finished one remains.
    EXPECT_EQ(pair.onMain([&] { return *pair.host.exchange->receivedFile; }), kept);
    EXPECT_EQ(entries(pair.host.downloads), std::vector<std::string>{"Halvex Remote"});
    EXPECT_EQ(entries(pair.host.folder()), std::vector<std::string>{"antes.txt"});
    // Without a session nothing can be picked or offered to it.
    pick(pair, pair.host, pair.makeFile("depois.txt", 1));
    // Unlike a refused file, a pick without a session shows no message at all.
    EXPECT_EQ(messageOf(pair, pair.host), std::nullopt);
}

}  // namespace
}  // namespace halvex::test
