/*
 * Accepts loopback connections and answers one request on each through the test's handler, in
 * coroutines on the caller's executor. The accept loop starts a serving coroutine per connection,
 * which reads a request, records it, asks the handler and writes the response. Nothing here locks,
 * so the test must use the server from the thread that runs that executor.
 */
#include "support/TestHttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <list>

#include "app/base/Task.h"

namespace halvex::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct TestHttpServer::State {
    explicit State(asio::any_io_executor executor) : executor(executor), acceptor(executor) {}

    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    Handler handler;
    std::vector<Request> requests;
    // Kept so the destructor can close each socket and so end a read still pending on it; entries
    // stay after their exchange is over.
    std::list<std::shared_ptr<tcp::socket>> connections;
    Task accepting;
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<TestHttpServer::State> state,
                            std::shared_ptr<tcp::socket> socket);

asio::awaitable<void> accept(std::shared_ptr<TestHttpServer::State> state) {
    for (;;) {
        auto socket =
            std::make_shared<tcp::socket>(co_await state->acceptor.async_accept(asio::use_awaitable));
        state->connections.push_back(socket);
        Task::spawn(state->executor, serve(state, socket), "test HTTP connection");
    }
}

asio::awaitable<void> exchange(std::shared_ptr<TestHttpServer::State> state,
                               std::shared_ptr<tcp::socket> socket) {
    boost::beast::flat_buffer buffer;
    TestHttpServer::Request request;
    co_await http::async_read(*socket, buffer, request, asio::use_awaitable);
    // Recorded before the handler runs, so the request is visible even when no answer follows.
    state->requests.push_back(request);
    auto response = state->handler(request);
    if (!response) {
        // Holds the connection until the client gives up.
        co_await http::async_read(*socket, buffer, request, asio::use_awaitable);
        co_return;
    }
    // Sets Content-Length from the body, so neither json() nor a handler has to.
    response->prepare_payload();
    co_await http::async_write(*socket, *response, asio::use_awaitable);
    boost::system::error_code ignored;
    // One response per connection: the socket is shut down even if the client asked to keep it
    // alive.
    socket->shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> serve(std::shared_ptr<TestHttpServer::State> state,
                            std::shared_ptr<tcp::socket> socket) {
    try {
        co_await exchange(state, socket);
    } catch (const boost::system::system_error&) {
        // The client went away or the server stopped: nothing to answer.
    }
}

}  // namespace

TestHttpServer::TestHttpServer(asio::any_io_executor executor, Handler handler)
    : state_(std::make_shared<State>(executor)) {
    state_->handler = std::move(handler);
    // Port 0 lets the system choose; url() reads the choice back from the acceptor, which must
    // still be open.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // The socket already listens here, so a client may connect before the executor first runs the
    // loop.
    state_->accepting = Task::spawn(executor, accept(state_), "test HTTP server");
}

TestHttpServer::~TestHttpServer() {
    boost::system::error_code ignored;
    // The pending async_accept then completes with an error, and that exception ends the loop in
    // accept().
    state_->acceptor.close(ignored);
    for (auto& connection : state_->connections) {
        connection->close(ignored);
    }
}

std::string TestHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

const std::vector<TestHttpServer::Request>& TestHttpServer::requests() const {
    return state_->requests;
}

void TestHttpServer::setHandler(Handler handler) {
    state_->handler = std::move(handler);
}

TestHttpServer::Response TestHttpServer::json(unsigned status, std::string body) {
    // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
    Response response(static_cast<http::status>(status), 11);
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    return response;
}

}  // namespace halvex::test
