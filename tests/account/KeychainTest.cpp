#include "app/account/HalvexKeychain.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/base/Json.h"
#include "app/base/ReferenceDate.h"
#include "app/base/RemoteError.h"
#include "app/platform/SecretStoreStatus.h"
#include "fakes/FakeSecretStore.h"

namespace halvex {
namespace {

using Attributes = SecretStore::Attributes;

TEST(KeychainTest, ItemsLiveUnderTheApplicationIdentifier) {
    auto store = std::make_shared<test::FakeSecretStore>();
    HalvexKeychain named(store);
    HalvexKeychain unnamed(store, std::nullopt);
    named.write("named", "guest-default-password-42");
    unnamed.write("unnamed", "guest-default-password-42");
    EXPECT_EQ(store->items.at(
                  Attributes{{"service", "com.halvexremote.mac"}, {"account", "guest-default-password-42"}}),
              Bytes(asBytes("\"named\"").begin(), asBytes("\"named\"").end()));
    EXPECT_TRUE(store->items.contains(
        Attributes{{"service", "com.halvexremote"}, {"account", "guest-default-password-42"}}));
    EXPECT_EQ(named.read("guest-default-password-42"), boost::json::value("named"));
    EXPECT_EQ(unnamed.read("guest-default-password-42"), boost::json::value("unnamed"));
}

TEST(KeychainTest, ItemCreatedByAnotherWriterIsReplaced) {
    auto store = std::make_shared<test::FakeSecretStore>();
    HalvexKeychain keychain(store);
    store->racingWriter = Bytes{'1'};
    keychain.write(2, "k");
    EXPECT_EQ(keychain.read("k"), boost::json::value(2));
}

TEST(KeychainTest, StoreFailuresCarryTheirStatus) {
    auto store = std::make_shared<test::FakeSecretStore>();
    HalvexKeychain keychain(store);
    store->failure = SecretStoreStatus::fileStoreExposed;
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { keychain.write("x", "k"); }, [&] { keychain.read("k"); }, [&] { keychain.remove("k"); }}) {
        try {
            operation();
            ADD_FAILURE() << "no failure";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error.kind(), RemoteError::Kind::unavailable);
            EXPECT_STREQ(error.what(), "Não foi possível acessar as Chaves do sistema (-29112).");
        }
    }
}

TEST(KeychainTest, ForeignDataFailsTheDecoderAndStaysInPlace) {
    auto store = std::make_shared<test::FakeSecretStore>();
    HalvexKeychain keychain(store);
    Attributes query{{"service", "com.halvexremote.mac"}, {"account", "k"}};
    store->items[query] = Bytes{'{', 'x'};
    EXPECT_THROW(keychain.read("k"), JsonError);
    EXPECT_EQ(store->items.at(query), (Bytes{'{', 'x'}));
}

TEST(KeychainTest, DatesSurviveToTheMicrosecond) {
    auto store = std::make_shared<test::FakeSecretStore>();
    HalvexKeychain keychain(store);
    using namespace std::chrono;
    auto expiration = time_point_cast<microseconds>(system_clock::now()) + microseconds(1);
    keychain.write(boost::json::object{{"expiration", ReferenceDate::seconds(expiration)}},
                   "halvex-account-v1");
    auto read = keychain.read("halvex-account-v1");
    ASSERT_TRUE(read);
    EXPECT_EQ(ReferenceDate::date(json::requiredDouble(read->as_object(), "expiration")), expiration);
    EXPECT_EQ(ReferenceDate::seconds(sys_days{year{2001} / 1 / 1} + milliseconds(1500)), 1.5);
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 1e300}) {
        EXPECT_THROW(ReferenceDate::date(bad), JsonError);
    }
}

}  // namespace
}  // namespace halvex
