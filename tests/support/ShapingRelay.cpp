/*
 * Proxies loopback TCP connections and slows them like a real link. accept hands each socket to
 * join, which picks a link by the first bytes, connects to the target and starts two Direction
 * objects, one each way. In a Direction, bytes pass from read through the waiting queue to
 * transmit, which paces them onto the line, and on to deliver, which writes them out after the
 * delay. One thread runs all coroutines, so queues need no locks; what the owner's thread may
 * change meanwhile is atomic.
 */
#include "support/ShapingRelay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>

namespace halvex::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// What the relay's own sockets hold in the kernel: little, so that a full queue closes the sender's window.
constexpr int socketBufferBytes = 16 * 1024;
// One link-layer packet's worth leaves at a time.
constexpr std::size_t packetBytes = 1448;

void smallBuffers(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(socketBufferBytes), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(socketBufferBytes), ignored);
    socket.set_option(tcp::no_delay(true), ignored);
}

// Wakes one waiting coroutine: `wait` sleeps until `wake` or the deadline.
struct Signal {
    explicit Signal(asio::any_io_executor executor) : timer(executor) {}
    // A wake reaches only a wait already in progress and is not remembered. Callers therefore test
    // their condition in a loop, and on the single thread nothing can run between that test and
    // the wait.
    asio::awaitable<void> wait(Clock::time_point until = Clock::time_point::max()) {
        timer.expires_at(until);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    void wake() { timer.cancel(); }
    asio::steady_timer timer;
};

}  // namespace

namespace {

// Rate and delay are atomic because setRate and setLink store them from another thread. queueBytes
// is plain, as it is set only before the relay's thread starts.
struct LinkState {
    std::atomic<std::int64_t> bitsPerSecond{0};
    std::atomic<std::chrono::microseconds> delay{std::chrono::microseconds(0)};
    std::size_t queueBytes = 64 * 1024;
};

}  // namespace

// Shared with the accept and join coroutines. rules keeps the order given to the constructor, and
// open, with rate and delay 0, serves connections that match no rule.
struct ShapingRelay::State {
    explicit State(asio::io_context& context) : acceptor(context) {}
    tcp::acceptor acceptor;
    std::atomic<std::uint16_t> target{0};
    std::vector<std::pair<std::string, std::shared_ptr<LinkState>>> rules;
    std::shared_ptr<LinkState> open = std::make_shared<LinkState>();
};

namespace {

// One direction of one connection: read while there is room, serialise at the link's rate, deliver after
// the delay.
struct Direction : std::enable_shared_from_this<Direction> {
    Direction(std::shared_ptr<LinkState> state, std::shared_ptr<tcp::socket> from,
              std::shared_ptr<tcp::socket> to)
        : state(std::move(state)),
          from(std::move(from)),
          to(std::move(to)),
          reader(this->from->get_executor()),
          transmitter(this->from->get_executor()),
          deliverer(this->from->get_executor()),
          pace(this->from->get_executor()) {}

    struct Delivery {
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };

    std::shared_ptr<LinkState> state;
    std::shared_ptr<tcp::socket> from;
    std::shared_ptr<tcp::socket> to;
    std::deque<std::uint8_t> waiting;
    std::deque<Delivery> line;
    // Counts the bytes in line plus those deliver is still writing.
    std::size_t lineBytes = 0;
    // When the link finishes the last packet given to it; a later packet cannot start before.
    Clock::time_point linkFree = Clock::now();
    bool ended = false;
    // Each coroutine sleeps on its own signal; the pace of the link is a plain deadline.
    Signal reader, transmitter, deliverer, pace;

    // ended is set before the wakes, so each sleeping coroutine finds it when it resumes and
    // leaves its loop.
    void close() {
        ended = true;
        boost::system::error_code ignored;
        from->close(ignored);
        to->close(ignored);
        reader.wake();
        transmitter.wake();
        deliverer.wake();
        pace.wake();
    }

    // The line holds at most what is on its way plus one queue, so a receiver that stops reading stops
    // the link too.
    std::size_t lineLimit() const {
        auto rate = state->bitsPerSecond.load();
        // Rate times delay is what fits on the way: 8,000,000 bit/s and 50,000 µs give 50,000
        // bytes, and with a 65,536 byte queue the limit is 115,536.
        auto flight =
            rate > 0 ? std::size_t(double(rate) / 8 * double(state->delay.load().count()) / 1e6) : 0;
        return flight + state->queueBytes;
    }

