/*
 * Runs OpenSSL over memory only: a custom BIO hands it ciphertext from incoming_ and collects what
 * it produces in outgoing_, while the socket is driven from outside. An operation calls advance(),
 * which runs OpenSSL until it finishes or names a wait; once that wait is over, received() or
 * flushed() records the result and advance() runs again. Each step must therefore stand being
 * entered repeatedly. The handshake, a read and a write share outgoing_, and writing_ lets only
 * one of them use the socket for sending at a time.
 */
#include "tools/service/TlsStream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>

#include <algorithm>
#include <cstring>
#include <new>

namespace halvex::service {

namespace asio = boost::asio;

namespace {

// Room for the largest record there is (2^14 bytes of plaintext and its expansion, with its header).
constexpr std::size_t recordRoom = 17 * 1024;
// Plaintext taken by one write: a relay's message of 64 KiB at once, in as many records as it takes.
constexpr std::size_t writeTaken = 64 * 1024;
// Used only to size a reservation; ciphertext beyond it makes the vector grow.
constexpr std::size_t recordOverhead = 5 + 256;

TlsStream* streamOf(bio_st* bio) {
    return static_cast<TlsStream*>(BIO_get_data(bio));
}

}  // namespace

int TlsStream::bioCreate(bio_st* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

int TlsStream::bioRead(bio_st* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    auto& stream = *streamOf(bio);
    auto available = stream.incomingEnd_ - stream.incomingStart_;
    if (available == 0 || size <= 0) {
        // The retry flag makes SSL_get_error report SSL_ERROR_WANT_READ; a bare -1 would pass for
        // a broken transport and end the connection.
        BIO_set_retry_read(bio);
        return -1;
    }
    auto taken = std::min(available, static_cast<std::size_t>(size));
    std::memcpy(data, stream.incoming_.get() + stream.incomingStart_, taken);
    stream.incomingStart_ += taken;
    return static_cast<int>(taken);
}

// Takes all bytes at once and cannot be full, which is why needed() has no case for OpenSSL
// wanting to write.
int TlsStream::bioWrite(bio_st* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    auto& outgoing = streamOf(bio)->outgoing_;
    outgoing.insert(outgoing.end(), data, data + size);
    return size;
}

long TlsStream::bioControl(bio_st* bio, int command, long, void*) {
    auto& stream = *streamOf(bio);
    switch (command) {
        case BIO_CTRL_FLUSH:
            // The handshake flushes its BIO and fails unless told that this worked; the real
            // sending happens later, through flush().
            return 1;
        case BIO_CTRL_PENDING:
            return static_cast<long>(stream.incomingEnd_ - stream.incomingStart_);
        case BIO_CTRL_WPENDING:
            return static_cast<long>(stream.outgoing_.size());
        default:
            return 0;
    }
}

TlsStream::TlsStream(boost::beast::tcp_stream next, asio::ssl::context& context)
    : next_(std::move(next)),
      ssl_(SSL_new(context.native_handle())),
      written_(next_.get_executor(), asio::steady_timer::time_point::max()) {
    // One method table, made at first use, serves all streams and is kept for the life of the
    // process.
    static BIO_METHOD* const method = [] {
        auto* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "halvex-service TLS");
        BIO_meth_set_create(made, bioCreate);
        BIO_meth_set_read(made, bioRead);
        BIO_meth_set_write(made, bioWrite);
        BIO_meth_set_ctrl(made, bioControl);
        return made;
    }();
    auto* bio = ssl_ ? BIO_new(method) : nullptr;
    if (!bio) {
        // The destructor does not run when a constructor throws, so the session is released here;
        // SSL_free accepts null.
        SSL_free(ssl_);
        throw std::bad_alloc();
    }
    // The callbacks find their stream through this pointer, so it is set before OpenSSL can use
    // the BIO.
    BIO_set_data(bio, this);
    // The session now owns the BIO, the same one for both directions, and SSL_free releases it.
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
    // What has arrived is taken at once, without a wait, when a record needs more.
    boost::system::error_code ignored;
    next_.socket().non_blocking(true, ignored);
}

TlsStream::~TlsStream() {
    SSL_free(ssl_);
}

TlsStream::Wait TlsStream::advance(Operation& operation) {
    // A failure may have been followed by a flush of the alert; coming back from it, the operation
    // ends without calling OpenSSL again.
    if (operation.failure) {
        return Wait::nothing;
    }
    switch (operation.kind) {
        case Kind::handshake:
            return handshake(operation);
        case Kind::read:
            return read(operation);
        case Kind::write:
            return write(operation);
    }
    return Wait::nothing;
}

// Call only while writing_ is false. The bytes move to sending_ because the socket needs a buffer
// that stays put, while OpenSSL may append to outgoing_ in the meantime.
TlsStream::Wait TlsStream::flush() {
    sending_ = std::move(outgoing_);
    outgoing_ = {};
    writing_ = true;
    return Wait::flush;
}

TlsStream::Wait TlsStream::handshake(Operation& operation) {
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, where an error left by another
        // connection would be taken for this one's.
        ERR_clear_error();
        auto result = SSL_do_handshake(ssl_);
        if (result == 1) {
            // The session tickets go before the handshake is over.
            return outgoing_.empty() ? Wait::nothing : flush();
        }
        if (auto next = retried(operation, result)) {
            return *next;
        }
    }
}

TlsStream::Wait TlsStream::read(Operation& operation) {
    // After a flush that followed a successful read, the operation comes back here with its data;
    // reading again would overwrite it. An empty buffer ends with zero bytes.
    if (operation.done > 0 || operation.into.size() == 0) {
        return Wait::nothing;
    }
    for (;;) {
        ERR_clear_error();
        auto result = SSL_read(ssl_, operation.into.data(), static_cast<int>(operation.into.size()));
        if (result > 0) {
            operation.done = static_cast<std::size_t>(result);
            // What OpenSSL answered while reading (a key update) goes out first, unless a write takes it.
            return outgoing_.empty() || writing_ ? Wait::nothing : flush();
        }
        if (auto next = retried(operation, result)) {
            return *next;
        }
    }
}

