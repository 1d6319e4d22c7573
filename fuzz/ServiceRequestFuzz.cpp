// Any bytes as an HTTP request to halvex-service: refused by the parser, or answered with a real status,
// every failure with a JSON body naming its error (or, on the sign-in pages, a page); nothing may escape.
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdlib>

#include "app/base/Json.h"
#include "fuzz/ServiceDriver.h"

namespace {

using namespace halvex::service;
namespace http = boost::beast::http;

boost::asio::io_context& io() {
    static boost::asio::io_context context;
    return context;
}

ServiceServer& server() {
    static ServiceServer service(
        io(), ServiceOptions::parse({"--port", "0", "--issuer", "http://127.0.0.1:8765", "--auto-approve",
                                     "--user", "7:Ana:a@x"}));
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 16);
    parser.eager(true);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(data, size), error);
    if (!error && !parser.is_done()) {
        parser.put_eof(error);
    }
    if (error || !parser.is_done()) {
        return 0;
    }
    // Spread over client addresses, so that the guest rate limit leaves the routes behind it reachable.
    auto peer = boost::asio::ip::address_v4(0x7f000000u | static_cast<std::uint32_t>(size & 0xffff));
    auto response = answerAtOnce(io(), server(), parser.get(), peer);
    if (!response) {
        std::abort();
    }
    auto status = response->result_int();
    if (status < 200 || status > 599) {
        std::abort();
    }
    // The sign-in pages answer the browser with a page of their own; every other failure names its error.
    if (status >= 400 && (*response)[http::field::content_type].starts_with("text/html")) {
        if (response->body().find("<main>") == std::string::npos) {
            std::abort();
        }
    } else if (status >= 400) {
        auto body = halvex::json::parse(response->body());
        if (!body.is_object() || !body.as_object().contains("error")) {
            std::abort();
        }
    }
    return 0;
}
