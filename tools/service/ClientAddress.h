#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include <vector>

namespace halvex::service {

// Whether `peer` is one of the proxies given with --trusted-proxy.
bool trustedProxy(const boost::asio::ip::address& peer, const std::vector<boost::asio::ip::address>& trusted);

// The address of the client a request comes from, which every limit per client address counts by. It is
// the connection's own, unless that is a trusted proxy: then it is the last address of X-Forwarded-For that
// is not itself a trusted proxy (each proxy appends the address it was reached from, so the ones before may
// be forged by the client), else X-Real-IP. On any other connection those headers are ignored.
boost::asio::ip::address clientAddress(const boost::asio::ip::address& peer,
                                       const boost::beast::http::fields& headers,
                                       const std::vector<boost::asio::ip::address>& trusted);

}  // namespace halvex::service