    asio::awaitable<void> read() {
        std::vector<std::uint8_t> buffer(state->queueBytes);
        while (!ended) {
            // Keeps the size passed to the read above zero. The subtraction would wrap around if
            // waiting were larger than the queue, which the bytes placed there by join can cause
            // when queueBytes is small.
            if (waiting.size() >= state->queueBytes) {
                co_await reader.wait();
                continue;
            }
            boost::system::error_code error;
            auto count = co_await from->async_read_some(
                asio::buffer(buffer.data(), state->queueBytes - waiting.size()),
                asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                break;
            }
            waiting.insert(waiting.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(count));
            transmitter.wake();
        }
        // What was read still crosses the link; the end follows it.
        while (!ended && (!waiting.empty() || !line.empty())) {
            // deliver does not wake the reader when the line empties, so this wait looks again
            // every 10 ms.
            co_await reader.wait(Clock::now() + std::chrono::milliseconds(10));
        }
        boost::system::error_code ignored;
        // Closes only the sending half: the other direction may still carry an answer.
        to->shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<void> transmit() {
        while (!ended) {
            // Tested before a packet is taken, so the line can pass its limit by the last
            // delivery.
            if (waiting.empty() || lineBytes >= lineLimit()) {
                co_await transmitter.wait();
                continue;
            }
            auto rate = state->bitsPerSecond.load();
            // An unlimited link takes the whole queue at once; a limited one takes at most 1448
            // bytes, so a changed rate is noticed at the next packet.
            std::size_t count = rate > 0 ? std::min(waiting.size(), packetBytes) : waiting.size();
            if (rate > 0) {
                // 1448 bytes at 1,000,000 bit/s take 11.584 ms. Back-to-back packets build on
                // linkFree, so late timers do not add up: they end at 11.584 and 23.168 ms. After
                // an idle spell the current time is used instead, so unused time is not saved for
                // a burst.
                linkFree = std::max(linkFree, Clock::now()) +
                           std::chrono::nanoseconds(std::int64_t(double(count) * 8e9 / double(rate)));
                // The packet stays in waiting during this sleep and counts against the queue. The
                // reader only appends at the back, so the first count bytes remain the same.
                co_await pace.wait(linkFree);
                if (ended) {
                    break;
                }
            }
            // The delay starts when the packet has fully left the link, and is read anew for each
            // packet.
            Delivery delivery{
                Clock::now() + state->delay.load(),
                std::vector<std::uint8_t>(waiting.begin(), waiting.begin() + std::ptrdiff_t(count))};
            waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(count));
            lineBytes += count;
            line.push_back(std::move(delivery));
            // The reader may be asleep for lack of room, and the deliverer without a deadline
            // because the line was empty.
            reader.wake();
            deliverer.wake();
        }
    }

    asio::awaitable<void> deliver() {
        while (!ended) {
            if (line.empty() || line.front().at > Clock::now()) {
                // An empty line has no deadline, so only transmit or close ends that sleep. Order
                // is kept when the delay shrinks, as only the front is looked at and a later
                // packet waits behind it.
                co_await deliverer.wait(line.empty() ? Clock::time_point::max() : line.front().at);
                continue;
            }
            // Everything due leaves in one write.
            std::vector<std::uint8_t> due;
            while (!line.empty() && line.front().at <= Clock::now()) {
                due.insert(due.end(), line.front().bytes.begin(), line.front().bytes.end());
                line.pop_front();
            }
            boost::system::error_code error;
            co_await asio::async_write(*to, asio::buffer(due),
                                       asio::redirect_error(asio::use_awaitable, error));
            // Released only after the write completes. A receiver that stops reading keeps
            // lineBytes high, so transmit stops, waiting fills, read pauses and the sender's
            // window closes.
            lineBytes -= due.size();
            transmitter.wake();
            if (error) {
                // Both directions share these two sockets, so the opposite one's reads and writes
                // fail too and it ends as well.
                close();
            }
        }
    }

