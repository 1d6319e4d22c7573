#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/Log.h"
#include "app/platform/SystemSecretStore.h"
#include "app/platform/linux/secrets/SecretServiceStore.h"
#include "support/PrivateKeyring.h"

namespace halvex {
namespace {

// A keyring with no unlocked default collection would wait for a prompt at the first write; the host
// must not pick it, or an unattended session never finishes signing in.
TEST(KeychainLockedTest, AKeyringWithoutAnUnlockedCollectionIsPassedOver) {
    auto& keyring = test::PrivateKeyring::withoutLoginKeyring();
    if (!keyring.unavailable.empty()) {
        GTEST_SKIP() << "No Secret Service to test against: " << keyring.unavailable;
    }
    EXPECT_FALSE(SecretServiceStore::available());
    std::vector<std::string> lines;
    auto previous =
        Log::setSink([&](LogCategory, LogLevel, std::string_view line) { lines.emplace_back(line); });
    auto store = systemSecretStore();
    Log::setSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Nenhum Secret Service desbloqueado respondeu na sessão"));
}

}  // namespace
}  // namespace halvex
