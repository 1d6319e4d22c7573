/*
 * Checks the identity side of the machine's environment against a keychain kept in a temporary
 * file. Loading an identity creates and stores it on first use, later loads return the same one,
 * and the certificate it installs on a TLS context must match the fingerprint used for pairing.
 */
#include "app/main/MachineEnvironment.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>

#include "app/account/HalvexKeychain.h"
#include "app/platform/linux/secrets/FileSecretStore.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeSettings.h"

namespace halvex {
namespace {

TEST(HostEnvironmentTest, IdentitiesComeFromTheKeychainAndPresentTheirCertificate) {
    char pattern[] = "/tmp/halvex-environment-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    boost::asio::io_context io;
    auto keychain =
        std::make_shared<HalvexKeychain>(std::make_shared<FileSecretStore>(folder / "keychain.json"));
    Executors executors{io.get_executor(), io.get_executor()};
    auto environment = makeMachineEnvironment(
        executors, FollowedDesktop::make(executors, keychain, std::make_shared<test::FakeClipboard>()),
        keychain, std::make_shared<test::FakeSettings>());

    auto identity = environment.loadIdentity(42);
    auto tls = Pairing::parameters().tls;
    identity.install(*tls);
    X509* certificate = SSL_CTX_get0_certificate(tls->native_handle());
    ASSERT_NE(certificate, nullptr);
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer, which is why it is released
    // with OPENSSL_free below. The fingerprint is the SHA-256 of exactly these DER bytes.
    int length = i2d_X509(certificate, &der);
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(der, static_cast<std::size_t>(length), digest.data());
    OPENSSL_free(der);
    EXPECT_EQ(digest, identity.pairing.fingerprint);

    // The same account gets its stored identity back, while account 7 gets one of its own.
    EXPECT_EQ(environment.loadIdentity(42).macID, identity.macID);
    EXPECT_NE(environment.loadIdentity(7).macID, identity.macID);
    // Loading the identity wrote this entry. The guest password was never stored, so reading it
    // gives nothing.
    EXPECT_TRUE(environment.readKeychain("mac-sharing-v1-42"));
    EXPECT_FALSE(environment.readKeychain("guest-default-password-42"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace halvex
