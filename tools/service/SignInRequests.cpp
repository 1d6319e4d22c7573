/*
 * Keeps pending sign-in requests under random identifiers, with two indexes beside the main map:
 * one by serial number for overall age, one by address. add and remove change all three together,
 * and sweep relies on that when it looks up each identifier from the age index. Space is made by
 * evicting the oldest, first within the address and then overall.
 */
#include "tools/service/SignInRequests.h"

#include <algorithm>

#include "tools/service/ServiceState.h"

namespace halvex::service {

SignInRequests::SignInRequests(std::size_t perAddress, std::size_t overall, Clock::duration lifetime)
    : perAddress_(perAddress), overall_(overall), lifetime_(lifetime) {}

std::string SignInRequests::add(SignInRequest request, Clock::time_point now) {
    auto& ofAddress = byAddress_[request.address];
    // Copies: `remove` erases the entries these identifiers are kept in.
    if (ofAddress.size() >= perAddress_) {
        auto oldest = ofAddress.front();
        remove(oldest);
    }
    if (byId_.size() >= overall_ && !order_.empty()) {
        auto oldest = order_.begin()->second;
        remove(oldest);
    }
    auto id = randomToken();
    request.expires = now + lifetime_;
    // Copied before the request is moved into the map, since the address index is filled after
    // that.
    auto address = request.address;
    byId_.emplace(id, Kept{std::move(request), ++serial_});
    order_.emplace(serial_, id);
    // Looked up again: removing the oldest may have dropped the address's entry.
    byAddress_[address].push_back(id);
    return id;
}

SignInRequest* SignInRequests::find(const std::string& id, Clock::time_point now) {
    auto found = byId_.find(id);
    // An expired request is refused from the very instant of expiry but stays stored until it is
    // swept, removed or evicted.
    if (found == byId_.end() || found->second.request.expires <= now) {
        return nullptr;
    }
    return &found->second.request;
}

void SignInRequests::remove(const std::string& id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) {
        return;
    }
    order_.erase(found->second.serial);
    auto ofAddress = byAddress_.find(found->second.request.address);
    if (ofAddress != byAddress_.end()) {
        std::erase(ofAddress->second, id);
        if (ofAddress->second.empty()) {
            byAddress_.erase(ofAddress);
        }
    }
    // Erased last, because the serial and the address used above are read from this entry.
    byId_.erase(found);
}

std::size_t SignInRequests::sweep(Clock::time_point now) {
    std::size_t swept = 0;
    // Every request lives as long, so the expired ones are the oldest.
    while (!order_.empty()) {
        auto id = order_.begin()->second;
        if (byId_.at(id).request.expires > now) {
            break;
        }
        remove(id);
        ++swept;
    }
    return swept;
}

}  // namespace halvex::service
