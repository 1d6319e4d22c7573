#include "fakes/FakeSecretStore.h"

#include <utility>

#include "app/platform/KeychainStatus.h"

namespace halvex::test {

int FakeSecretStore::update(const Attributes& query, ByteView data) {
    if (failure != 0) {
        return failure;
    }
    auto it = items.find(query);
    if (it == items.end()) {
        return KeychainStatus::itemNotFound;
    }
    ++writes;
    it->second.assign(data.begin(), data.end());
    return KeychainStatus::success;
}

int FakeSecretStore::add(const Attributes& query, ByteView data) {
    if (failure != 0) {
        return failure;
    }
    if (racingWriter) {
        items[query] = *std::exchange(racingWriter, std::nullopt);
    }
    if (items.contains(query)) {
        return KeychainStatus::duplicateItem;
    }
    ++writes;
    items[query] = Bytes(data.begin(), data.end());
    return KeychainStatus::success;
}

SecretStore::Lookup FakeSecretStore::copy(const Attributes& query) {
    if (failure != 0) {
        return {failure, std::nullopt};
    }
    auto it = items.find(query);
    if (it == items.end()) {
        return {KeychainStatus::itemNotFound, std::nullopt};
    }
    return {KeychainStatus::success, it->second};
}

int FakeSecretStore::remove(const Attributes& query) {
    if (failure != 0) {
        return failure;
    }
    return items.erase(query) == 0 ? KeychainStatus::itemNotFound : KeychainStatus::success;
}

}  // namespace halvex::test
