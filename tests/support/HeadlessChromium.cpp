/*
 * Drives a headless Chromium over its DevTools WebSocket. The constructor starts the browser on a
 * fresh profile, learns the port from a file, asks over HTTP for the first page and connects to
 * it. Later actions send a command and block until the reply with its id; events that arrive
 * meanwhile go into a queue, from which event() takes them. They share one connection and read it
 * synchronously, so calls must not overlap between threads.
 */
#include "support/HeadlessChromium.h"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "app/base/Base64.h"
#include "support/WaitUntil.h"

namespace halvex::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// One blocking WebSocket to a page, with the events not yet asked for and the last command id used
// on it. io_ is declared before socket_ because the socket is built on it and must be destroyed
// first.
class HeadlessChromium::Connection {
  public:
    Connection(unsigned short port, const std::string& path) : socket_(io_) {
        socket_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        // Allows messages up to 64 MiB; a screenshot arrives as base64 inside a single message,
        // and one above the limit makes the read fail.
        socket_.read_message_max(64 << 20);
        socket_.handshake("127.0.0.1:" + std::to_string(port), path);
    }
    void send(const std::string& text) { socket_.write(asio::buffer(text)); }
    std::string receive() {
        beast::flat_buffer buffer;
        socket_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    std::deque<boost::json::object> events;
    int lastId = 0;

  private:
    asio::io_context io_;
    websocket::stream<asio::ip::tcp::socket> socket_;
};

namespace {

std::string httpGet(unsigned short port, const std::string& target) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response.body();
}

}  // namespace

bool HeadlessChromium::available() {
    return ChildProcess::available("chromium");
}

HeadlessChromium::HeadlessChromium() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-chromium-XXXXXX").string();
    // mkdtemp() replaces the XXXXXX inside `pattern` itself, so it needs a writable string.
    profile_ = ::mkdtemp(pattern.data());
    std::vector<std::string> argv{"chromium",
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--window-size=800,720",
                                  "--user-data-dir=" + profile_.string(),
                                  "--remote-debugging-port=0",
                                  "about:blank"};
    // Chromium refuses to start as root with its sandbox; a user's test keeps it.
    if (::geteuid() == 0) {
        argv.insert(argv.begin() + 1, "--no-sandbox");
    }
    process_ = std::make_unique<ChildProcess>(argv);
    // Chromium writes the port it chose, and the browser's path, once it listens.
    auto active = profile_ / "DevToolsActivePort";
    unsigned short port = 0;
    bool listens = waitUntil(
        [&] {
            std::ifstream in(active);
            std::string line;
            // good() is false when the line ended at the end of the file and not at a newline, so
            // a half-written port such as 412 of 41234 is not taken.
            if (!std::getline(in, line) || line.empty() || !in.good()) {
                return false;
            }
            port = static_cast<unsigned short>(std::stoi(line));
            return true;
        },
        30s);
    if (!listens) {
        throw std::runtime_error("chromium did not open its DevTools port");
    }
    auto pages = boost::json::parse(httpGet(port, "/json/list")).as_array();
    for (const auto& page : pages) {
        if (page.at("type") == "page") {
            std::string address(page.at("webSocketDebuggerUrl").as_string());
            // Keeps only the path, from /devtools/ on, since Connection takes the port separately.
            connection_ = std::make_unique<Connection>(port, address.substr(address.find("/devtools/")));
            break;
        }
    }
    if (!connection_) {
        throw std::runtime_error("chromium has no page to drive");
    }
    // Without this the page sends no Page events, and navigate() would wait for a load event that
    // never comes.
    command("Page.enable");
}

// The browser is stopped before its profile is removed, as it could still write there. A failed
// removal is reported through the error code and dropped.
HeadlessChromium::~HeadlessChromium() {
    connection_.reset();
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
}

boost::json::value HeadlessChromium::command(const std::string& method, boost::json::object params) {
    auto id = ++connection_->lastId;
    connection_->send(boost::json::serialize(
        boost::json::object{{"id", id}, {"method", method}, {"params", std::move(params)}}));
    for (;;) {
        auto message = boost::json::parse(connection_->receive()).as_object();
        // Events carry a method, replies only an id. An event read here is kept, because event()
        // may ask for it after this command has returned.
        if (message.contains("method")) {
            connection_->events.push_back(std::move(message));
            continue;
        }
        if (message.at("id").to_number<int>() != id) {
            continue;
        }
        if (message.contains("error")) {
            throw std::runtime_error(method + " failed: " + boost::json::serialize(message.at("error")));
        }
        return message.at("result");
    }
}

// Searches the queue from the oldest event, then reads one message at a time and searches again. A
// returned event leaves the queue, so it is delivered once. There is no timeout: the call blocks
// until the event comes or the connection fails.
boost::json::value HeadlessChromium::event(const std::string& method) {
    for (;;) {
        for (auto found = connection_->events.begin(); found != connection_->events.end(); ++found) {
            if (found->at("method").as_string() == method) {
                auto params = found->at("params");
                connection_->events.erase(found);
                return params;
            }
        }
        connection_->events.push_back(boost::json::parse(connection_->receive()).as_object());
    }
}

void HeadlessChromium::holdResponses(const std::string& pattern) {
    // At the response stage the headers have already arrived, which heldLocation() needs to read
    // the redirect target.
    command("Fetch.enable", {{"patterns", boost::json::array{boost::json::object{
                                              {"urlPattern", pattern}, {"requestStage", "Response"}}}}});
}

void HeadlessChromium::navigate(const std::string& address) {
    command("Page.navigate", {{"url", address}});
    event("Page.loadEventFired");
}

std::string HeadlessChromium::evaluate(const std::string& expression) {
    auto result = command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    const auto& value = result.at("result").as_object();
    // An undefined result has no value member and gives an empty string. Below, strings come back
    // without quotes and other values as JSON text, so the number 42 gives 42 and an array keeps
    // its brackets.
    if (!value.contains("value")) {
        return "";
    }
    const auto& inner = value.at("value");
    return inner.is_string() ? std::string(inner.as_string()) : boost::json::serialize(inner);
}

void HeadlessChromium::screenshot(const std::filesystem::path& file) {
    auto result = command("Page.captureScreenshot", {{"format", "png"}});
    auto bytes = Base64::decode(std::string(result.at("data").as_string())).value();
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string HeadlessChromium::heldLocation() {
    auto held = event("Fetch.requestPaused");
    std::string location;
    if (held.as_object().contains("responseHeaders")) {
        for (const auto& header : held.at("responseHeaders").as_array()) {
            std::string name(header.at("name").as_string());
            if (name == "Location" || name == "location") {
                location = std::string(header.at("value").as_string());
            }
        }
    }
    // Ends the paused request, so the browser does not follow the redirect. Without a Location
    // header the result is an empty string.
    command("Fetch.failRequest", {{"requestId", held.at("requestId")}, {"errorReason", "Aborted"}});
    return location;
}

}  // namespace halvex::test
