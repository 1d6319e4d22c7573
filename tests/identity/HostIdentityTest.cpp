#include "app/identity/HostIdentity.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "app/account/HalvexKeychain.h"
#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "app/base/RemoteError.h"
#include "fakes/FakeSecretStore.h"

namespace halvex {
namespace {

using namespace std::chrono;
namespace asio = boost::asio;
namespace ssl = asio::ssl;

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return output;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// The element at `offset`: where its content starts and how long it is.
std::pair<std::size_t, std::size_t> element(const Bytes& der, std::size_t offset) {
    std::size_t length = der.at(offset + 1);
    std::size_t header = 2;
    if (length & 0x80) {
        std::size_t octets = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) {
            length = length << 8 | der.at(offset + 2 + i);
        }
        header += octets;
    }
    return {offset + header, length};
}

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

class HostIdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("halvex-identity-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string saveCertificate(const Bytes& der, const std::string& name = "certificate.der") {
        auto path = (folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        return path;
    }

    HostIdentity loadAt(system_clock::time_point now, std::int64_t account = 42) {
        return HostIdentity::load(keychain, account, [now] { return now; });
    }

    std::shared_ptr<test::FakeSecretStore> store = std::make_shared<test::FakeSecretStore>();
    HalvexKeychain keychain{store};
    std::filesystem::path folder;
};

TEST_F(HostIdentityTest, CertificateIsWhatOpensslExpects) {
    auto identity = loadAt(utc(2031, 3, 4, 5, 6, 7));
    auto path = saveCertificate(identity.saved.certificate);
    auto text = run("openssl x509 -inform DER -noout -text -in " + path);
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: CN = Halvex Remote"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = Halvex Remote"), std::string::npos) << text;
    EXPECT_NE(text.find("Public-Key: (256 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("NIST CURVE: P-256"), std::string::npos) << text;
    EXPECT_EQ(count(text, "Signature Algorithm: ecdsa-with-SHA256"), 2u) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("X509v3 Key Usage: critical\\s+Digital Signature\\n")))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("X509v3 Extended Key Usage: \\s+TLS Web Server Authentication\\n")))
        << text;
    // "X509v3 extensions:" and the two extensions, nothing else.
    EXPECT_EQ(count(text, "X509v3 "), 3u) << text;
    EXPECT_NE(text.find("Not Before: Mar  4 04:06:07 2031 GMT"), std::string::npos) << text;
    EXPECT_NE(text.find("Not After : Mar  1 05:06:07 2041 GMT"), std::string::npos) << text;

    // The signature over the tbsCertificate verifies with the certificate's own public key.
    const auto& der = identity.saved.certificate;
    auto [outerStart, outerLength] = element(der, 0);
    auto [tbsStart, tbsLength] = element(der, outerStart);
    Bytes tbs(der.begin() + static_cast<std::ptrdiff_t>(outerStart),
              der.begin() + static_cast<std::ptrdiff_t>(tbsStart + tbsLength));
    auto [algorithmStart, algorithmLength] = element(der, tbsStart + tbsLength);
    auto [signatureStart, signatureLength] = element(der, algorithmStart + algorithmLength);
    ASSERT_EQ(signatureStart + signatureLength, der.size());
    ASSERT_EQ(der[signatureStart], 0x00);
    saveCertificate(tbs, "tbs.der");
    saveCertificate(Bytes(der.begin() + static_cast<std::ptrdiff_t>(signatureStart + 1), der.end()),
                    "sig.der");
    run("openssl x509 -inform DER -noout -pubkey -in " + path + " -out " + (folder / "pub.pem").string());
    auto verified = run("openssl dgst -sha256 -verify " + (folder / "pub.pem").string() + " -signature " +
                        (folder / "sig.der").string() + " " + (folder / "tbs.der").string());
    EXPECT_EQ(verified, "Verified OK\n");
}

