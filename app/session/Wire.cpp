#include "app/session/Wire.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <deque>
#include <utility>

#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "app/base/RemoteError.h"
#include "app/session/PacketReader.h"

namespace halvex {

namespace asio = boost::asio;
using boost::system::error_code;

// The stream connection and its strand. Operations in progress hold it strongly; the wire holds it
// too and cancels it when it goes away, so nothing outlives both.
struct Wire::Connection : std::enable_shared_from_this<Connection> {
    struct Outgoing {
        std::shared_ptr<Bytes> frame;
        Packet kind;
        std::function<void()> complete;
    };

    Connection(Stream stream, Side side, Executor main)
        : strand(asio::make_strand(stream.get_executor())),
          stream(std::move(stream)),
          side(side),
          main(std::move(main)),
          sealed(BIO_new(BIO_s_mem())),
          answers(BIO_new(BIO_s_mem())) {}
    ~Connection() {
        BIO_free(sealed);
        BIO_free(answers);
        BIO_free(unread);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    asio::strand<Executor> strand;
    Stream stream;
    Side side;
    Executor main;
    std::weak_ptr<Wire> wire;
    // Strand state.
    bool cancelled = false;
    bool failed = false;
    bool ready = false;
    bool writing = false;
    // The front of `outgoing` is being written.
    bool frontWriting = false;
    bool corked = false;
    std::deque<Outgoing> outgoing;
    // The records of the piece of a frame being written.
    BIO* sealed;
    // Records the engine makes while reading (the alert of a record that fails); they leave before
    // anything sealed after them.
    BIO* answers;

    // What the socket gave, and the engine's view of what of it the engine has not yet taken; before
    // the first read the engine takes what came with the handshake from its own buffer.
    static constexpr std::size_t receiveSize = 256 * 1024;
    std::unique_ptr<std::uint8_t[]> received = std::make_unique_for_overwrite<std::uint8_t[]>(receiveSize);
    BIO* unread = nullptr;
    // The main side's request and the packet being read for it.
    std::function<void(Received)> reader;
    PacketReader packets;

    void postState(State state, error_code error) {
        asio::post(main, [wire = wire, state, error] {
            if (auto self = wire.lock()) {
                self->handleState(state, error);
            }
        });
    }

    void start() {
        stream.async_handshake(side,
                               asio::bind_executor(strand, [self = shared_from_this()](error_code error) {
                                   if (self->cancelled || self->failed) {
                                       return;
                                   }
                                   if (error) {
                                       self->fail(error);
                                       return;
                                   }
                                   self->ready = true;
                                   self->postState(State::ready, {});
                                   self->writeNext();
                               }));
    }

    void fail(error_code error) {
        failed = true;
        postState(State::failed, error);
    }

    void cancel() {
        if (cancelled) {
            return;
        }
        cancelled = true;
        postState(State::cancelled, {});
        // Sends queued behind a write in progress are flushed when it completes; the rest now.
        flush();
        error_code ignored;
        if (!ready || writing || failed) {
            stream.lowest_layer().close(ignored);
            return;
        }
        // Close TLS properly so the peer sees a clean end, but never wait long for its answer.
        stream.lowest_layer().cancel(ignored);
        auto deadline = std::make_shared<asio::steady_timer>(strand, closeGrace);
        deadline->async_wait([self = shared_from_this()](error_code) {
            error_code ignored;
            self->stream.lowest_layer().close(ignored);
        });
        stream.async_shutdown(asio::bind_executor(
            strand, [self = shared_from_this(), deadline](error_code) { deadline->cancel(); }));
    }

    // Reads one packet and hands it to the main executor in one go: a packet costs one hop between the
    // threads, not two there and one back. The socket is read in large pieces, whatever has arrived,
    // and the engine opens its records from them without a step of its own per record.
    void receivePacket(std::function<void(Received)> completion) {
        if (cancelled) {
            return;
        }
        reader = std::move(completion);
        readOn();
    }

    void readOn() {
        for (;;) {
            auto room = packets.room();
            auto [count, starved, error] = open(room.data(), room.size());
            if (!writing && BIO_ctrl_pending(answers) > 0) {
                answer();
            }
            if (error) {
                deliver({Received::Outcome::ended, {}, {}, error});
                return;
            }
            if (starved) {
                readSocket();
                return;
            }
            if (take(count)) {
                return;
            }
        }
    }

    // Counts `count` newly opened bytes into the packet; true when it delivered the packet or its fault.
    bool take(std::size_t count) {
        switch (packets.take(count)) {
            case PacketReader::Step::more:
                return false;
            case PacketReader::Step::invalid:
                deliver({Received::Outcome::invalid, {}, {}, {}});
                return true;
            case PacketReader::Step::packet:
                deliver({Received::Outcome::packet, packets.kind(), packets.takePayload(), {}});
                return true;
        }
        return true;
    }

    void readSocket() {
        BIO_free(unread);
        unread = nullptr;
        stream.next_layer().async_read_some(
            asio::buffer(received.get(), receiveSize),
            asio::bind_executor(strand, [self = shared_from_this()](error_code error, std::size_t count) {
                if (self->cancelled) {
                    return;
                }
                if (error) {
                    // As the stream reports it: an end without the peer's TLS close is a truncation.
                    if (error == asio::error::eof) {
                        error = asio::ssl::error::stream_truncated;
                    }
                    self->deliver({Received::Outcome::ended, {}, {}, error});
                    return;
                }
                self->unread = BIO_new_mem_buf(self->received.get(), static_cast<int>(count));
                if (self->unread == nullptr) {
                    self->deliver({Received::Outcome::ended, {}, {}, asio::error::no_memory});
                    return;
                }
                BIO_set_mem_eof_return(self->unread, -1);
                self->readOn();
            }));
    }

    // Puts `mine` in the engine's place that `get` and `set` reach (its input or its output) and returns
    // the engine's own, to be given back with `set`.
    static BIO* lend(SSL* ssl, BIO* (*get)(const SSL*), void (*set)(SSL*, BIO*), BIO* mine) {
        BIO* engine = get(ssl);
        BIO_up_ref(engine);
        BIO_up_ref(mine);
        set(ssl, mine);
        return engine;
    }

    struct Opened {
        std::size_t count = 0;
        // The engine needs more from the socket.
        bool starved = false;
        error_code error;
    };

    // Opens at most `size` bytes, with `unread` as the engine's input and `answers` as its output; the
    // engine gets its own buffers back before this returns. Errors are those the stream would report.
    Opened open(std::uint8_t* into, std::size_t size) {
        SSL* ssl = stream.native_handle();
        BIO* engineIn = unread != nullptr ? lend(ssl, SSL_get_rbio, SSL_set0_rbio, unread) : nullptr;
        BIO* engineOut = lend(ssl, SSL_get_wbio, SSL_set0_wbio, answers);
        ERR_clear_error();
        std::size_t count = 0;
        int result = SSL_read_ex(ssl, into, size, &count);
        int reason = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        auto failure = static_cast<int>(ERR_get_error());
        SSL_set0_wbio(ssl, engineOut);
        if (engineIn != nullptr) {
            SSL_set0_rbio(ssl, engineIn);
        }
        switch (reason) {
            case SSL_ERROR_NONE:
                return {count, false, {}};
            case SSL_ERROR_WANT_READ:
                return {0, true, {}};
            case SSL_ERROR_ZERO_RETURN:
                return {0, false, asio::error::eof};
            case SSL_ERROR_SSL:
                return {0, false, error_code(failure, asio::error::get_ssl_category())};
            case SSL_ERROR_SYSCALL:
                return {0, false,
                        failure != 0 ? error_code(failure, asio::error::get_ssl_category())
                                     : error_code(asio::ssl::error::unspecified_system_error)};
            default:
                return {0, false, asio::ssl::error::unexpected_result};
        }
    }

    // Writes the answers alone; only while nothing else is being written.
    void answer() {
        writing = true;
        BIO_reset(sealed);
        takeAnswers();
        BUF_MEM* records = nullptr;
        BIO_get_mem_ptr(sealed, &records);
        asio::async_write(
            stream.next_layer(), asio::buffer(records->data, records->length),
            asio::bind_executor(
                strand, [self = shared_from_this()](error_code error, std::size_t) { self->goOn(error); }));
    }

    void takeAnswers() {
        BUF_MEM* records = nullptr;
        BIO_get_mem_ptr(answers, &records);
        if (records->length > 0) {
            BIO_write(sealed, records->data, static_cast<int>(records->length));
            BIO_reset(answers);
        }
    }

    void deliver(Received received) {
        asio::post(main, [completion = std::move(reader), received = std::move(received)]() mutable {
            completion(std::move(received));
        });
    }

    // Control and heartbeats go ahead of the video, audio and file packets waiting to be written, so that a
    // slow link holds them up by one bulk packet at most; among themselves packets keep their order.
    static bool urgent(Packet kind) {
        return kind != Packet::video && kind != Packet::macAudio && kind != Packet::microphone &&
               kind != Packet::fileChunk;
    }

    void enqueue(Outgoing packet) {
        if (urgent(packet.kind)) {
            auto at = outgoing.begin() + (frontWriting ? 1 : 0);
            while (at != outgoing.end() && urgent(at->kind)) {
                ++at;
            }
            outgoing.insert(at, std::move(packet));
        } else {
            outgoing.push_back(std::move(packet));
        }
        if (cancelled) {
            flush();
        } else if (!writing) {
            writeNext();
        }
    }

    static constexpr auto closeGrace = std::chrono::seconds(1);

    void writeNext() {
        if (!ready) {
            return;
        }
        if (outgoing.empty()) {
            writing = false;
            if (BIO_ctrl_pending(answers) > 0) {
                answer();
            }
            return;
        }
        writing = true;
        frontWriting = true;
        // TLS cuts a file chunk into 16 KiB records; held back until whole segments are full, it reaches
        // a relay in a few large reads instead of one per record.
        corked = outgoing.front().kind == Packet::fileChunk;
        if (corked) {
            setCork(true);
        }
        writePiece(0);
    }

    // A frame leaves in pieces of several records, each encrypted into `sealed` and written in one go
    // rather than in one write and one completion per record, which is all the stream's own engine
    // buffer holds; a piece smaller than the frame lets the peer read one while the next is encrypted.
    static constexpr std::size_t sealedPiece = 64 * 1024;

    void writePiece(std::size_t offset) {
        const Bytes& frame = *outgoing.front().frame;
        auto length = std::min(sealedPiece, frame.size() - offset);
        error_code error = seal(ByteView(frame.data() + offset, length));
        if (error) {
            asio::post(strand, [self = shared_from_this(), error] { self->written(error); });
            return;
        }
        BUF_MEM* records = nullptr;
        BIO_get_mem_ptr(sealed, &records);
        asio::async_write(stream.next_layer(), asio::buffer(records->data, records->length),
                          asio::bind_executor(strand, [self = shared_from_this(), next = offset + length](
                                                          error_code error, std::size_t) {
                              if (!error && next < self->outgoing.front().frame->size()) {
                                  self->writePiece(next);
                              } else {
                                  self->written(error);
                              }
                          }));
    }

    // The engine gets its buffer back before this returns; every call into it runs on the strand.
    error_code seal(ByteView frame) {
        BIO_reset(sealed);
        takeAnswers();
        SSL* ssl = stream.native_handle();
        BIO* engine = lend(ssl, SSL_get_wbio, SSL_set0_wbio, sealed);
        // The stream allows partial writes, which end after each record.
        ERR_clear_error();
        std::size_t done = 0;
        int result = 1;
        while (result == 1 && done < frame.size()) {
            std::size_t step = 0;
            result = SSL_write_ex(ssl, frame.data() + done, frame.size() - done, &step);
            done += step;
        }
        auto failure = result == 1 ? 0UL : ERR_get_error();
        SSL_set0_wbio(ssl, engine);
        if (result == 1) {
            return {};
        }
        return failure != 0 ? error_code(static_cast<int>(failure), asio::error::get_ssl_category())
                            : error_code(asio::ssl::error::stream_truncated);
    }

    void written(error_code error) {
        frontWriting = false;
        if (corked) {
            setCork(false);
        }
        processed(std::move(outgoing.front()));
        outgoing.pop_front();
        goOn(error);
    }

    // After a write: the next one, or, once cancelled, the sends still queued count as processed.
    void goOn(error_code error) {
        if (error && !cancelled && !failed) {
            fail(error);
        }
        if (cancelled) {
            writing = false;
            flush();
        } else {
            writeNext();
        }
    }

    void setCork(bool on) {
        error_code ignored;
        stream.lowest_layer().set_option(asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>(on),
                                         ignored);
    }

    // Sends that can no longer be written still count as processed.
    void flush() {
        if (writing) {
            return;
        }
        while (!outgoing.empty()) {
            processed(std::move(outgoing.front()));
            outgoing.pop_front();
        }
    }

    void processed(Outgoing packet) {
        if (auto self = wire.lock()) {
            self->sent(packet.kind);
        }
        if (packet.complete) {
            asio::post(main, std::move(packet.complete));
        }
    }
};

std::shared_ptr<Wire> Wire::make(Stream connection, Side side, Executor main) {
    std::shared_ptr<Wire> wire(new Wire(std::move(connection), side, std::move(main)));
    wire->connection_->wire = wire;
    return wire;
}

Wire::Wire(Stream connection, Side side, Executor main)
    : connection_(std::make_shared<Connection>(std::move(connection), side, main)), main_(std::move(main)) {}

Wire::~Wire() {
    asio::post(connection_->strand, [connection = connection_] { connection->cancel(); });
}

void Wire::start() {
    asio::post(connection_->strand, [connection = connection_] { connection->start(); });
}

bool Wire::send(Packet kind, ByteView payload, std::function<void()> complete) {
    if (payload.size() > maximumPayload(kind) || !reserve(kind)) {
        return false;
    }
    Bytes frame(packetHeaderSize + payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + packetHeaderSize);
    enqueue(kind, std::move(frame), std::move(complete));
    return true;
}

bool Wire::sendFrame(Packet kind, Bytes frame, std::function<void()> complete) {
    if (frame.size() < packetHeaderSize || frame.size() - packetHeaderSize > maximumPayload(kind) ||
        !reserve(kind)) {
        return false;
    }
    enqueue(kind, std::move(frame), std::move(complete));
    return true;
}

bool Wire::reserve(Packet kind) {
    {
        std::lock_guard guard(lock_);
        auto& count = pending_[static_cast<std::size_t>(kind)];
        if (count < inFlightLimit(kind)) {
            ++count;
            return true;
        }
    }
    if (kind == Packet::control) {
        cancel();
    }
    return false;
}

void Wire::enqueue(Packet kind, Bytes frame, std::function<void()> complete) {
    auto length = static_cast<std::uint32_t>(frame.size() - packetHeaderSize);
    frame[0] = static_cast<std::uint8_t>(kind);
    frame[1] = static_cast<std::uint8_t>(length >> 24);
    frame[2] = static_cast<std::uint8_t>(length >> 16);
    frame[3] = static_cast<std::uint8_t>(length >> 8);
    frame[4] = static_cast<std::uint8_t>(length);
    asio::post(connection_->strand, [connection = connection_,
                                     packet = Connection::Outgoing{std::make_shared<Bytes>(std::move(frame)),
                                                                   kind, std::move(complete)}]() mutable {
        connection->enqueue(std::move(packet));
    });
}

void Wire::cancel() {
    asio::post(connection_->strand, [connection = connection_] { connection->cancel(); });
}

bool Wire::busy(Packet kind) {
    std::lock_guard guard(lock_);
    return pending_[static_cast<std::size_t>(kind)] > 0;
}

void Wire::sent(Packet kind) {
    std::lock_guard guard(lock_);
    auto& count = pending_[static_cast<std::size_t>(kind)];
    count = count > 0 ? count - 1 : 0;
}

void Wire::handleState(State state, error_code error) {
    if (finished_) {
        return;
    }
    switch (state) {
        case State::ready:
            if (started_) {
                return;
            }
            started_ = true;
            if (onReady) {
                onReady();
            }
            if (!finished_) {
                readPacket();
            }
            return;
        case State::failed:
            end(std::make_exception_ptr(boost::system::system_error(error)));
            return;
        case State::cancelled:
            end(nullptr);
            return;
    }
}

void Wire::readPacket() {
    asio::post(connection_->strand, [connection = connection_, weak = weak_from_this()] {
        connection->receivePacket([weak](Received received) {
            if (auto self = weak.lock()) {
                self->packetReceived(std::move(received));
            }
        });
    });
}

void Wire::packetReceived(Received received) {
    if (finished_) {
        return;
    }
    switch (received.outcome) {
        case Received::Outcome::packet:
            if (onPacket) {
                onPacket(received.kind, std::move(received.payload));
            }
            if (!finished_) {
                readPacket();
            }
            return;
        case Received::Outcome::invalid:
            end(std::make_exception_ptr(RemoteError::invalidPacket()));
            return;
        case Received::Outcome::ended:
            break;
    }
    // The peer closing the stream (with or without a TLS close) is a clean end.
    auto error = received.error;
    if (!error || error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        end(nullptr);
    } else {
        end(std::make_exception_ptr(boost::system::system_error(error)));
    }
}

void Wire::end(std::exception_ptr error) {
    if (finished_) {
        return;
    }
    finished_ = true;
    cancel();
    if (auto handler = std::move(onEnd)) {
        onEnd = nullptr;
        handler(std::move(error));
    }
    onPacket = nullptr;
    onReady = nullptr;
}

}  // namespace halvex
