// Any text on a host's presence socket of halvex-service: taken or refused, with at most an answer queued
// for the host; nothing may escape. The invitation expiries it starts run as time passes.
#include <boost/asio/io_context.hpp>

#include <cstdlib>

#include "fuzz/ServiceDriver.h"

namespace {

using namespace halvex::service;

boost::asio::io_context& io() {
    static boost::asio::io_context context;
    return context;
}

ServiceServer& server() {
    static ServiceServer service(io(), ServiceOptions::parse({"--port", "0", "--invite-lifetime", "1"}));
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Mac mac{"6f1c2d3e-4a5b-4c6d-8e7f-901234567890", 1, "Mesa", std::string(64, 'a'),
                         std::nullopt};
    SignalSocket socket{WebSocket(boost::beast::tcp_stream(io()))};
    if (!takeAtOnce(io(), server(), std::string(reinterpret_cast<const char*>(data), size), mac, socket)) {
        std::abort();
    }
    io().poll();
    return 0;
}
