#pragma once

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace halvex::service {

// Bounds the connections the service holds, overall and from one client address, so that a flood from a
// few addresses cannot take every descriptor or the places of everyone else. Places are taken on the node's
// state executor and freed on whichever thread a connection ends.
class ConnectionLimits {
  public:
    // One connection's place, freed when the last copy of its `Place` goes, or earlier by `free`.
    class Slot {
      public:
        Slot(ConnectionLimits& limits, std::optional<boost::asio::ip::address> address);
        ~Slot() { free(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void free();

      private:
        ConnectionLimits& limits_;
        // None for a trusted proxy's connection.
        std::optional<boost::asio::ip::address> address_;
        std::atomic<bool> freed_{false};
    };
    using Place = std::shared_ptr<Slot>;

    ConnectionLimits(std::size_t total, std::size_t perAddress);

    // A place for a connection from `address`; empty when either limit is reached. A trusted proxy's
    // connections carry many clients: they count only towards the total.
    Place admit(const boost::asio::ip::address& address, bool proxy = false);
    std::size_t open() const;
    bool full() const;

  private:
    void release(const std::optional<boost::asio::ip::address>& address);

    std::size_t total_;
    std::size_t perAddress_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::map<boost::asio::ip::address, std::size_t> byAddress_;
};

}  // namespace halvex::service
