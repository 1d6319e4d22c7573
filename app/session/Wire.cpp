#include "app/session/Wire.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <deque>

#include "app/base/RemoteError.h"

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
          main(std::move(main)) {}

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
    std::deque<Outgoing> outgoing;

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

    void receive(std::size_t count, std::function<void(Bytes, error_code)> completion) {
        if (cancelled) {
            return;
        }
        auto buffer = std::make_shared<Bytes>(count);
        asio::async_read(stream, asio::buffer(*buffer), asio::transfer_exactly(count),
                         asio::bind_executor(
                             strand, [self = shared_from_this(), buffer, completion = std::move(completion)](
                                         error_code error, std::size_t received) mutable {
                                 // A cancelled connection reports only that it was cancelled.
                                 if (self->cancelled) {
                                     return;
                                 }
                                 buffer->resize(received);
                                 asio::post(self->main,
                                            [completion = std::move(completion), data = std::move(*buffer),
                                             error]() mutable { completion(std::move(data), error); });
                             }));
    }

    void enqueue(Outgoing packet) {
        outgoing.push_back(std::move(packet));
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
            return;
        }
        writing = true;
        auto frame = outgoing.front().frame;
        asio::async_write(
            stream, asio::buffer(*frame),
            asio::bind_executor(strand, [self = shared_from_this(), frame](error_code error, std::size_t) {
                self->processed(std::move(self->outgoing.front()));
                self->outgoing.pop_front();
                if (error && !self->cancelled && !self->failed) {
                    self->fail(error);
                }
                if (self->cancelled) {
                    self->flush();
                } else {
                    self->writeNext();
                }
            }));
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
    if (payload.size() > maximumPayload(kind)) {
        return false;
    }
    bool reserved = false;
    {
        std::lock_guard guard(lock_);
        auto& count = pending_[static_cast<std::size_t>(kind)];
        if (count < inFlightLimit(kind)) {
            ++count;
            reserved = true;
        }
    }
    if (!reserved) {
        if (kind == Packet::control) {
            cancel();
        }
        return false;
    }
    auto frame = std::make_shared<Bytes>(packetHeaderSize + payload.size());
    auto length = static_cast<std::uint32_t>(payload.size());
    (*frame)[0] = static_cast<std::uint8_t>(kind);
    (*frame)[1] = static_cast<std::uint8_t>(length >> 24);
    (*frame)[2] = static_cast<std::uint8_t>(length >> 16);
    (*frame)[3] = static_cast<std::uint8_t>(length >> 8);
    (*frame)[4] = static_cast<std::uint8_t>(length);
    std::copy(payload.begin(), payload.end(), frame->begin() + packetHeaderSize);
    asio::post(connection_->strand,
               [connection = connection_,
                packet = Connection::Outgoing{std::move(frame), kind, std::move(complete)}]() mutable {
                   connection->enqueue(std::move(packet));
               });
    return true;
}

void Wire::cancel() {
    asio::post(connection_->strand, [connection = connection_] { connection->cancel(); });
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
                readHeader();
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

void Wire::receive(std::size_t count, std::function<void(Bytes)> handler) {
    asio::post(connection_->strand, [connection = connection_, weak = weak_from_this(), count,
                                     handler = std::move(handler)]() mutable {
        connection->receive(count, [weak, count, handler = std::move(handler)](Bytes data, error_code error) {
            if (auto self = weak.lock()) {
                self->receiveCompleted(count, std::move(data), error, handler);
            }
        });
    });
}

void Wire::receiveCompleted(std::size_t count, Bytes data, error_code error,
                            const std::function<void(Bytes)>& handler) {
    if (finished_) {
        return;
    }
    if (!error && data.size() == count) {
        handler(std::move(data));
        return;
    }
    // The peer closing the stream (with or without a TLS close) is a clean end.
    if (!error || error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        end(nullptr);
    } else {
        end(std::make_exception_ptr(boost::system::system_error(error)));
    }
}

void Wire::readHeader() {
    receive(packetHeaderSize, [this](Bytes header) {
        auto kind = packetKind(header[0]);
        std::uint32_t length = std::uint32_t(header[1]) << 24 | std::uint32_t(header[2]) << 16 |
                               std::uint32_t(header[3]) << 8 | std::uint32_t(header[4]);
        if (!kind || length > maximumPayload(*kind)) {
            end(std::make_exception_ptr(RemoteError::invalidPacket()));
            return;
        }
        auto deliver = [this, kind = *kind](Bytes payload) {
            if (onPacket) {
                onPacket(kind, std::move(payload));
            }
            if (!finished_) {
                readHeader();
            }
        };
        if (length == 0) {
            deliver({});
        } else {
            receive(length, deliver);
        }
    });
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
