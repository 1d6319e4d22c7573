/*
 * Runs WebSocket connections as coroutines and callbacks on one executor without locks, so the
 * test must call in from the thread that runs it. The accept loop starts an upgrade for each
 * socket, which records the request, lists a Peer and stays in the read loop until the connection
 * ends. Messages from the test go through a queue; once a tablet is connected, its bytes compete
 * for the same single write slot, and the client's binary messages go to it instead of the record.
 * The coroutines hold shared pointers to what they use, so they may outlive the server.
 */
#include "TestRelayServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/base/SocketOptions.h"

namespace halvex::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Spawned test coroutines end with their sockets; nothing they throw matters to the test.
void ignore(std::exception_ptr) {}

}  // namespace

// One connection's whole state, shared by its Peer and the coroutines and callbacks that serve it.
// It must be owned by a shared_ptr, because writeNext() and both loops call shared_from_this().
struct TestRelayServer::Peer::Link : std::enable_shared_from_this<Link> {
    // Written as the service writes: a whole relay chunk per frame.
    explicit Link(tcp::socket socket) : ws(std::move(socket)) {
        ws.write_buffer_bytes(webSocketWriteBufferBytes);
    }

    websocket::stream<beast::tcp_stream> ws;
    std::string target;
    std::string authorization;
    std::deque<RelayMessage> received;
    // Set when readLoop() stops on a closed or failed connection; writeNext() and tabletLoop()
    // start no write after that.
    bool ended = false;
    std::optional<std::uint16_t> closeCode;
    std::deque<RelayMessage> outgoing;
    // True while a write on `ws` is pending, whether from the queue or from the tablet. Beast
    // allows one async_write at a time on a stream, so both paths check this flag before they set
    // it.
    bool writing = false;
    std::optional<tcp::acceptor> joinAcceptor;
    // Empty until the tablet connects, so binary messages that arrive between join() and that
    // moment are still recorded.
    std::optional<tcp::socket> tablet;
    // Once joined, bytes cross as the service relays them: one message or chunk in flight each way, in
    // buffers kept from one to the next. A chunk from the tablet waits on `tabletTurn` only while the
    // test's own messages are being written.
    std::vector<char> tabletChunk = std::vector<char>(65536);
    bool tabletWaiting = false;
    // Never expires by itself and serves as a signal: cancel() wakes a waiter and does nothing
    // when there is none.
    asio::steady_timer tabletTurn{ws.get_executor(), asio::steady_timer::time_point::max()};
    bool stalled = false;
    asio::steady_timer stall{ws.get_executor(), asio::steady_timer::time_point::max()};

    // Starts the next queued message if the write slot is free. Each completion frees the slot and
    // calls back here, so one call from send() is enough to drain the queue.
    void writeNext() {
        if (writing || ended) {
            return;
        }
        if (outgoing.empty()) {
            // The test's messages go first; only an empty queue lets the waiting tablet chunk
            // through.
            if (tabletWaiting) {
                tabletTurn.cancel();
            }
            return;
        }
        writing = true;
        ws.binary(outgoing.front().binary);
        // asio::buffer only points at the data, so the message stays at the front until its write
        // completes. Adding to the back of a deque leaves references to its elements valid, so
        // send() may queue more meanwhile.
        ws.async_write(asio::buffer(outgoing.front().data),
                       [self = shared_from_this()](boost::system::error_code, std::size_t) {
                           self->outgoing.pop_front();
                           self->writing = false;
                           self->writeNext();
                       });
    }

    asio::awaitable<void> readLoop() {
        auto self = shared_from_this();
        beast::flat_buffer buffer;
        try {
            for (;;) {
                buffer.clear();
                // Looked at between messages: a read already pending when stopReading() is called
                // still completes and delivers its message.
                if (stalled) {
                    boost::system::error_code ignored;
                    co_await stall.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                }
                co_await ws.async_read(buffer, asio::use_awaitable);
                if (ws.got_binary() && tablet) {
                    // A tablet that has gone loses what is sent to it, as it would through the service.
                    boost::system::error_code ignored;
                    // The next read starts only after this write, so a tablet that stops reading
                    // leaves further messages waiting in the WebSocket's connection.
                    co_await asio::async_write(*tablet, buffer.data(),
                                               asio::redirect_error(asio::use_awaitable, ignored));
                } else {
                    received.push_back(
                        RelayMessage{ws.got_binary(), beast::buffers_to_string(buffer.data())});
                }
            }
        } catch (const boost::system::system_error& error) {
            // Beast reports this error for a connection closed by the WebSocket handshake; one
            // that just drops gives another error and leaves closeCode empty.
            if (error.code() == websocket::error::closed) {
                closeCode = static_cast<std::uint16_t>(ws.reason().code);
            }
        }
        ended = true;
        // Wakes tabletLoop() if it waits for its turn, so that it sees `ended` and leaves; closing
        // the tablet does the same for a pending read.
        tabletTurn.cancel();
        if (tablet) {
            boost::system::error_code ignored;
            tablet->close(ignored);
        }
    }

