/*
 * Drives a server-side Wire from a blocking TLS client and checks framing, delivery, the order of
 * sends and the single end. A packet is one byte of kind, four bytes of length with the highest
 * first, then the payload. The fixture makes the wire on the loop's thread, its callbacks note
 * packets and ends under a mutex, and the test thread polls those notes. Calls to the wire run on
 * the loop's thread, except where sending from another thread is the point. Tests that need
 * control over TLS records build them in memory and write them to the socket themselves.
 */
#include "app/session/Wire.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "app/base/RemoteError.h"
#include "support/LoopbackTls.h"

namespace halvex {
namespace {

using test::LoopbackTls;
using test::waitUntil;

// A server-side wire on real TLS 1.3 over loopback; the test plays the peer with a blocking client.
class WireTest : public ::testing::Test {
  protected:
    // The wire must be running first: the client's handshake blocks until the wire answers it.
    void SetUp() override {
        startWire();
        loop.clientHandshake();
    }

    void startWire() {
        loop.onIo([this] {
            wire = Wire::make(Wire::Stream(loop.takeAccepted(), *loop.serverTls), Wire::Side::server,
                              loop.io.get_executor());
            std::weak_ptr<Wire> weak = wire;
            // Captures the fixture, so the wire has to be gone before the fixture's members are;
            // TearDown() sees to that.
            wire->onPacket = [this](Packet kind, Bytes payload) {
                std::lock_guard guard(mutex);
                packets.emplace_back(kind, std::move(payload));
                // The hook runs with the mutex held, so it must not take the mutex or call
                // packetCount(). It may cancel the wire only because the end is reported after
                // that call returns: onEnd takes the same mutex.
                if (onPacket) {
                    onPacket();
                }
            };
            wire->onEnd = [this](std::exception_ptr error) {
                std::lock_guard guard(mutex);
                ++ends;
                endError = error;
                packetsAtEnd = packets.size();
            };
            // Last, once both callbacks are set, so nothing the wire reports can be missed.
            wire->start();
        });
    }

    void TearDown() override {
        // On the loop's thread, where the wire's handlers run, so none of them is at work while
        // the wire goes.
        loop.onIo([this] { wire.reset(); });
    }

    bool ended() {
        // The mutex is taken for each look and freed between them, so the callbacks can get in.
        // The caller must not hold it.
        return waitUntil([this] {
            std::lock_guard guard(mutex);
            return ends > 0;
        });
    }

    std::size_t packetCount() {
        std::lock_guard guard(mutex);
        return packets.size();
    }

