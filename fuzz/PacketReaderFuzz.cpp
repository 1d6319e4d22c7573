// Feeds arbitrary bytes to a real wire over loopback TLS, then closes the peer. The wire must deliver
// only packets within their kind's limit, end exactly once, and never deliver after its end.
#include <atomic>
#include <cstdlib>

#include <boost/asio/write.hpp>

#include "app/session/Wire.h"
#include "support/LoopbackTls.h"
#include "support/WaitUntil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex;
    test::LoopbackTls loop;
    std::shared_ptr<Wire> wire;
    std::atomic<int> ends = 0;
    loop.onIo([&] {
        wire = Wire::make(Wire::Stream(loop.takeAccepted(), *loop.serverTls), Wire::Side::server,
                          loop.io.get_executor());
        wire->onPacket = [&](Packet kind, Bytes payload) {
            if (ends > 0 || payload.size() > maximumPayload(kind)) {
                std::abort();
            }
        };
        wire->onEnd = [&](std::exception_ptr) { ++ends; };
        wire->start();
    });
    loop.clientHandshake();
    boost::system::error_code ignored;
    if (size > 0) {
        boost::asio::write(*loop.client, boost::asio::buffer(data, size), ignored);
    }
    loop.client->shutdown(ignored);
    if (!test::waitUntil([&] { return ends > 0; }, std::chrono::milliseconds(10000))) {
        std::abort();
    }
    loop.onIo([&] { wire.reset(); });
    if (ends != 1) {
        std::abort();
    }
    return 0;
}
