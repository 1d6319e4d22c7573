#pragma once

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/SecretStore.h"

namespace halvex {

// JSON values kept as secret items under string keys. Records are JSON objects, strings JSON string
// literals (quotes included), dates seconds since 2001-01-01T00:00:00Z (ReferenceDate). Every store
// failure is RemoteError unavailable "Não foi possível acessar as Chaves do sistema (<status>).".
class HalvexKeychain {
  public:
    static constexpr std::string_view applicationIdentifier = "com.halvexremote.mac";
    // The service of the items when the application has no identifier.
    static constexpr std::string_view fallbackService = "com.halvexremote";

    explicit HalvexKeychain(std::shared_ptr<SecretStore> store,
                            std::optional<std::string> identifier = std::string(applicationIdentifier));

    // Creates the item or replaces its data.
    void write(const boost::json::value& value, std::string_view key);
    // Absent when no item exists; data that is not JSON fails with JsonError and stays in place.
    std::optional<boost::json::value> read(std::string_view key);
    // Removing a missing item succeeds.
    void remove(std::string_view key);

  private:
    SecretStore::Attributes query(std::string_view key) const;

    std::shared_ptr<SecretStore> store_;
    std::string service_;
};

}  // namespace halvex