    // The description of the end error; "" for a clean end.
    std::string endDescription() {
        std::lock_guard guard(mutex);
        if (!endError) {
            return "";
        }
        try {
            std::rethrow_exception(endError);
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    LoopbackTls loop;
    std::shared_ptr<Wire> wire;
    std::mutex mutex;
    std::vector<std::pair<Packet, Bytes>> packets;
    std::function<void()> onPacket;
    int ends = 0;
    std::size_t packetsAtEnd = 0;
    std::exception_ptr endError;
};

const std::string invalidPacketText = "A sessão enviou dados em um formato inválido.";

struct HeaderCase {
    const char* name;
    std::uint8_t kind;
    std::uint32_t length;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class WireHeaderTest : public WireTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WireHeaderTest, EndsWithInvalidPacket) {
    // Only the five header bytes are sent, even where the length promises 2,500,001 more: the wire
    // must refuse by the header and not wait for the payload.
    loop.write(LoopbackTls::frame(GetParam().kind, GetParam().length));
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), invalidPacketText);
    EXPECT_EQ(packetCount(), 0u);
}

// Lengths one above the limit, as 65537 over 65536 and 33 over 32, and kinds 0 and 10 outside the
// known ones.
INSTANTIATE_TEST_SUITE_P(Framing, WireHeaderTest,
                         ::testing::Values(HeaderCase{"kind0", 0, 0}, HeaderCase{"kind10", 10, 0},
                                           HeaderCase{"controlTooLong", 3, 65537},
                                           HeaderCase{"heartbeatLength1", 7, 1},
                                           HeaderCase{"acceptedLength1", 2, 1},
                                           HeaderCase{"authenticate33", 1, 33},
                                           HeaderCase{"videoTooLong", 4, 2500001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WireTest, DeliversPacketsAtTheirLimitsAndEmptyPayloads) {
    Bytes control(65536, 'x');
    auto bytes = LoopbackTls::frame(3, 65536, control);
    auto heartbeat = LoopbackTls::frame(7, 0);
    auto accepted = LoopbackTls::frame(2, 0);
    bytes.insert(bytes.end(), heartbeat.begin(), heartbeat.end());
    bytes.insert(bytes.end(), accepted.begin(), accepted.end());
    loop.write(bytes);
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 3; }));
    std::lock_guard guard(mutex);
    EXPECT_EQ(packets[0].first, Packet::control);
    EXPECT_EQ(packets[0].second, control);
    EXPECT_EQ(packets[1].first, Packet::heartbeat);
    EXPECT_TRUE(packets[1].second.empty());
    EXPECT_EQ(packets[2].first, Packet::accepted);
    EXPECT_EQ(ends, 0);
}

TEST_F(WireTest, TwoPacketsInOneWriteAndOneOverManyWrites) {
    auto first = LoopbackTls::frame(3, 2, asBytes("{}"));
    auto second = LoopbackTls::frame(1, 32, Bytes(32, 7));
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    loop.write(both);
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 2; }));

    // Each one-byte write is its own TLS record, so the wire sees the packet in pieces.
    Bytes split = LoopbackTls::frame(9, 300, Bytes(300, 9));
    // 305 writes, the first five of them single header bytes. The length 300 is 1 * 256 + 44, so
    // two of its bytes count.
    for (auto byte : split) {
        loop.write(ByteView(&byte, 1));
    }
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 3; }));
    std::lock_guard guard(mutex);
    EXPECT_EQ(packets[0], (std::pair{Packet::control, Bytes{'{', '}'}}));
    EXPECT_EQ(packets[1], (std::pair{Packet::authenticate, Bytes(32, 7)}));
    EXPECT_EQ(packets[2], (std::pair{Packet::fileChunk, Bytes(300, 9)}));
}

TEST_F(WireTest, NothingIsDeliveredAfterTheEnd) {
    auto bytes = LoopbackTls::frame(7, 0);
    auto bad = LoopbackTls::frame(0, 0);
    auto after = LoopbackTls::frame(7, 0);
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    bytes.insert(bytes.end(), after.begin(), after.end());
    loop.write(bytes);
    ASSERT_TRUE(ended());
    // Gives the wire the chance to deliver the third packet wrongly; without it the count could be
    // taken too early.
    loop.drain();
    std::lock_guard guard(mutex);
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_EQ(packetsAtEnd, 1u);
}

TEST_F(WireTest, EndsOnceWhenFramingErrorFailureAndCancelCoincide) {
    // The packet handler cancels the wire and the peer vanishes while a bad header is in flight.
    onPacket = [this] { wire->cancel(); };
    auto bytes = LoopbackTls::frame(7, 0);
    auto bad = LoopbackTls::frame(42, 0);
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    loop.write(bytes);
    boost::system::error_code ignored;
    loop.client->lowest_layer().close(ignored);
    loop.onIo([this] { wire->cancel(); });
    ASSERT_TRUE(ended());
    loop.drain();
    std::lock_guard guard(mutex);
    EXPECT_EQ(ends, 1);
}

TEST_F(WireTest, PeerClosingBetweenPacketsIsACleanEnd) {
    loop.write(LoopbackTls::frame(7, 0));
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 1; }));
    boost::system::error_code ignored;
    loop.client->shutdown(ignored);
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), "");
}

TEST_F(WireTest, PeerDroppingTcpWithoutTlsCloseIsACleanEnd) {
    boost::system::error_code ignored;
    // Closes TCP without TLS's close_notify, which TLS counts as a truncated stream; the wire
    // still reports no error.
    loop.client->lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), "");
}