    // Carries the tablet's bytes to the WebSocket a chunk at a time: reads what is there, up to
    // 65536 bytes, waits for the write slot and sends it as one binary message. The other
    // direction is in readLoop().
    asio::awaitable<void> tabletLoop() {
        auto self = shared_from_this();
        tablet.emplace(co_await joinAcceptor->async_accept(asio::use_awaitable));
        setInteractive(*tablet);
        for (;;) {
            auto [readError, count] = co_await tablet->async_read_some(asio::buffer(tabletChunk),
                                                                       asio::as_tuple(asio::use_awaitable));
            // Checked again after each wake, because the test may have queued another message
            // between the cancel and this coroutine's resumption, and that message goes first.
            while (!readError && !ended && (writing || !outgoing.empty())) {
                tabletWaiting = true;
                boost::system::error_code ignored;
                co_await tabletTurn.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                tabletWaiting = false;
            }
            if (readError || ended) {
                break;
            }
            writing = true;
            ws.binary(true);
            co_await ws.async_write(asio::buffer(tabletChunk.data(), count),
                                    asio::as_tuple(asio::use_awaitable));
            writing = false;
            // A message queued during the tablet's write found the slot taken and returned, so it
            // has to be started from here.
            writeNext();
        }
    }
};

struct TestRelayServer::State {
    explicit State(asio::any_io_executor executor)
        : acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    tcp::acceptor acceptor;
    std::vector<std::shared_ptr<Peer>> peers;

    static asio::awaitable<void> acceptLoop(std::shared_ptr<State> state) {
        for (;;) {
            auto socket = co_await state->acceptor.async_accept(asio::use_awaitable);
            setInteractive(socket);
            // Runs apart from the loop, so a client slow to send its request does not hold back
            // the next accept.
            asio::co_spawn(state->acceptor.get_executor(), upgrade(state, std::move(socket)), ignore);
        }
    }

    static asio::awaitable<void> upgrade(std::shared_ptr<State> state, tcp::socket socket) {
        auto link = std::make_shared<Peer::Link>(std::move(socket));
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // Reading the request here, before the WebSocket handshake, makes its target and header
        // available; async_accept then takes the parsed request instead of reading one.
        co_await http::async_read(link->ws.next_layer(), buffer, request, asio::use_awaitable);
        link->target = std::string(request.target());
        link->authorization = std::string(request[http::field::authorization]);
        co_await link->ws.async_accept(request, asio::use_awaitable);
        // Listed only after the handshake, with target and authorization filled in, so peers
        // appear in the order their handshakes finish.
        state->peers.push_back(std::make_shared<Peer>(link));
        co_await link->readLoop();
    }
};

TestRelayServer::TestRelayServer(asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {
    asio::co_spawn(state_->acceptor.get_executor(), State::acceptLoop(state_), ignore);
}

TestRelayServer::~TestRelayServer() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    for (const auto& peer : state_->peers) {
        auto& link = *peer->link_;
        // Closing makes the operations pending on these sockets fail, and the coroutines waiting
        // on them end when the executor next runs.
        beast::get_lowest_layer(link.ws).close();
        if (link.joinAcceptor) {
            link.joinAcceptor->close(ignored);
        }
        if (link.tablet) {
            link.tablet->close(ignored);
        }
    }
}

std::string TestRelayServer::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

const std::vector<std::shared_ptr<TestRelayServer::Peer>>& TestRelayServer::peers() const {
    return state_->peers;
}

std::vector<std::shared_ptr<TestRelayServer::Peer>> TestRelayServer::peers(const std::string& prefix) const {
    std::vector<std::shared_ptr<Peer>> found;
    for (const auto& peer : state_->peers) {
        if (peer->target().starts_with(prefix)) {
            found.push_back(peer);
        }
    }
    return found;
}

const std::string& TestRelayServer::Peer::target() const {
    return link_->target;
}

const std::string& TestRelayServer::Peer::authorization() const {
    return link_->authorization;
}

const std::deque<RelayMessage>& TestRelayServer::Peer::received() const {
    return link_->received;
}

std::vector<std::string> TestRelayServer::Peer::texts() const {
    std::vector<std::string> texts;
    for (const auto& message : link_->received) {
        if (!message.binary) {
            texts.push_back(message.data);
        }
    }
    return texts;
}

std::string TestRelayServer::Peer::binaryBytes() const {
    std::string bytes;
    for (const auto& message : link_->received) {
        if (message.binary) {
            bytes += message.data;
        }
    }
    return bytes;
}

// Keeps the message boundaries that binaryBytes() drops: messages "ab" and "cde" give 2 and 3
// here, "abcde" there.
std::vector<std::size_t> TestRelayServer::Peer::binarySizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& message : link_->received) {
        if (message.binary) {
            sizes.push_back(message.data.size());
        }
    }
    return sizes;
}

bool TestRelayServer::Peer::ended() const {
    return link_->ended;
}

std::optional<std::uint16_t> TestRelayServer::Peer::closeCode() const {
    return link_->closeCode;
}

void TestRelayServer::Peer::send(RelayMessage message) {
    link_->outgoing.push_back(std::move(message));
    link_->writeNext();
}

void TestRelayServer::Peer::close() {
    // The handler does nothing but hold the link, which keeps the stream alive until the close
    // completes.
    link_->ws.async_close(websocket::close_code::normal, [link = link_](boost::system::error_code) {});
}

void TestRelayServer::Peer::stopReading() {
    link_->stalled = true;
}

std::uint16_t TestRelayServer::Peer::join() {
    // Listens before the coroutine is spawned, so the port returned can be connected to at once.
    link_->joinAcceptor.emplace(link_->ws.get_executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(link_->ws.get_executor(), link_->tabletLoop(), ignore);
    return link_->joinAcceptor->local_endpoint().port();
}

}  // namespace halvex::test