TEST_F(HostIdentityTest, DatesSwitchEncodingAcross2050AndSerialsDiffer) {
    auto first = loadAt(utc(2041, 6, 1, 12, 0, 0), 1);
    auto second = loadAt(utc(2041, 6, 1, 12, 0, 0), 2);
    auto parsed = run("openssl asn1parse -inform DER -in " + saveCertificate(first.saved.certificate));
    EXPECT_TRUE(std::regex_search(parsed, std::regex(" UTCTIME +:410601110000Z\n"))) << parsed;
    EXPECT_TRUE(std::regex_search(parsed, std::regex(" GENERALIZEDTIME +:20510530120000Z\n"))) << parsed;

    auto firstSerial =
        run("openssl x509 -inform DER -noout -serial -in " + saveCertificate(first.saved.certificate));
    auto secondSerial = run("openssl x509 -inform DER -noout -serial -in " +
                            saveCertificate(second.saved.certificate, "2.der"));
    ASSERT_TRUE(std::regex_match(firstSerial, std::regex("serial=01[0-9A-F]{32}\\n"))) << firstSerial;
    ASSERT_TRUE(std::regex_match(secondSerial, std::regex("serial=01[0-9A-F]{32}\\n"))) << secondSerial;
    EXPECT_NE(firstSerial, secondSerial);
}

TEST_F(HostIdentityTest, StoredRecordCarriesKeyCertificateAndPairing) {
    auto identity = HostIdentity::load(keychain, 42);
    const auto& saved = identity.saved;
    ASSERT_EQ(saved.privateKey.size(), 97u);
    EXPECT_EQ(saved.privateKey[0], 0x04);
    Bytes fingerprint(SHA256_DIGEST_LENGTH);
    SHA256(saved.certificate.data(), saved.certificate.size(), fingerprint.data());
    EXPECT_EQ(identity.pairing.fingerprint, fingerprint);
    EXPECT_EQ(Pairing::fromCode(saved.code), identity.pairing);
    EXPECT_EQ(identity.pairing.secret.size(), 32u);

    auto stored = keychain.read("mac-sharing-v1-42");
    ASSERT_TRUE(stored);
    const auto& object = stored->as_object();
    EXPECT_EQ(json::requiredString(object, "id"), uuidText(identity.macID()));
    EXPECT_EQ(json::requiredString(object, "code"), saved.code);
    EXPECT_EQ(Base64::decode(json::requiredString(object, "privateKey")), saved.privateKey);
    EXPECT_EQ(Base64::decode(json::requiredString(object, "certificate")), saved.certificate);
}

TEST_F(HostIdentityTest, SecondLoadRebuildsTheSameIdentityAndWritesNothing) {
    auto first = HostIdentity::load(keychain, 42);
    EXPECT_EQ(store->writes, 1);
    auto second = HostIdentity::load(keychain, 42);
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(second.saved, first.saved);
    EXPECT_EQ(second.pairing, first.pairing);
    EXPECT_EQ(second.macID(), first.macID());

    auto other = HostIdentity::load(keychain, 7);
    EXPECT_EQ(store->items.size(), 2u);
    EXPECT_NE(other.pairing.fingerprint, first.pairing.fingerprint);
    EXPECT_NE(other.macID(), first.macID());
    EXPECT_NE(other.saved.privateKey, first.saved.privateKey);
}

TEST_F(HostIdentityTest, FailedWriteFailsTheLoad) {
    store->failure = -25308;
    try {
        HostIdentity::load(keychain, 42);
        ADD_FAILURE() << "load succeeded";
    } catch (const RemoteError& error) {
        EXPECT_STREQ(error.what(), "Não foi possível acessar as Chaves do sistema (-25308).");
    }
}