TEST_F(WireTest, SecondVideoSendWhileTheFirstIsInFlightIsDropped) {
    Bytes frame(2500000, 1);
    std::atomic<int> completions = 0;
    bool first = false;
    bool second = false;
    bool oversized = true;
    // One task on the loop: no handler runs between the sends, so the first frame is still in
    // flight at the second.
    loop.onIo([&] {
        first = wire->send(Packet::video, frame, [&] { ++completions; });
        second = wire->send(Packet::video, frame, [&] { ++completions; });
        oversized = wire->send(Packet::video, Bytes(2500001, 1));
    });
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(oversized);
    auto packet = loop.readPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->first, 4);
    EXPECT_EQ(packet->second.size(), frame.size());
    // The place for a video frame is free only once the first one has completed; a third send
    // before that would be dropped.
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));

    bool third = false;
    loop.onIo([&] { third = wire->send(Packet::video, Bytes(10, 2)); });
    EXPECT_TRUE(third);
    packet = loop.readPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->second, Bytes(10, 2));
    EXPECT_EQ(completions, 1);
}

// A slow link holds control packets and heartbeats up by the bulk packet being written, not by those
// waiting behind it; each kind keeps its own order.
TEST_F(WireTest, ControlAndHeartbeatsGoAheadOfWaitingBulkPackets) {
    // This packet shows that the wire's handshake is over, so the video frame goes straight into
    // writing and does not wait in the queue with the rest.
    loop.write(LoopbackTls::frame(7, 0));
    ASSERT_TRUE(waitUntil([&] { return packetCount() == 1; }));
    loop.onIo([&] {
        // The first video frame is larger than the loopback buffers: it is still being written when the
        // rest arrives.
        wire->send(Packet::video, Bytes(2500000, 1));
        wire->send(Packet::fileChunk, Bytes(1000, 2));
        wire->send(Packet::macAudio, Bytes(800, 3));
        wire->send(Packet::control, asBytes("{\"a\":1}"));
        wire->send(Packet::heartbeat, {});
        wire->send(Packet::control, asBytes("{\"a\":2}"));
    });
    std::vector<std::pair<int, std::size_t>> order;
    for (int index = 0; index < 6; ++index) {
        auto packet = loop.readPacket();
        ASSERT_TRUE(packet);
        order.emplace_back(packet->first, packet->second.size());
    }
    // Kind and size: the video frame already under way, then control, heartbeat and control in the
    // order sent, then the file chunk and the audio that were queued before them.
    EXPECT_EQ(order, (std::vector<std::pair<int, std::size_t>>{
                         {4, 2500000}, {3, 7}, {7, 0}, {3, 7}, {9, 1000}, {5, 800}}));
}

TEST_F(WireTest, ControlOverflowEndsTheWireWithoutError) {
    std::vector<bool> results;
    loop.onIo([&] {
        // All in one task, so nothing leaves the queue meanwhile: 128 control packets fit, and the
        // 129th is refused and ends the wire.
        for (int i = 0; i < 129; ++i) {
            results.push_back(wire->send(Packet::control, asBytes("{}")));
        }
    });
    EXPECT_EQ(std::count(results.begin(), results.begin() + 128, true), 128);
    EXPECT_FALSE(results[128]);
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), "");
}

TEST_F(WireTest, SendsFromAnotherThreadArriveFramedInOrderWithCompletionsOnTheMainThread) {
    std::thread::id mainThread;
    loop.onIo([&] { mainThread = std::this_thread::get_id(); });
    std::atomic<int> completionsOnMain = 0;
    std::atomic<int> sent = 0;
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) {
            std::string text = std::to_string(i);
            // send() answers false while too much is waiting, so the packet is offered again until
            // it is taken. The loop below reads on the test's thread and makes the room. A
            // completion on another thread is not counted, and the last check would then fail.
            while (!wire->send(Packet::macAudio, asBytes(text), [&] {
                if (std::this_thread::get_id() == mainThread) {
                    ++completionsOnMain;
                }
            })) {
                std::this_thread::yield();
            }
            ++sent;
        }
    });
    for (int i = 0; i < 100; ++i) {
        auto packet = loop.readPacket();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->first, 5);
        EXPECT_EQ(asText(packet->second), std::to_string(i));
    }
    sender.join();
    EXPECT_TRUE(waitUntil([&] { return completionsOnMain == 100; }));
}

