#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace halvex::test {

// A private session bus (without service activation) and a GNOME Keyring that owns the Secret Service name
// on it. libsecret keeps its bus for the life of the process, so one keyring is started per test process
// and stopped at its exit.
class PrivateKeyring {
  public:
    // Unlocked with a throw-away password, so its login collection is the default one.
    static PrivateKeyring& unlocked();
    // Started without a password: it has no login collection, and storing would wait for a prompt.
    static PrivateKeyring& withoutLoginKeyring();

    ~PrivateKeyring();

    // Why the keyring could not run, or empty when it runs.
    std::string unavailable;

  private:
    explicit PrivateKeyring(bool unlock);
    bool ownsSecretServiceName() const;

    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> keyring_;
};

}  // namespace halvex::test