TEST_F(HostIdentityTest, UnusableRecordFailsEveryLoadAndStaysInPlace) {
    auto good = HostIdentity::load(keychain, 42).saved;
    auto otherKey = HostIdentity::load(keychain, 43).saved.privateKey;
    auto truncated = good.certificate;
    truncated.pop_back();
    auto trailing = good.certificate;
    trailing.push_back(0x00);
    auto offCurve = good.privateKey;
    offCurve[40] ^= 0x01;
    std::string identityText = "Não foi possível carregar a identidade deste Mac.";
    struct Case {
        std::string name;
        std::function<void(boost::json::object&)> alter;
        std::string error;
    };
    std::vector<Case> cases{
        {"wrong key length", [](auto& o) { o["privateKey"] = Base64::encode(Bytes(96, 1)); }, identityText},
        {"point off the scalar", [&](auto& o) { o["privateKey"] = Base64::encode(offCurve); }, identityText},
        {"key of another certificate", [&](auto& o) { o["privateKey"] = Base64::encode(otherKey); },
         identityText},
        {"truncated certificate", [&](auto& o) { o["certificate"] = Base64::encode(truncated); },
         identityText},
        {"trailing bytes", [&](auto& o) { o["certificate"] = Base64::encode(trailing); }, identityText},
        {"altered code", [](auto& o) { o["code"] = "not a pairing code"; },
         RemoteError::invalidPairing().what()},
        {"missing code", [](auto& o) { o.erase("code"); }, "No value associated with key \"code\"."},
        {"id not a UUID", [](auto& o) { o["id"] = "42"; }, "Expected a UUID for key \"id\"."},
        {"certificate not Base64", [](auto& o) { o["certificate"] = "***"; },
         "Expected Base64 data for key \"certificate\"."},
    };
    for (const auto& c : cases) {
        auto record = good.toJson().as_object();
        c.alter(record);
        keychain.write(record, "mac-sharing-v1-42");
        auto writes = store->writes;
        auto before = keychain.read("mac-sharing-v1-42");
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                HostIdentity::load(keychain, 42);
                ADD_FAILURE() << c.name << ": load succeeded";
            } catch (const std::exception& error) {
                EXPECT_EQ(error.what(), c.error) << c.name;
            }
        }
        EXPECT_EQ(store->writes, writes) << c.name;
        EXPECT_EQ(keychain.read("mac-sharing-v1-42"), before) << c.name;
    }
}

TEST_F(HostIdentityTest, ListenerPresentsTheIdentityToAPinningClient) {
    auto saved = HostIdentity::load(keychain, 42).saved;
    auto identity = HostIdentity::load(keychain, 42);
    auto server = Pairing::parameters().tls;
    identity.identity.install(*server);
    auto pinned = Pairing::fromCode(saved.code).fingerprint;

    auto handshake = [&](Bytes expected) {
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        auto accepted = std::async(std::launch::async, [&] {
            ssl::stream<asio::ip::tcp::socket> stream(acceptor.accept(), *server);
            boost::system::error_code error;
            stream.handshake(ssl::stream_base::server, error);
            return error;
        });
        ssl::context client(ssl::context::tls_client);
        client.set_verify_mode(ssl::verify_peer);
        // Trust is the pinned fingerprint alone: the certificate is self-signed.
        client.set_verify_callback([expected](bool, ssl::verify_context& context) {
            auto* certificate = X509_STORE_CTX_get_current_cert(context.native_handle());
            Bytes digest(SHA256_DIGEST_LENGTH);
            unsigned int length = 0;
            return X509_STORE_CTX_get_error_depth(context.native_handle()) == 0 &&
                   X509_digest(certificate, EVP_sha256(), digest.data(), &length) == 1 && digest == expected;
        });
        ssl::stream<asio::ip::tcp::socket> stream(io, client);
        stream.next_layer().connect(acceptor.local_endpoint());
        boost::system::error_code error;
        stream.handshake(ssl::stream_base::client, error);
        std::string version = error ? "" : SSL_get_version(stream.native_handle());
        stream.next_layer().close();
        accepted.wait();
        return std::pair(error, version);
    };

    auto [error, version] = handshake(pinned);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(version, "TLSv1.3");
    auto wrong = pinned;
    wrong[0] ^= 0xFF;
    EXPECT_TRUE(handshake(wrong).first);
}

}  // namespace
}  // namespace halvex
