#include "app/session/Wire.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <boost/asio/read.hpp>
#include <mutex>

#include "app/base/RemoteError.h"
#include "support/LoopbackTls.h"

namespace halvex {
namespace {

using test::LoopbackTls;
using test::waitUntil;

// A server-side wire on real TLS 1.3 over loopback; the test plays the peer with a blocking client.
class WireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loop.onIo([this] {
            wire = Wire::make(Wire::Stream(loop.takeAccepted(), *loop.serverTls), Wire::Side::server,
                              loop.io.get_executor());
            std::weak_ptr<Wire> weak = wire;
            wire->onPacket = [this](Packet kind, Bytes payload) {
                std::lock_guard guard(mutex);
                packets.emplace_back(kind, std::move(payload));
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
            wire->start();
        });
        loop.clientHandshake();
    }

    void TearDown() override {
        loop.onIo([this] { wire.reset(); });
    }

    bool ended() {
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
    loop.write(LoopbackTls::frame(GetParam().kind, GetParam().length));
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), invalidPacketText);
    EXPECT_EQ(packetCount(), 0u);
}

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
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));

    bool third = false;
    loop.onIo([&] { third = wire->send(Packet::video, Bytes(10, 2)); });
    EXPECT_TRUE(third);
    packet = loop.readPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->second, Bytes(10, 2));
    EXPECT_EQ(completions, 1);
}

TEST_F(WireTest, ControlOverflowEndsTheWireWithoutError) {
    std::vector<bool> results;
    loop.onIo([&] {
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
        wire->send(Packet::control, asBytes("{}"));
    });
    loop.write(LoopbackTls::frame(3, 2, asBytes("[]")));
    auto first = loop.readPacket();
    auto second = loop.readPacket();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, static_cast<std::uint8_t>(Packet::fileChunk));
    EXPECT_TRUE(first->second == chunk);
    EXPECT_EQ(*second, (std::pair{static_cast<std::uint8_t>(Packet::control), Bytes{'{', '}'}}));
    ASSERT_TRUE(waitUntil([this] { return packetCount() == 1; }));
    std::lock_guard guard(mutex);
    EXPECT_EQ(packets[0], (std::pair{Packet::control, Bytes{'[', ']'}}));
}

TEST_F(WireTest, CancelEndsWithoutErrorAndStopsReading) {
    loop.onIo([&] { wire->cancel(); });
    ASSERT_TRUE(ended());
    EXPECT_EQ(endDescription(), "");
    EXPECT_FALSE(loop.readPacket());
}

}  // namespace
}  // namespace halvex