TEST_F(WireTest, FramesOnePacketAsHeaderAndPayload) {
    loop.onIo([&] { wire->send(Packet::control, asBytes("abc")); });
    std::uint8_t raw[8];
    boost::asio::read(*loop.client, boost::asio::buffer(raw));
    EXPECT_EQ(Bytes(raw, raw + 8), (Bytes{3, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

// A payload of many TLS records leaves whole and in order with what follows it, while the wire reads.
TEST_F(WireTest, LargestFileChunkArrivesWholeBeforeTheNextPacketWhileThePeerSends) {
    Bytes chunk(maximumPayload(Packet::fileChunk));
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    loop.onIo([&] {
        wire->send(Packet::fileChunk, chunk);
        wire->send(Packet::macAudio, Bytes{1, 2});
    });
    // Written without waiting for the chunk to arrive: the wire has to read during a write of its
    // own.
    loop.write(LoopbackTls::frame(3, 2, asBytes("[]")));
    auto first = loop.readPacket();
    auto second = loop.readPacket();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, static_cast<std::uint8_t>(Packet::fileChunk));
    EXPECT_TRUE(first->second == chunk);
    EXPECT_EQ(*second, (std::pair{static_cast<std::uint8_t>(Packet::macAudio), Bytes{1, 2}}));
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 1; }));
    std::lock_guard guard(mutex);
    EXPECT_EQ(packets[0], (std::pair{Packet::control, Bytes{'[', ']'}}));
}

// The peer reads nothing, so the video frame is still being written when the wire is cancelled.
TEST_F(WireTest, CancelInTheMiddleOfAWriteCompletesEverySendQueuedBehindIt) {
    // A packet from the peer shows the handshake has ended on the wire's side too.
    loop.write(LoopbackTls::frame(7, 0));
    ASSERT_TRUE(waitUntil([&] { return packetCount() == 1; }));
    std::atomic<int> completions = 0;
    int accepted = 0;
    loop.onIo([&] {
        accepted += wire->send(Packet::video, Bytes(2500000, 1), [&] { ++completions; });
        for (int i = 0; i < 3; ++i) {
            accepted += wire->send(Packet::control, asBytes("{}"), [&] { ++completions; });
        }
        wire->cancel();
    });
    ASSERT_EQ(accepted, 4);
    ASSERT_TRUE(ended());
    // Cancelled sends complete too: a completion means that the wire is done with the packet, not
    // that the peer got it.
    EXPECT_TRUE(waitUntil([&] { return completions == 4; }));
    bool again = false;
    loop.onIo([&] { again = wire->send(Packet::video, Bytes(10, 2)); });
    // After the end send() still answers true, so its answer cannot tell whether the wire is
    // alive.
    EXPECT_TRUE(again);
}

TEST_F(WireTest, CancelEndsWithoutErrorAndStopsReading) {
    loop.onIo([&] { wire->cancel(); });
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), "");
    EXPECT_FALSE(loop.readPacket());
}

// Reading in large pieces of the socket: records cut across reads, packets across records, and the
// ends of the stream at any point of a packet. The peer's records are made on the client and then
// written raw, so a test can cut them where it likes.

