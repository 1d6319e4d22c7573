#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvex::test {

// A plain HTTP/1.1 server on 127.0.0.1 at a port the system chooses, answering each request with a handler
// and recording every request it received. Runs on the executor it is given (the test's io_context).
class TestHttpServer {
  public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    // No answer holds the connection open without ever replying.
    using Handler = std::function<std::optional<Response>(const Request&)>;

    TestHttpServer(boost::asio::any_io_executor executor, Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // "http://127.0.0.1:<port>".
    std::string url() const;
    const std::vector<Request>& requests() const;
    void setHandler(Handler handler);

    // A response with a JSON body.
    static Response json(unsigned status, std::string body);

    // Shared with the server's coroutines, which may outlive the object.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Runs `io` (which also serves the test's servers) until `work` finishes and returns its result.
template <typename T>
T runUntilDone(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (io.stopped()) {
            io.restart();
        }
        io.run_one();
    }
    return future.get();
}

}  // namespace halvex::test