TlsStream::Wait TlsStream::write(Operation& operation) {
    if (!operation.encrypted) {
        // New plaintext is not encrypted while the socket is still sending, so ciphertext does not
        // pile up behind a slow peer.
        if (writing_) {
            return Wait::writer;
        }
        std::size_t total = 0;
        for (const auto& buffer : operation.from) {
            total += buffer.size();
        }
        total = std::min(total, writeTaken);
        // A full 64 KiB reserves 65536 + (4 + 1) * 261 = 66841 bytes, so that appending record
        // after record need not reallocate.
        outgoing_.reserve(outgoing_.size() + total + (total / (16 * 1024) + 1) * recordOverhead);
        for (const auto& buffer : operation.from) {
            // With buffers of 40000 and 40000 bytes the total is cut to 65536: the second gives
            // 25536, and the caller learns from the count that the rest is still to be written.
            auto size = std::min(buffer.size(), total - operation.done);
            if (size == 0) {
                continue;
            }
            ERR_clear_error();
            auto result = SSL_write(ssl_, buffer.data(), static_cast<int>(size));
            if (result <= 0) {
                needed(operation, result);
                break;
            }
            operation.done += static_cast<std::size_t>(result);
        }
        // The operation returns here after each wait, and the same plaintext must not be encrypted
        // twice.
        operation.encrypted = true;
    }
    // Repeats until nothing is left, which also sends what a read added to outgoing_ during this
    // write.
    if (outgoing_.empty()) {
        return Wait::nothing;
    }
    return writing_ ? Wait::writer : flush();
}

TlsStream::Wait TlsStream::needed(Operation& operation, int result) {
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            // The handshake's answer goes out before the next message is read.
            return outgoing_.empty() || writing_ ? Wait::socket : flush();
        // The peer closed TLS properly, which is an ordinary end of stream.
        case SSL_ERROR_ZERO_RETURN:
            operation.failure = asio::error::eof;
            break;
        case SSL_ERROR_SYSCALL: {
            auto code = ERR_get_error();
            operation.failure =
                code ? boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category())
                     : boost::system::error_code(asio::ssl::error::unspecified_system_error);
            break;
        }
        default:
            operation.failure =
                boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
            break;
    }
    // The alert still reaches the peer.
    return outgoing_.empty() || writing_ ? Wait::nothing : flush();
}

// Only a wait for the socket is worth trying to avoid: readNow() may already find the rest of the
// record there, and the caller's loop then runs OpenSSL again.
std::optional<TlsStream::Wait> TlsStream::retried(Operation& operation, int result) {
    auto next = needed(operation, result);
    if (next != Wait::socket) {
        return next;
    }
    if (readNow(operation)) {
        return std::nullopt;
    }
    return operation.failure ? Wait::nothing : Wait::socket;
}

// Overwrites incoming_ from its start, which is right only because OpenSSL asks for more after
// bioRead has given out all it held. Without a buffer it reads nothing, leaving the wait to
// readRoom().
bool TlsStream::readNow(Operation& operation) {
    if (!incoming_) {
        return false;
    }
    boost::system::error_code error;
    auto size = next_.socket().read_some(asio::buffer(incoming_.get(), recordRoom), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        // Nothing more now: between records, the room goes until the next one begins.
        if (!SSL_has_pending(ssl_)) {
            incoming_.reset();
        }
        return false;
    }
    if (error) {
        operation.failure = error == asio::error::eof ? ended() : error;
        return false;
    }
    incomingStart_ = 0;
    incomingEnd_ = size;
    return true;
}

// OpenSSL holding part of a record means more is due, so a full buffer is provided. Otherwise the
// wait uses the five bytes of idleRoom_, the size of a record header, and received() allocates the
// large buffer once something arrives.
asio::mutable_buffer TlsStream::readRoom() {
    if (!incoming_ && !SSL_has_pending(ssl_)) {
        idleRead_ = true;
        return asio::buffer(idleRoom_);
    }
    if (!incoming_) {
        incoming_.reset(new std::uint8_t[recordRoom]);
    }
    return asio::buffer(incoming_.get(), recordRoom);
}

void TlsStream::received(Operation& operation, boost::system::error_code error, std::size_t size) {
    bool idle = std::exchange(idleRead_, false);
    if (error) {
        operation.failure = error == asio::error::eof ? ended() : error;
        return;
    }
    // bioRead takes from incoming_ only, so the first bytes are moved there; readNow() then has a
    // buffer for the rest of the record.
    if (idle) {
        incoming_.reset(new std::uint8_t[recordRoom]);
        std::memcpy(incoming_.get(), idleRoom_.data(), size);
    }
    incomingStart_ = 0;
    incomingEnd_ = size;
}

// writing_ is cleared before the timer is cancelled, so a woken write finds the socket free. An
// earlier failure is kept, as it is the cause and this error only its consequence.
void TlsStream::flushed(Operation& operation, boost::system::error_code error) {
    writing_ = false;
    sending_ = {};
    written_.cancel();
    if (error && !operation.failure) {
        operation.failure = error;
    }
}

// A TCP end without TLS's closing alert may have cut the data short, so it is reported differently
// from a proper close.
boost::system::error_code TlsStream::ended() const {
    if ((SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0) {
        return asio::error::eof;
    }
    return asio::ssl::error::stream_truncated;
}

}  // namespace halvex::service