// The records the client's engine makes of `plaintext`, kept back instead of sent.
Bytes sealOnClient(LoopbackTls& loop, ByteView plaintext) {
    SSL* ssl = loop.client->native_handle();
    BIO* engine = SSL_get_wbio(ssl);
    BIO* kept = BIO_new(BIO_s_mem());
    // SSL_set0_wbio drops the SSL's reference to the old BIO. The extra one keeps Asio's engine
    // alive until it is put back below, which hands the reference over again.
    BIO_up_ref(engine);
    SSL_set0_wbio(ssl, kept);
    std::size_t done = 0;
    std::size_t step = 0;
    // A call may take only part of the data, one record of at most 16,384 bytes, so the rest is
    // offered again.
    while (done < plaintext.size() &&
           SSL_write_ex(ssl, plaintext.data() + done, plaintext.size() - done, &step)) {
        done += step;
    }
    BUF_MEM* records = nullptr;
    BIO_get_mem_ptr(kept, &records);
    // Copied before the engine returns, for that frees `kept` and the memory `records` points to.
    Bytes bytes(records->data, records->data + records->length);
    SSL_set0_wbio(ssl, engine);
    EXPECT_EQ(done, plaintext.size());
    // The engine has already counted these records. They must be written raw, whole and in order
    // before the client sends anything else, or the wire cannot decrypt what follows.
    return bytes;
}

void writeRaw(LoopbackTls& loop, ByteView bytes) {
    boost::asio::write(loop.client->next_layer(), boost::asio::buffer(bytes.data(), bytes.size()));
}

// i * 7 alone repeats every 256 bytes; i / 251 breaks that, so byte 0 is the seed and byte 256 is
// seed + 1, and a block moved or doubled shows.
Bytes patterned(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    }
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

struct CutCase {
    const char* name;
    // Sizes of the raw writes, repeated to the end of the records.
    std::vector<std::size_t> pieces;
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class WireCutTest : public WireTest, public ::testing::WithParamInterface<CutCase> {};

// A full record is 16,406 bytes: {3, 16403} cuts every record inside its 5-byte header.
TEST_P(WireCutTest, PacketsArriveWholeInOrderThenAHeaderOutOfBoundsEndsTheWire) {
    auto chunk = patterned(131036, 1);
    auto control = patterned(65536, 2);
    // 196,629 bytes in all: 12 full records of 16,384 and one of 21, which holds the last 16 bytes
    // of the control packet and the five of the bad header. The wire must deliver that packet
    // before it ends.
    auto records =
        sealOnClient(loop, joined({LoopbackTls::frame(7, 0), LoopbackTls::frame(9, 131036, chunk),
                                   LoopbackTls::frame(1, 32, Bytes(32, 5)),
                                   LoopbackTls::frame(3, 65536, control), LoopbackTls::frame(3, 65537)}));
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < records.size(); ++i) {
        // Goes round the pieces and trims the last: {3, 16403} gives writes of 3, 16403, 3, 16403
        // and so on.
        auto size = std::min(GetParam().pieces[i % GetParam().pieces.size()], records.size() - offset);
        writeRaw(loop, ByteView(records.data() + offset, size));
        offset += size;
        // Lets the wire read this piece before the next arrives.
        loop.drain();
    }
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), invalidPacketText);
    std::lock_guard guard(mutex);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packetsAtEnd, 4u);
    EXPECT_EQ(packets[0], (std::pair{Packet::heartbeat, Bytes{}}));
    EXPECT_TRUE(packets[1] == (std::pair{Packet::fileChunk, chunk}));
    EXPECT_EQ(packets[2], (std::pair{Packet::authenticate, Bytes(32, 5)}));
    EXPECT_TRUE(packets[3] == (std::pair{Packet::control, control}));
}

