#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <map>
#include <memory>

namespace halvex::service {

// Bounds the connections the service holds, overall and from one client address, so that a flood from a
// few addresses cannot take every descriptor or the places of everyone else.
class ConnectionLimits {
  public:
    // Holds a connection's place until the last copy is gone.
    using Place = std::shared_ptr<const void>;

    ConnectionLimits(std::size_t total, std::size_t perAddress);

    // A place for a connection from `address`; empty when either limit is reached. A trusted proxy's
    // connections carry many clients: they count only towards the total.
    Place admit(const boost::asio::ip::address& address, bool proxy = false);
    std::size_t open() const { return open_; }
    bool full() const { return open_ >= total_; }

  private:
    void release(const boost::asio::ip::address& address);

    std::size_t total_;
    std::size_t perAddress_;
    std::size_t open_ = 0;
    std::map<boost::asio::ip::address, std::size_t> byAddress_;
};

}  // namespace halvex::service
