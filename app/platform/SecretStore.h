#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/base/Bytes.h"

namespace halvex {

// The machine's store of small secret items. An item is addressed by exactly the attributes of a query
// (no more, no fewer) and holds opaque bytes. Every operation answers a keychain status: 0 on success,
// `SecretStoreStatus::itemNotFound`, `SecretStoreStatus::duplicateItem`, or a store failure of its own
// (app/platform/SecretStoreStatus.h lists them all).
class SecretStore {
  public:
    using Attributes = std::map<std::string, std::string>;

    struct Lookup {
        int status = 0;
        std::optional<Bytes> data;
    };

    virtual ~SecretStore() = default;

    // Replaces the data of the existing item; itemNotFound when there is none.
    virtual int update(const Attributes& query, ByteView data) = 0;
    // Creates the item; duplicateItem when one exists already.
    virtual int add(const Attributes& query, ByteView data) = 0;
    // The item's data; itemNotFound when there is none.
    virtual Lookup copy(const Attributes& query) = 0;
    // Deletes the item; itemNotFound when there is none.
    virtual int remove(const Attributes& query) = 0;
};

}  // namespace halvex
