/*
 * Counts open connections under one mutex, in total and per address. admit raises the counts and
 * returns a shared Slot; the Slot's free gives them back through release. Slots hold a reference
 * to the limits, which must outlive them.
 */
#include "tools/service/ConnectionLimits.h"

namespace halvex::service {

ConnectionLimits::Slot::Slot(ConnectionLimits& limits, std::optional<boost::asio::ip::address> address)
    : limits_(limits), address_(std::move(address)) {}

void ConnectionLimits::Slot::free() {
    // The exchange lets just one caller through, so an early free followed by the destructor
    // releases once.
    if (!freed_.exchange(true)) {
        limits_.release(address_);
    }
}

ConnectionLimits::ConnectionLimits(std::size_t total, std::size_t perAddress)
    : total_(total), perAddress_(perAddress) {}

ConnectionLimits::Place ConnectionLimits::admit(const boost::asio::ip::address& address, bool proxy) {
    std::lock_guard lock(mutex_);
    if (proxy) {
        if (open_ >= total_) {
            return nullptr;
        }
        ++open_;
        return std::make_shared<Slot>(*this, std::nullopt);
    }
    auto& fromAddress = byAddress_[address];
    if (open_ >= total_ || fromAddress >= perAddress_) {
        // The lookup above created a zero entry; without this, refused addresses would pile up in
        // the map.
        if (fromAddress == 0) {
            byAddress_.erase(address);
        }
        return nullptr;
    }
    ++open_;
    ++fromAddress;
    return std::make_shared<Slot>(*this, address);
}

std::size_t ConnectionLimits::open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool ConnectionLimits::full() const {
    std::lock_guard lock(mutex_);
    return open_ >= total_;
}

void ConnectionLimits::release(const std::optional<boost::asio::ip::address>& address) {
    std::lock_guard lock(mutex_);
    --open_;
    if (!address) {
        return;
    }
    auto found = byAddress_.find(*address);
    // Entries leave at zero, so the map holds only addresses with open connections.
    if (found != byAddress_.end() && --found->second == 0) {
        byAddress_.erase(found);
    }
}

}  // namespace halvex::service