// 1 << 20 is more than all the records, so the rest goes in one write; 4093 does not divide
// 16,406, so the cuts wander through the records.
INSTANTIATE_TEST_SUITE_P(Reads, WireCutTest,
                         ::testing::Values(CutCase{"allAtOnce", {1 << 20}},
                                           CutCase{"recordHeadersCut", {3, 16403}},
                                           CutCase{"oddPieces", {4093}},
                                           CutCase{"oneByteThenRest", {1, 1 << 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

// More than one read buffer of packets in one go: what the wire has read but not yet delivered
// survives the next read of the socket.
TEST_F(WireTest, ManyPacketsWrittenAtOnceArriveInOrder) {
    Bytes bytes;
    std::vector<Bytes> sent;
    for (int i = 0; i < 300; ++i) {
        // Sizes run 0, 997, 1994, 2991, 3988, 985 and on, all different and below 4,000, so
        // packets end at many places in the buffer and the first one is empty. The seed wraps
        // after 255, but the size still tells the packets apart.
        sent.push_back(patterned(static_cast<std::size_t>(i * 997 % 4000), static_cast<std::uint8_t>(i)));
        auto frame = LoopbackTls::frame(3, static_cast<std::uint32_t>(sent.back().size()), sent.back());
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    loop.write(bytes);
    ASSERT_TRUE(waitUntil([&] { return packetCount() == sent.size(); }));
    std::lock_guard guard(mutex);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(packets[i].second == sent[i]) << "packet " << i;
    }
}

struct CloseCase {
    const char* name;
    // Bytes of the second packet written before the peer goes.
    std::size_t written;
    bool tlsClose;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class WireCloseTest : public WireTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WireCloseTest, PeerGoingInsideAPacketIsACleanEndAfterTheWholeOnes) {
    auto partial = LoopbackTls::frame(9, 131036, patterned(131036, 3));
    // With 70000 bytes the header and 69,995 of the payload's 131,036 arrive; with 3 not even the
    // header is whole.
    partial.resize(GetParam().written);
    loop.write(joined({LoopbackTls::frame(3, 2, asBytes("{}")), partial}));
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 1; }));
    boost::system::error_code ignored;
    if (GetParam().tlsClose) {
        loop.client->shutdown(ignored);
    } else {
        loop.client->lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), "");
    // The unfinished packet is dropped: neither delivered in part nor told as an error.
    EXPECT_EQ(packetCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Reads, WireCloseTest,
                         ::testing::Values(CloseCase{"tlsCloseInHeader", 3, true},
                                           CloseCase{"tlsCloseInPayload", 70000, true},
                                           CloseCase{"tcpDropInHeader", 3, false},
                                           CloseCase{"tcpDropInPayload", 70000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WireTest, ACorruptedRecordEndsWithAnErrorAfterThePacketsBeforeIt) {
    // A proper record header announcing 0x20 = 32 bytes, then 32 bytes never sealed by either
    // side: the record is read whole and fails only when it is decrypted.
    Bytes forged{0x17, 0x03, 0x03, 0x00, 0x20};
    forged.resize(forged.size() + 0x20, 0xAB);
    writeRaw(loop, joined({sealOnClient(loop, LoopbackTls::frame(7, 0)), forged}));
    ASSERT_TRUE(ended());
    boost::system::error_code failure;
    try {
        std::lock_guard guard(mutex);
        std::rethrow_exception(endError);
    } catch (const boost::system::system_error& e) {
        failure = e.code();
    }
    EXPECT_EQ(failure.category(), boost::asio::error::get_ssl_category());
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(failure.value())),
              SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
    EXPECT_EQ(packetCount(), 1u);
    // The peer learns why from the engine's alert.
    std::uint8_t byte = 0;
    boost::system::error_code error;
    boost::asio::read(*loop.client, boost::asio::buffer(&byte, 1), error);
    EXPECT_EQ(error.category(), boost::asio::error::get_ssl_category());
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(error.value())), SSL_R_SSLV3_ALERT_BAD_RECORD_MAC);
}

