/*
 * Keeps secrets in a map keyed by the full query attributes and reports each outcome as a store
 * status. A forced failure is checked first in every operation, so it leaves the items, the write
 * count and a waiting racing writer untouched.
 */
#include "fakes/FakeSecretStore.h"

#include <utility>

#include "app/platform/SecretStoreStatus.h"

namespace halvex::test {

int FakeSecretStore::update(const Attributes& query, ByteView data) {
    if (failure != 0) {
        return failure;
    }
    auto it = items.find(query);
    if (it == items.end()) {
        return SecretStoreStatus::itemNotFound;
    }
    ++writes;
    it->second.assign(data.begin(), data.end());
    return SecretStoreStatus::success;
}

int FakeSecretStore::add(const Attributes& query, ByteView data) {
    if (failure != 0) {
        return failure;
    }
    if (racingWriter) {
        // The exchange empties racingWriter, so the race happens once. The check below then
        // reports a duplicate, and a following update finds the item.
        items[query] = *std::exchange(racingWriter, std::nullopt);
    }
    if (items.contains(query)) {
        return SecretStoreStatus::duplicateItem;
    }
    ++writes;
    items[query] = Bytes(data.begin(), data.end());
    return SecretStoreStatus::success;
}

SecretStore::Lookup FakeSecretStore::copy(const Attributes& query) {
    if (failure != 0) {
        return {failure, std::nullopt};
    }
    auto it = items.find(query);
    if (it == items.end()) {
        return {SecretStoreStatus::itemNotFound, std::nullopt};
    }
    return {SecretStoreStatus::success, it->second};
}

int FakeSecretStore::remove(const Attributes& query) {
    if (failure != 0) {
        return failure;
    }
    // Keys are unique, so erase returns 1 for a removed item and 0 when there was none.
    return items.erase(query) == 0 ? SecretStoreStatus::itemNotFound : SecretStoreStatus::success;
}

}  // namespace halvex::test
