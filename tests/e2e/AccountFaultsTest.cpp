// The signed-in host when the service refuses its tokens or its disk is full as a token is renewed.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include "E2eSystem.h"
#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Breaks one thing at a time around a signed-in host: its access token is revoked, the service
// restarts without its database, or the disk under its store fills up. Each test reads the grant
// from the host's store file and judges the outcome by how it changed, together with what the host
// printed and, where the account should survive, whether a viewer session still succeeds. This
// message is the host's request to sign in again, expected in its output, its status and its log.
const std::string loginRequired = "Entre novamente com sua conta Halvex OS.";

struct StoredGrant {
    std::string access;
    std::string refresh;
};

// The account's grant in the host's file store; empty when there is none.
StoredGrant storedGrant(const E2eSystem& system) {
    auto text = fileText(system.root / "home/.local/share/halvex-remote/keychain.json");
    // Empty text isn't a JSON document, so it counts as no grant before the parser sees it.
    if (text.empty()) {
        return {};
    }
    auto store = json::parse(text);
    for (const auto& item : store.at("items").as_array()) {
        if (item.at("attributes").at("account") == "halvex-account-v1") {
            // The grant is a JSON document in Base64 inside the store's own JSON, so it is decoded
            // and then parsed a second time.
            auto data = Base64::decode(std::string(item.at("data").as_string()));
            auto grant = json::parse(asText(*data));
            return {std::string(grant.at("access").as_string()),
                    std::string(grant.at("refresh").as_string())};
        }
    }
    return {};
}

// Returns curl's exit status: with -f an HTTP error gives a nonzero one, so 0 means the service
// accepted the request. It is -1 when curl gave no status within 10 s.
int revoke(const E2eSystem& system, const std::string& token) {
    auto body = R"({"client_id":")" + system.service.url() +
                R"(/halvex-remote/oauth/client.json","token":")" + token + "\"}";
    ChildProcess curl({"curl", "-sf", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/json",
                       "-d", body, system.service.url() + "/oauth/revoke"});
    return curl.wait(10s).value_or(-1);
}

TEST(AccountFaultsTest, ARevokedAccessTokenIsRenewedAndTheSessionGoesThrough) {
    E2eSystem system;
    system.startScene(system.root / "typed.txt");
    auto before = storedGrant(system);
    ASSERT_FALSE(before.access.empty());
    // Only the access token is revoked; the refresh token stays valid and is what the host renews
    // with.
    ASSERT_EQ(revoke(system, before.access), 0);
    // The service ends the presence that the revoked token opened; the host's next one is refused, and it
    // renews its token and comes back.
    EXPECT_TRUE(waitUntil([&] { return storedGrant(system).access != before.access; }, 30s))
        << fileText(system.root / "host.log");
    auto run = system.viewer({"--frames", "2"});
    EXPECT_EQ(run.status, 0) << run.output << fileText(system.root / "host.log");
    EXPECT_TRUE(system.hostPrinted("status: Disponível pela internet"));
}

TEST(AccountFaultsTest, AServiceThatLostItsDatabaseSignsTheHostOutWithTheReason) {
    E2eSystem system;
    system.restartService(true);
    EXPECT_TRUE(system.hostPrinted("problem: " + loginRequired, 40s)) << fileText(system.root / "host.log");
    auto status = system.host({"--status"});
    EXPECT_EQ(status.output, "status: Erro\nproblem: " + loginRequired + "\n");
    auto log = fileText(system.root / "home/.local/state/halvex-remote/halvex-remote.log");
    EXPECT_NE(log.find("a conta saiu: " + loginRequired), std::string::npos) << log;
    // Signing out must also clear the stored grant, not just report the problem.
    EXPECT_TRUE(storedGrant(system).refresh.empty());
}

// A tmpfs of its own, detached at the end whatever still uses it.
class SmallDisk {
  public:
    // A refused mount doesn't throw; its reason is kept in error_, and callers must check error()
    // before relying on the size limit.
    explicit SmallDisk(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
            error_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        // Unmounts only what the constructor mounted.
        if (error_.empty()) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& error() const { return error_; }
    // Writes until the disk is full.
    void fill() {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        std::string block(4096, 'x');
        // The stream turns false at the first write that fails. The disk holds 256 KiB, at most 64
        // blocks of 4096 bytes, so the loop is short.
        while (filler.write(block.data(), block.size())) {
        }
    }
    // The space returns at once, because fill() closed the file when it returned.
    void free() { fs::remove(folder_ / "filler"); }

  private:
    fs::path folder_;
    std::string error_;
};

TEST(AccountFaultsTest, AFullDiskAtARenewalKeepsTheAccountAndSavesItOnceThereIsRoom) {
    auto probe = fs::temp_directory_path() / ("halvex-tmpfs-probe-" + std::to_string(::getpid()));
    // The temporary disk is destroyed at the end of this initializer, once its error has been
    // copied, so the probe folder is already unmounted when it is removed on either path.
    if (auto refused = SmallDisk(probe).error(); !refused.empty()) {
        fs::remove(probe);
        GTEST_SKIP() << "this environment refuses to mount a tmpfs: " << refused;
    }
    fs::remove(probe);
    // Declared before the system so that it outlives it: the host is gone before its disk is
    // detached.
    std::unique_ptr<SmallDisk> disk;
    // Every access token lives 20 s, so each use of one renews it.
    E2eSystem system(false, {}, 1280, 800, {}, {"--token-lifetime", "20"}, [&](const fs::path& root) {
        // The host's store file lies under this folder, so filling the disk hits exactly the place
        // where a renewed grant is saved.
        disk = std::make_unique<SmallDisk>(root / "home/.local/share");
    });
    ASSERT_TRUE(disk->error().empty()) << disk->error();
    system.startScene(system.root / "typed.txt");
    auto before = storedGrant(system);
    ASSERT_FALSE(before.refresh.empty());

    disk->fill();
    auto full = system.viewer({"--frames", "2"});
    // The session must work although the renewed grant can't be written.
    EXPECT_EQ(full.status, 0) << full.output << fileText(system.root / "host.log");
    EXPECT_TRUE(
        system.hostPrinted("account: Não foi possível acessar as Chaves do sistema (-29111). O login "
                           "renovado não foi salvo; o app continua conectado e tenta salvar de novo."));
    auto kept = storedGrant(system);
    // The old refresh token must still be readable: a save that truncated the file before failing
    // would leave nothing here.
    EXPECT_EQ(kept.refresh, before.refresh) << "the stored grant was not kept whole";

    disk->free();
    auto freed = system.viewer({"--frames", "2"});
    EXPECT_EQ(freed.status, 0) << freed.output;
    // A renewal changes the refresh token too, so a different one in the store shows that the save
    // went through.
    EXPECT_NE(storedGrant(system).refresh, before.refresh) << "the renewed grant was not saved";

    // Without a browser sign-in, only the saved grant can make it available again.
    system.signInOnStart = false;
    // Ending the process drops the grant it held in memory, so the new one has only what is on the
    // disk. The flag above must be set before this call.
    system.restartHost(SIGTERM);
    EXPECT_TRUE(system.hostPrinted("account: demo@halvex.test"));
}

}  // namespace
}  // namespace halvex::test
