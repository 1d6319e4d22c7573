#include "tools/service/ConnectionLimits.h"

namespace halvex::service {

ConnectionLimits::ConnectionLimits(std::size_t total, std::size_t perAddress)
    : total_(total), perAddress_(perAddress) {}

ConnectionLimits::Place ConnectionLimits::admit(const boost::asio::ip::address& address, bool proxy) {
    if (proxy) {
        if (open_ >= total_) {
            return nullptr;
        }
        ++open_;
        return Place(this,
                     [](const ConnectionLimits* limits) { --const_cast<ConnectionLimits*>(limits)->open_; });
    }
    auto& fromAddress = byAddress_[address];
    if (open_ >= total_ || fromAddress >= perAddress_) {
        if (fromAddress == 0) {
            byAddress_.erase(address);
        }
        return nullptr;
    }
    ++open_;
    ++fromAddress;
    return Place(this, [address](const ConnectionLimits* limits) {
        const_cast<ConnectionLimits*>(limits)->release(address);
    });
}

void ConnectionLimits::release(const boost::asio::ip::address& address) {
    --open_;
    auto found = byAddress_.find(address);
    if (found != byAddress_.end() && --found->second == 0) {
        byAddress_.erase(found);
    }
}

}  // namespace halvex::service