// The wire answers the peer's key update with records of its own; they must reach the peer before
// anything sealed under the new key, whether the wire is idle or in the middle of writing.
TEST_F(WireTest, PeersKeyUpdatesAreAnsweredInOrderWithWhatTheWireSends) {
    // Only marks the update; it leaves with the heartbeat below. Once that packet is delivered,
    // the wire has read the request, and its answer must go out before "idle".
    ASSERT_EQ(SSL_key_update(loop.client->native_handle(), SSL_KEY_UPDATE_REQUESTED), 1);
    loop.write(LoopbackTls::frame(7, 0));
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 1; }));
    loop.onIo([&] { wire->send(Packet::control, asBytes("idle")); });
    auto packet = loop.readPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(asText(packet->second), "idle");

    // Far more than the socket buffers hold while the client reads nothing.
    loop.client->lowest_layer().set_option(boost::asio::socket_base::receive_buffer_size(65536));
    auto control = patterned(65536, 4);
    loop.onIo([&] {
        // 128 control packets are as many as the overflow test gets accepted in one go; together
        // they are 8 MiB.
        for (int i = 0; i < 128; ++i) {
            wire->send(Packet::control, control);
        }
    });
    ASSERT_EQ(SSL_key_update(loop.client->native_handle(), SSL_KEY_UPDATE_REQUESTED), 1);
    loop.write(LoopbackTls::frame(7, 0));
    // The wire has read the request although its own write is held up, since the client has read
    // none of the 128 packets yet.
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 2; }));
    loop.onIo([&] { wire->send(Packet::control, asBytes("busy")); });
    for (int i = 0; i < 128; ++i) {
        packet = loop.readPacket();
        ASSERT_TRUE(packet) << "packet " << i;
        ASSERT_TRUE(packet->second == control) << "packet " << i;
    }
    packet = loop.readPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(asText(packet->second), "busy");
}

// The client's handshake run by hand, its last flight held back and sent in one segment with
// `plaintext`, so the wire's engine reads the first packet together with the handshake's end.
void handshakeSendingAlong(LoopbackTls& loop, ByteView plaintext) {
    SSL* ssl = loop.client->native_handle();
    BIO* engine = SSL_get_rbio(ssl);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The engine is put back for both directions, and each set0 call drops one reference, so each
    // needs its own; the two calls at the end give them back.
    BIO_up_ref(engine);
    SSL_set0_rbio(ssl, in);
    BIO_up_ref(engine);
    SSL_set0_wbio(ssl, out);
    SSL_set_connect_state(ssl);
    auto flush = [&] {
        BUF_MEM* records = nullptr;
        BIO_get_mem_ptr(out, &records);
        writeRaw(loop, ByteView(reinterpret_cast<const std::uint8_t*>(records->data), records->length));
        // Empties the BIO, or the next flush would send the same records again.
        BIO_reset(out);
    };
    std::array<std::uint8_t, 16384> bytes{};
    int result = 0;
    // Each turn sends what the engine made and feeds it what came back. When the result is 1 the
    // loop stops before a flush, so the client's last flight is still in `out`, unsent. Bytes that
    // end inside a record just bring another turn.
    while ((result = SSL_do_handshake(ssl)) != 1 && SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ) {
        flush();
        auto count = loop.client->next_layer().read_some(boost::asio::buffer(bytes));
        BIO_write(in, bytes.data(), static_cast<int>(count));
    }
    EXPECT_EQ(result, 1);
    std::size_t written = 0;
    // One call, so `plaintext` should fit into one record of 16,384 bytes; here it is 12.
    EXPECT_EQ(SSL_write_ex(ssl, plaintext.data(), plaintext.size(), &written), 1);
    flush();
    // Puts Asio's engine back, so that the client stream works as before, and frees both memory
    // BIOs.
    SSL_set0_rbio(ssl, engine);
    SSL_set0_wbio(ssl, engine);
}

class WireHandshakeTest : public WireTest {
  protected:
    void SetUp() override { startWire(); }
};

TEST_F(WireHandshakeTest, PacketsThatCameWithTheEndOfTheHandshakeAreDelivered) {
    handshakeSendingAlong(loop, joined({LoopbackTls::frame(3, 2, asBytes("{}")), LoopbackTls::frame(7, 0)}));
    // Nothing more comes on the socket, so the wire must look into its engine after the handshake;
    // if it waited for the socket first, both packets would stay there.
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 2; }));
    std::lock_guard guard(mutex);
    EXPECT_EQ(packets[0], (std::pair{Packet::control, Bytes{'{', '}'}}));
    EXPECT_EQ(packets[1].first, Packet::heartbeat);
}

}  // namespace
}  // namespace halvex
