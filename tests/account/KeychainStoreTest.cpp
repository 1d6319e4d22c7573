/*
 * Checks that HalvexKeychain behaves the same over the file store and the Secret Service, then
 * tests the file store's own promises. The parameterised tests write and read through the keychain
 * and skip the Secret Service run when no private keyring can be used. The file tests work in a
 * temporary folder and look at the file itself for its layout, permissions and refusal of damaged
 * content. Some of them change process-wide state, such as environment variables, the umask or the
 * log sink, and put it back before they end.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/account/HalvexKeychain.h"
#include "app/base/Base64.h"
#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/platform/SecretStoreStatus.h"
#include "app/platform/SystemSecretStore.h"
#include "app/platform/linux/secrets/FileSecretStore.h"
#include "app/platform/linux/secrets/SecretServiceStore.h"
#include "support/ChildProcess.h"
#include "support/PrivateKeyring.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp writes the chosen name over the X characters, so it needs a writable string that holds
// the whole path. An empty path is returned when the folder can't be made.
fs::path temporaryFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A file that can't be opened reads as an empty string, so a comparison with earlier contents also
// fails if the file has vanished.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

enum class Store { file, secretService };

class KeychainStoreTest : public ::testing::TestWithParam<Store> {
  protected:
    // A skip here keeps the test body from running, but TearDown still runs, with the folder left
    // empty.
    void SetUp() override {
        if (GetParam() == Store::secretService) {
            auto& keyring = test::PrivateKeyring::unlocked();
            if (!keyring.unavailable.empty()) {
                GTEST_SKIP() << "No Secret Service to test against: " << keyring.unavailable;
            }
            store = std::make_shared<SecretServiceStore>();
        } else {
            folder = temporaryFolder("halvex-keychain");
            store = std::make_shared<FileSecretStore>(folder / "halvex-remote" / "keychain.json");
        }
        // Each test its own service, so items of earlier tests in the same keyring stay apart.
        keychain = std::make_unique<HalvexKeychain>(store, service);
    }
    void TearDown() override {
        if (!folder.empty()) {
            fs::remove_all(folder);
        }
    }

    // Goes round the keychain and asks the store for the raw bytes, so a test can see the stored
    // form and not just a value that survives the round trip.
    std::optional<std::string> storedText(std::string_view key) {
        auto found = store->copy({{"service", service}, {"account", std::string(key)}});
        if (!found.data) {
            return std::nullopt;
        }
        return std::string(asText(*found.data));
    }

    // For a parameterised test the name includes the suffix, as in
    // "StringsAreStoredAsJsonStringLiterals/file", so the two stores get different services too.
    std::string service = "com.halvexremote.test." +
                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path folder;
    std::shared_ptr<SecretStore> store;
    std::unique_ptr<HalvexKeychain> keychain;
};

TEST_P(KeychainStoreTest, MissingItemsReadAbsentAndRemoveQuietly) {
    EXPECT_EQ(keychain->read("never-written"), std::nullopt);
    EXPECT_NO_THROW(keychain->remove("never-written"));
    keychain->write(boost::json::object{{"access", "a"}, {"expiration", 1.25}}, "halvex-account-v1");
    keychain->remove("halvex-account-v1");
    EXPECT_EQ(keychain->read("halvex-account-v1"), std::nullopt);
    EXPECT_NO_THROW(keychain->remove("halvex-account-v1"));
}

TEST_P(KeychainStoreTest, OverwriteKeepsTheLastValueAndKeysStayApart) {
    boost::json::value first = boost::json::object{{"access", "a"}, {"refresh", "r"}, {"expiration", 1.25}};
    boost::json::value last = boost::json::object{{"access", "b"}, {"refresh", "s"}, {"expiration", 2.5}};
    keychain->write(first, "halvex-account-v1");
    // The value comes first and the key second. With two strings, swapped arguments would still
    // compile.
    keychain->write("other", "guest-default-password-42");
    keychain->write(last, "halvex-account-v1");
    EXPECT_EQ(keychain->read("halvex-account-v1"), last);
    EXPECT_EQ(keychain->read("guest-default-password-42"), boost::json::value("other"));
}

TEST_P(KeychainStoreTest, StringsAreStoredAsJsonStringLiterals) {
    for (std::string text : {"abc", "", "senha çãé 🔑", "with \"quotes\""}) {
        keychain->write(boost::json::value(text), "guest-default-password-42");
        EXPECT_EQ(keychain->read("guest-default-password-42"), boost::json::value(text)) << text;
    }
    keychain->write(boost::json::value(""), "guest-default-password-7");
    EXPECT_EQ(storedText("guest-default-password-7"), "\"\"");
    keychain->write(boost::json::value("ação"), "guest-default-password-7");
    EXPECT_EQ(storedText("guest-default-password-7"), "\"ação\"");
}

// The names become part of the test names, where GoogleTest accepts just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stores, KeychainStoreTest, ::testing::Values(Store::file, Store::secretService),
                         [](const auto& info) {
                             return info.param == Store::file ? "file" : "secretService";
                         });

class FileSecretStoreTest : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(folder); }

    // The order of these members matters: each one is initialised from the one above it.
    fs::path folder = temporaryFolder("halvex-file-store");
    fs::path file = folder / "halvex-remote" / "keychain.json";
    std::shared_ptr<FileSecretStore> store = std::make_shared<FileSecretStore>(file);
    HalvexKeychain keychain{store};
};

// Runs before any test here reaches the private keyring, which libsecret would then keep for the process.
TEST_F(FileSecretStoreTest, WithoutSecretServiceTheFileStoreIsUsedAndSaysSo) {
    // Copied into strings because setenv may invalidate what getenv returned. An empty value is
    // treated like an unset one and is unset again afterwards.
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    std::vector<std::string> lines;
    auto previous =
        Log::setSink([&](LogCategory, LogLevel, std::string_view line) { lines.emplace_back(line); });
    // The bus address now names a socket that doesn't exist and the data home is the test folder,
    // so the default path is the fixture's file. Both must be set before the store is chosen.
    HalvexKeychain fallback(systemSecretStore());
    fallback.write("abc", "k");
    // The sink refers to the local lines, so it must be replaced before the test returns.
    Log::setSink(previous);
    bus.empty() ? ::unsetenv("DBUS_SESSION_BUS_ADDRESS")
                : ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    data.empty() ? ::unsetenv("XDG_DATA_HOME") : ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The stored data is the Base64 of the JSON literal with its quotes: the five bytes of "abc"
    // in quotes become ImFiYyI=.
    EXPECT_EQ(contents(file),
              R"({"items":[{"attributes":{"account":"k","service":"com.halvexremote.mac"},"data":")" +
                  Base64::encode(asBytes("\"abc\"")) + R"("}]})");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("protegidas apenas pelas permissões do arquivo"), std::string::npos) << lines[0];
}

TEST_F(FileSecretStoreTest, OnlyTheOwnerCanReachTheStore) {
    // With no mask, the modes below come from the store itself. A strict mask such as 077 would
    // hide a store that asks for too much. The mask belongs to the whole process, so it is put
    // back at once.
    auto previous = ::umask(0);
    keychain.write("abc", "k");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    // 07777 drops the file type but keeps the set-id and sticky bits, so these must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(FileSecretStoreTest, StoreOthersCanReachIsRefusedAndKept) {
    struct Exposure {
        fs::path path;
        fs::perms added;
        std::string status;
    };
    // An exposed file and an exposed folder have different status codes. Write access to the
    // folder matters even when the file is private, because it allows the file to be replaced.
    for (const auto& exposure : std::vector<Exposure>{
             {file, fs::perms::group_read | fs::perms::others_read, "-29112"},
             {file.parent_path(), fs::perms::group_write, "-29114"},
             {file.parent_path(), fs::perms::others_write | fs::perms::others_exec, "-29114"},
         }) {
        fs::remove_all(file.parent_path());
        keychain.write("abc", "k");
        fs::permissions(exposure.path, exposure.added, fs::perm_options::add);
        auto before = contents(file);
        // Both directions must be refused: a read must not use the exposed store and a write must
        // not change it.
        for (const auto& operation : std::vector<std::function<void()>>{
                 [&] { keychain.read("k"); }, [&] { keychain.write("new", "k"); }}) {
            try {
                operation();
                ADD_FAILURE() << "the exposed store was used: " << exposure.path;
            } catch (const RemoteError& error) {
                EXPECT_EQ(error.what(),
                          "Não foi possível acessar as Chaves do sistema (" + exposure.status + ").");
            }
        }
        EXPECT_EQ(contents(file), before);
        // Taking the added permissions away makes the store usable again, with the old value: the
        // refusal isn't remembered.
        fs::permissions(exposure.path, exposure.added, fs::perm_options::remove);
        EXPECT_EQ(keychain.read("k"), boost::json::value("abc")) << exposure.path;
    }
}

// Covers text that isn't JSON, items of the wrong type, data that isn't Base64 and an empty file.
// An existing empty file is damage, unlike a missing one, which reads as having no items.
TEST_F(FileSecretStoreTest, DamagedStoreIsRefusedAndKept) {
    for (std::string damage :
         {"not json", "{\"items\":3}", "{\"items\":[{\"attributes\":{},\"data\":\"@@\"}]}", ""}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damage;
        // Owner-only permissions make sure that the refusal comes from the content and not from
        // exposure. The temporary stream has already been closed and flushed by then.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(store->copy({{"account", "k"}}).status, SecretStoreStatus::fileStoreDamaged) << damage;
        // Adding must fail as well, or the unreadable items would be overwritten with a new store.
        EXPECT_EQ(store->add({{"account", "k"}}, asBytes("1")), SecretStoreStatus::fileStoreDamaged)
            << damage;
        EXPECT_EQ(contents(file), damage);
    }
}

TEST_F(FileSecretStoreTest, InterruptedWriteLeavesThePreviousStore) {
    keychain.write("previous", "k");
    auto before = contents(file);
    // The child may write no file larger than the present store: its write stops halfway, as a crash or a
    // full disk would stop it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that the store can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The 4096 characters can't fit under a limit equal to the present size. The result
        // travels in the exit code, 0 for the expected status, and _exit skips the fixture's
        // cleanup, which would otherwise delete the parent's folder.
        int status = store->update({{"service", "com.halvexremote.mac"}, {"account", "k"}},
                                   asBytes("\"" + std::string(4096, 'x') + "\""));
        ::_exit(status == SecretStoreStatus::fileStoreUnavailable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(keychain.read("k"), boost::json::value("previous"));
    // A count of 1 means that just the store is left, with no partial file from the stopped write.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(FileSecretStoreTest, DefaultPathFollowsTheDataHome) {
    auto* data = std::getenv("XDG_DATA_HOME");
    // The optional keeps an unset variable apart from an empty one, and the copy stays valid after
    // setenv.
    std::optional<std::string> saved = data ? std::optional<std::string>(data) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(FileSecretStore::defaultPath(), fs::path("/srv/data/halvex-remote/keychain.json"));
    ::unsetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME the path starts at HOME, which must be set for this test to build its
    // expected value.
    EXPECT_EQ(FileSecretStore::defaultPath(),
              fs::path(std::getenv("HOME")) / ".local/share/halvex-remote/keychain.json");
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    }
}

}  // namespace
}  // namespace halvex
