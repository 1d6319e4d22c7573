#pragma once

#include <boost/system/error_code.hpp>

#include <exception>

namespace halvex {

// What a failed HTTP exchange becomes: RemoteError unavailable with the no-internet text for a missing
// network, with the cannot-connect text for time-outs, refused, reset or lost connections and unknown
// hosts, RemoteError invalidPacket for an answer that is not HTTP, and the I/O error itself otherwise.
std::exception_ptr transportFailure(const boost::system::error_code& error);

}  // namespace halvex
