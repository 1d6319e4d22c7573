#pragma once

#include <boost/system/error_code.hpp>

#include <exception>
#include <string>

namespace halvex {

// Why an operation failed, in Portuguese, for a sentence shown on this computer: the common network, file
// and TLS reasons have their words; anything else keeps the system's own text.
std::string failureReason(const boost::system::error_code& error);
// The reason followed by the system's own words in parentheses, for the log; texts that are already the
// system's sentences (its own errors) stay as they are.
std::string failureCause(const std::exception& error);
// The reason alone, for a sentence shown on this computer.
std::string failureReason(const std::exception& error);

}  // namespace halvex
