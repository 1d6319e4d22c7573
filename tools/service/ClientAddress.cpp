/*
 * Works out which address a request is counted under. clientAddress starts from the connection's
 * peer and consults forwarding headers only if trustedProxy accepts it, walking the hops from the
 * nearest back to the first untrusted one. Addresses are reduced by plain before they are compared
 * or returned, so one client has one form.
 */
#include "tools/service/ClientAddress.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace halvex::service {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// An IPv4 client of a dual-stack listener is the same client as on an IPv4 one.
asio::ip::address plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::optional<asio::ip::address> parsed(std::string_view text) {
    auto start = text.find_first_not_of(" \t");
    auto end = text.find_last_not_of(" \t");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    boost::system::error_code error;
    auto address = asio::ip::make_address(text.substr(start, end - start + 1), error);
    if (error) {
        return std::nullopt;
    }
    return plain(address);
}

}  // namespace

bool trustedProxy(const asio::ip::address& peer, const std::vector<asio::ip::address>& trusted) {
    // Only the peer is reduced, so a trusted IPv4 proxy has to be listed in its IPv4 form.
    return std::find(trusted.begin(), trusted.end(), plain(peer)) != trusted.end();
}

asio::ip::address clientAddress(const asio::ip::address& peer, const http::fields& headers,
                                const std::vector<asio::ip::address>& trusted) {
    if (!trustedProxy(peer, trusted)) {
        return plain(peer);
    }
    // Several X-Forwarded-For headers make one list, in order.
    std::vector<std::string_view> hops;
    auto [first, last] = headers.equal_range("X-Forwarded-For");
    for (auto found = first; found != last; ++found) {
        std::string_view list = found->value();
        // The <= keeps empty entries: "a," gives "a" and then "" at start 2, and that empty hop
        // fails to parse below.
        for (std::size_t start = 0; start <= list.size();) {
            auto comma = std::min(list.find(',', start), list.size());
            hops.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
    }
    // With hops "x, y, p" and only p trusted, p is skipped and y returned; x is never looked at.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        auto address = parsed(*hop);
        if (!address) {
            // What comes before an unreadable entry cannot be told apart from the client's own forgery.
            return plain(peer);
        }
        if (!trustedProxy(*address, trusted)) {
            return *address;
        }
    }
    // Reached only when there were no hops or all were trusted proxies.
    if (auto real = headers.find("X-Real-IP"); real != headers.end()) {
        if (auto address = parsed(real->value())) {
            return *address;
        }
    }
    return plain(peer);
}

}  // namespace halvex::service
