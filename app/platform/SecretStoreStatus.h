#pragma once

namespace halvex {

// Statuses of the secret stores. The first three keep the keychain's own meanings; the Linux stores'
// failures carry negative numbers of their own, outside the ranges the keychain uses.
struct SecretStoreStatus {
    static constexpr int success = 0;
    static constexpr int itemNotFound = -25300;
    static constexpr int duplicateItem = -25299;

    // A Secret Service call failed (no answer, refused, locked collection that stayed locked).
    static constexpr int secretServiceFailed = -29101;
    // The store file or its folder could not be read, created or written.
    static constexpr int fileStoreUnavailable = -29111;
    // The store file can be read or written by other users; it is not used until its mode is fixed.
    static constexpr int fileStoreExposed = -29112;
    // The store file is not a store document; it is left as it is and nothing is written over it.
    static constexpr int fileStoreDamaged = -29113;
    // The store's folder can be written by other users, who could swap the store; it is not used until its
    // mode is fixed.
    static constexpr int fileStoreFolderExposed = -29114;
};

}  // namespace halvex
