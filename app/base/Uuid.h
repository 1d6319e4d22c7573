#pragma once

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

using Uuid = boost::uuids::uuid;

// Canonical 36-character hyphenated text, upper case (JSON and stored records).
std::string uuidText(const Uuid& uuid);
// The same in lower case (the service's URL paths).
std::string uuidLowerText(const Uuid& uuid);
// Accepts exactly the canonical hyphenated form in either case.
std::optional<Uuid> parseUuid(std::string_view text);
// A random (version 4) UUID from the secure random source.
Uuid randomUuid();

}  // namespace halvex
