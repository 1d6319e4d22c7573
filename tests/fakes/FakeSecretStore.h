#pragma once

#include <map>

#include "app/platform/SecretStore.h"

namespace halvex::test {

// An in-memory secret store that counts changes and can be told to refuse, or to let another writer
// create an item between an update and an add.
class FakeSecretStore : public SecretStore {
  public:
    int update(const Attributes& query, ByteView data) override;
    int add(const Attributes& query, ByteView data) override;
    Lookup copy(const Attributes& query) override;
    int remove(const Attributes& query) override;

    std::map<Attributes, Bytes> items;
    int writes = 0;
    // Every operation answers this status when it is not 0.
    int failure = 0;
    // The next add finds that another writer has just created the item with these bytes.
    std::optional<Bytes> racingWriter;
};

}  // namespace halvex::test
