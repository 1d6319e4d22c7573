#pragma once

#include <filesystem>
#include <vector>

#include "app/platform/SecretStore.h"

namespace halvex {

// Secret items in one JSON document, for machines without a Secret Service: protected by file permissions
// only (folder 0700, file 0600). A store that others can read, in a folder that others can write, or that is
// not a store document, is refused and left as it is. Every change is written to a temporary file beside the
// store, flushed and renamed over it, so a crash leaves the previous store or the new one, never a part of
// either.
class FileSecretStore : public SecretStore {
  public:
    explicit FileSecretStore(std::filesystem::path file);

    // $XDG_DATA_HOME/halvex-remote/keychain.json ($HOME/.local/share when XDG_DATA_HOME is not set).
    static std::filesystem::path defaultPath();

    int update(const Attributes& query, ByteView data) override;
    int add(const Attributes& query, ByteView data) override;
    Lookup copy(const Attributes& query) override;
    int remove(const Attributes& query) override;

  private:
    struct Item {
        Attributes attributes;
        Bytes data;
    };
    using Items = std::vector<Item>;

    int load(Items& items) const;
    int save(const Items& items) const;

    std::filesystem::path file_;
};

}  // namespace halvex