    void start() {
        // Each coroutine holds a reference, so the Direction lives until the last of the three has
        // ended.
        auto self = shared_from_this();
        auto executor = from->get_executor();
        asio::co_spawn(
            executor, [self]() -> asio::awaitable<void> { co_await self->read(); }, asio::detached);
        asio::co_spawn(
            executor, [self]() -> asio::awaitable<void> { co_await self->transmit(); }, asio::detached);
        asio::co_spawn(
            executor, [self]() -> asio::awaitable<void> { co_await self->deliver(); }, asio::detached);
    }
};

asio::awaitable<void> join(std::shared_ptr<ShapingRelay::State> state, tcp::socket accepted) {
    auto inbound = std::make_shared<tcp::socket>(std::move(accepted));
    // The first bytes tell which link the connection crosses.
    std::vector<std::uint8_t> first(4096);
    boost::system::error_code error;
    // The target is contacted only after the client has sent something, so a protocol in which the
    // server speaks first gets no start here.
    auto count = co_await inbound->async_read_some(asio::buffer(first),
                                                   asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return;
    }
    first.resize(count);
    auto link = state->open;
    // The first matching rule wins, so a longer prefix must stand before a shorter one it begins
    // with. Only this one read is compared: a prefix that arrives in pieces falls to the open
    // link, and an empty prefix matches everything.
    for (const auto& [prefix, rule] : state->rules) {
        if (first.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), first.begin())) {
            link = rule;
            break;
        }
    }
    auto outbound = std::make_shared<tcp::socket>(inbound->get_executor());
    // Opened by hand so that the small buffers are set before the connect announces the receive
    // window.
    outbound->open(tcp::v4());
    smallBuffers(*outbound);
    co_await outbound->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), state->target.load()),
                                     asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return;
    }
    auto up = std::make_shared<Direction>(link, inbound, outbound);
    // These bytes have already left the inbound socket. Placed in the queue before start, they
    // cross the link first and are paced like the rest.
    up->waiting.assign(first.begin(), first.end());
    up->start();
    // Same link settings, but its own queue and linkFree, so each way gets the full rate.
    std::make_shared<Direction>(link, outbound, inbound)->start();
}

asio::awaitable<void> accept(std::shared_ptr<ShapingRelay::State> state) {
    for (;;) {
        boost::system::error_code error;
        auto socket = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        // Other accept errors concern a single connection, and the loop goes on to the next.
        if (error == asio::error::operation_aborted || !state->acceptor.is_open()) {
            co_return;
        }
        if (!error) {
            smallBuffers(socket);
            // A coroutine of its own, so a client that sends nothing does not hold up further
            // accepts.
            asio::co_spawn(socket.get_executor(), join(state, std::move(socket)), asio::detached);
        }
    }
}

}  // namespace

ShapingRelay::ShapingRelay(std::vector<Rule> rules, std::uint16_t target)
    : state_(std::make_shared<State>(context_)) {
    state_->target = target;
    for (auto& rule : rules) {
        auto link = std::make_shared<LinkState>();
        link->bitsPerSecond = rule.link.bitsPerSecond;
        link->delay = rule.link.delay;
        link->queueBytes = rule.link.queueBytes;
        state_->rules.emplace_back(std::move(rule.prefix), std::move(link));
    }
    auto& acceptor = state_->acceptor;
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Inherited by accepted sockets, and in place before their window is first announced.
    acceptor.set_option(asio::socket_base::receive_buffer_size(socketBufferBytes));
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen();
    port_ = acceptor.local_endpoint().port();
    // Queued before the thread starts, so run() has work from the beginning; the pending accept
    // then keeps it from returning.
    asio::co_spawn(context_, accept(state_), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

ShapingRelay::~ShapingRelay() {
    // Pending bytes are not delivered: the coroutines stop where they are, and the join makes sure
    // the thread no longer uses the members about to be destroyed.
    context_.stop();
    thread_.join();
}

std::string ShapingRelay::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ShapingRelay::setTarget(std::uint16_t target) {
    state_->target = target;
}

void ShapingRelay::setRate(std::size_t rule, std::int64_t bitsPerSecond) {
    // rule is the index in the constructor's list, and at() throws std::out_of_range beyond it.
    // Live connections share this LinkState; a packet already being paced keeps its old finish
    // time.
    state_->rules.at(rule).second->bitsPerSecond = bitsPerSecond;
}

void ShapingRelay::setLink(std::size_t rule, Link link) {
    auto& state = *state_->rules.at(rule).second;
    state.bitsPerSecond = link.bitsPerSecond;
    state.delay = link.delay;
}

}  // namespace halvex::test
