#pragma once

#include <exception>
#include <string>

namespace halvex {

// An exception's text as a sentence for the user: without the source location and category that
// Boost.System appends ("[system:111 at /usr/include/boost/…]").
std::string errorText(const std::exception& error);
std::string errorText(std::string text);

}  // namespace halvex
