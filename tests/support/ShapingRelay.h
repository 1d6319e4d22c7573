#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

// Links between loopback programs: a TCP proxy on 127.0.0.1 at a port the system chooses that forwards each
// connection to `target`. A connection whose first bytes start with a rule's prefix (an HTTP request line,
// "GET /halvex-remote/v1/join/") crosses that rule's link, each direction at `bitsPerSecond` (0: unlimited)
// after `delay`; other connections pass as they come. Each direction holds at most `queueBytes` waiting for
// the link and reads its inbound socket only when it has room, and the proxy's own socket buffers are small,
// so TCP flow control reaches the sender as it does behind a slow link. Runs on a thread of its own; a
// rule's rate may change while it runs.
class ShapingRelay {
  public:
    struct Link {
        std::int64_t bitsPerSecond = 0;
        std::chrono::microseconds delay{0};
        std::size_t queueBytes = 64 * 1024;
    };

    struct Rule {
        std::string prefix;
        Link link;
    };

    explicit ShapingRelay(std::vector<Rule> rules, std::uint16_t target = 0);
    ~ShapingRelay();
    ShapingRelay(const ShapingRelay&) = delete;
    ShapingRelay& operator=(const ShapingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string url() const;
    // Where connections accepted from now on go.
    void setTarget(std::uint16_t target);
    // Applies to both directions of every connection of rule `rule` from the next byte on.
    void setRate(std::size_t rule, std::int64_t bitsPerSecond);
    // Rate and delay; the queue stays what it was.
    void setLink(std::size_t rule, Link link);

    struct State;

  private:
    boost::asio::io_context context_;
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace halvex::test
