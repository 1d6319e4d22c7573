#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct bio_st;
struct ssl_st;

namespace halvex::service {

// The server's end of a TLS connection over a TCP stream that holds ciphertext only while records are in
// flight: between records an idle connection waits in a few bytes of its own, so that thousands of idle
// presence sockets cost little more than OpenSSL's session state (Asio's `ssl::stream` keeps two 17 KB
// buffers, and its pair of BIOs two more, for as long as it lives). Reads, writes and their errors follow
// Asio's stream, one read and one write at a time, so that Beast's HTTP and WebSockets run over it as they
// did. Not movable: OpenSSL's BIO points at it.
class TlsStream {
  public:
    using executor_type = boost::beast::tcp_stream::executor_type;

    // The context's options (versions, ciphers, buffers released) hold for this connection.
    TlsStream(boost::beast::tcp_stream next, boost::asio::ssl::context& context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() { return next_.get_executor(); }
    boost::beast::tcp_stream& next_layer() { return next_; }

    // The server's handshake only.
    template <typename Token>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(
            Operation{*this, Kind::handshake, {}, {}}, token, next_);
    }
    template <typename Buffers, typename Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        boost::asio::mutable_buffer first;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && first.size() == 0; ++it) {
            first = *it;
        }
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Operation{*this, Kind::read, first, {}}, token, next_);
    }
    template <typename Buffers, typename Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        std::vector<boost::asio::const_buffer> taken;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            taken.emplace_back(*it);
        }
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Operation{*this, Kind::write, {}, std::move(taken)}, token, next_);
    }

  private:
    enum class Kind { handshake, read, write };
    // What an operation waits for.
    enum class Wait { nothing, posted, flush, writer, socket };

    // One handshake, read or write: OpenSSL runs until it has done its part or needs the socket, which is
    // waited for, and then runs again.
    struct Operation {
        Operation(TlsStream& stream, Kind kind, boost::asio::mutable_buffer into,
                  std::vector<boost::asio::const_buffer> from)
            : stream(stream), kind(kind), into(into), from(std::move(from)) {}

        TlsStream& stream;
        Kind kind;
        boost::asio::mutable_buffer into;
        std::vector<boost::asio::const_buffer> from;
        // Plaintext bytes read or taken for writing.
        std::size_t done = 0;
        bool encrypted = false;
        boost::system::error_code failure;
        Wait waiting = Wait::nothing;

        template <typename Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t size = 0);
    };

    // Runs OpenSSL for `operation` on what has arrived: what it waits for next, `Wait::nothing` when it is
    // over.
    Wait advance(Operation& operation);
    Wait handshake(Operation& operation);
    Wait read(Operation& operation);
    Wait write(Operation& operation);
    // Hands what OpenSSL wrote to the socket.
    Wait flush();
    // What OpenSSL's failed `result` means for `operation`: more ciphertext, or its end.
    Wait needed(Operation& operation, int result);
    // What the failed `result` leaves `operation` waiting for; nothing when ciphertext taken from the socket
    // at once lets OpenSSL go on.
    std::optional<Wait> retried(Operation& operation, int result);
    // Takes what the socket has without waiting; false when it has nothing now.
    bool readNow(Operation& operation);
    // Where the next wait for ciphertext puts it: a few bytes between records, else room for a whole one.
    boost::asio::mutable_buffer readRoom();
    // The end of a wait of the socket for `operation`.
    void received(Operation& operation, boost::system::error_code error, std::size_t size);
    void flushed(Operation& operation, boost::system::error_code error);
    // The socket's end of stream as Asio's stream tells it: truncated unless the peer closed TLS first.
    boost::system::error_code ended() const;

    static int bioRead(bio_st* bio, char* data, int size);
    static int bioWrite(bio_st* bio, const char* data, int size);
    static long bioControl(bio_st* bio, int command, long number, void* pointer);
    static int bioCreate(bio_st* bio);

    boost::beast::tcp_stream next_;
    ssl_st* ssl_;
    // Ciphertext received and not yet taken by OpenSSL; no memory between records of an idle connection.
    std::unique_ptr<std::uint8_t[]> incoming_;
    std::size_t incomingStart_ = 0;
    std::size_t incomingEnd_ = 0;
    std::array<std::uint8_t, 5> idleRoom_{};
    bool idleRead_ = false;
    // Ciphertext made by OpenSSL and not yet handed to the socket, and what the socket is writing.
    std::vector<std::uint8_t> outgoing_;
    std::vector<std::uint8_t> sending_;
    bool writing_ = false;
    // Wakes an operation that waits for another's write of ciphertext to end.
    boost::asio::steady_timer written_;
};

template <typename Self>
void TlsStream::Operation::operator()(Self& self, boost::system::error_code error, std::size_t size) {
    namespace asio = boost::asio;
    auto waited = std::exchange(waiting, Wait::nothing);
    if (waited == Wait::flush) {
        stream.flushed(*this, error);
    } else if (waited == Wait::socket) {
        stream.received(*this, error, size);
    }
    auto next = waited == Wait::posted ? Wait::nothing : stream.advance(*this);
    if (next == Wait::nothing && waited == Wait::nothing) {
        // Done without waiting: a handler is never run from inside its initiation.
        waiting = Wait::posted;
        asio::post(stream.get_executor(), std::move(self));
        return;
    }
    waiting = next;
    switch (next) {
        case Wait::nothing:
        case Wait::posted:
            if constexpr (requires { self.complete(failure, done); }) {
                self.complete(failure, done);
            } else {
                self.complete(failure);
            }
            return;
        case Wait::flush:
            asio::async_write(stream.next_, asio::buffer(stream.sending_), std::move(self));
            return;
        case Wait::writer:
            stream.written_.async_wait(std::move(self));
            return;
        case Wait::socket:
            stream.next_.async_read_some(stream.readRoom(), std::move(self));
            return;
    }
}

}  // namespace halvex::service
