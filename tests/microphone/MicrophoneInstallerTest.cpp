// The microphone installed from its real package for a user, as the window's "Instalar microfone remoto"
// does: unpacked under a throw-away home's prefix, its unit where that user's systemd reads units, and
// started by a real systemd user manager.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/base/Log.h"
#include "app/microphone/MicrophoneBridge.h"
#include "app/platform/linux/files/PlistDriverBundleInfo.h"
#include "app/platform/linux/microphone/UserMicrophoneInstaller.h"
#include "support/AudioSignals.h"
#include "support/UserSystemd.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path package = HALVEX_MICROPHONE_PACKAGE;

std::string text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A throw-away home with the prefix and unit folder ./run install would choose in it, and the log's lines.
class MicrophoneInstallerTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string made = "/tmp/halvex-installer.XXXXXX";
        ASSERT_TRUE(::mkdtemp(made.data()));
        root = made;
        // The user manager's user must reach the programs under it.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        home = root / "home";
        fs::create_directories(home);
        places = {home / ".local", home / ".local/share/systemd/user"};
        path = std::getenv("PATH");
        runtimeBefore = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        previous = Log::setSink([this](LogCategory, LogLevel, std::string_view line) {
            std::lock_guard lock(mutex);
            logged += std::string(line) + "\n";
        });
    }
    void TearDown() override {
        Log::setSink(previous);
        setenv("PATH", path.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtimeBefore.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::optional<std::string> run(asio::awaitable<std::optional<std::string>> step) {
        std::optional<std::optional<std::string>> answer;
        asio::co_spawn(io, std::move(step),
                       [&](std::exception_ptr error, std::optional<std::string> problem) {
                           EXPECT_FALSE(error);
                           answer = std::move(problem);
                       });
        EXPECT_TRUE(test::runUntil(
            io, [&] { return answer.has_value(); }, 60s));
        return answer.value_or("no answer");
    }
    std::string log() {
        std::lock_guard lock(mutex);
        return logged;
    }
    // Whether the unpacked microphone is in place: the program, a current driver bundle and a unit that
    // runs them from the prefix.
    void expectInPlace(const UserMicrophoneInstaller& installer) {
        struct stat program {};
        ASSERT_EQ(::stat((places.prefix / "bin/halvex-audio-host").c_str(), &program), 0);
        EXPECT_TRUE(program.st_mode & S_IXOTH);
        PlistDriverBundleInfo info;
        EXPECT_TRUE(MicrophoneBridge::componentIsCurrent(info, installer.bundle()));
        EXPECT_EQ(installer.bundle(), places.prefix / "lib/halvex-remote/HalvexRemoteMicrophone.driver");
        const auto unit = text(places.units / "halvex-audio-host.service");
        EXPECT_NE(unit.find("ExecStart=" + (places.prefix / "bin/halvex-audio-host").string() + " --bundle " +
                            installer.bundle().string()),
                  std::string::npos)
            << unit;
        for (const auto& entry : fs::directory_iterator(installer.bundle().parent_path())) {
            EXPECT_EQ(entry.path(), installer.bundle()) << "left behind";
        }
    }

    fs::path root;
    fs::path home;
    std::string path;
    std::string runtimeBefore;
    UserMicrophoneInstaller::Places places;
    asio::io_context io;
    Log::Sink previous;
    std::mutex mutex;
    std::string logged;
};

TEST_F(MicrophoneInstallerTest, GoesUnderTheUsersPrefixAndItsUserServiceRunsThroughAnUpgrade) {
    if (auto reason = test::UserSystemd::unavailable()) {
        GTEST_SKIP() << "no systemd user manager can run here: " << *reason;
    }
    const auto runtime = root / "runtime";
    test::UserSystemd systemd(home, runtime, root / "bin");
    ASSERT_TRUE(systemd.ready()) << systemd.systemctl("is-system-running");
    setenv("PATH", ((root / "bin").string() + ":" + path).c_str(), 1);
    UserMicrophoneInstaller installer(io.get_executor(), places);

    EXPECT_EQ(run(installer.install(package)), std::nullopt) << log();
    expectInPlace(installer);
    EXPECT_NE(systemd.systemctl("show --property=UnitPath").find(places.units.string()), std::string::npos);
    EXPECT_EQ(systemd.systemctl("is-enabled halvex-audio-host.service"), "enabled\n");
    EXPECT_TRUE(test::waitUntil(
        [&] { return systemd.systemctl("is-active halvex-audio-host.service") == "active\n"; }, 10s))
        << systemd.systemctl("status halvex-audio-host.service");
    const auto firstPid = systemd.systemctl("show --property=MainPID halvex-audio-host.service");

    // Installed again over the running audio host: its files are replaced, not written over, and it
    // restarts on the new ones.
    EXPECT_EQ(run(installer.install(package)), std::nullopt) << log();
    expectInPlace(installer);
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return systemd.systemctl("is-active halvex-audio-host.service") == "active\n" &&
                   systemd.systemctl("show --property=MainPID halvex-audio-host.service") != firstPid;
        },
        10s))
        << systemd.systemctl("status halvex-audio-host.service");
}

TEST_F(MicrophoneInstallerTest, WithoutAUserManagerTheFilesAreInPlaceAndSystemctlsAnswerIsTold) {
    const auto runtime = root / "no-manager";
    fs::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    UserMicrophoneInstaller installer(io.get_executor(), places);

    const auto problem = run(installer.install(package));
    ASSERT_TRUE(problem);
    EXPECT_NE(
        problem->find("O systemctl não iniciou o serviço de áudio do microfone remoto, instalado em " +
                      places.prefix.string() + " (“systemctl --user daemon-reload” terminou com o código"),
        std::string::npos)
        << *problem;
    // systemctl's own words follow the sentence, and are in the log.
    const auto own = problem->substr(problem->find("\n\n") + 2);
    EXPECT_FALSE(own.empty());
    EXPECT_NE(log().find("systemctl --user daemon-reload falhou (código"), std::string::npos) << log();
    EXPECT_NE(log().find(own), std::string::npos) << log();
    expectInPlace(installer);
}

TEST_F(MicrophoneInstallerTest, WhatIsNotTheMicrophonesPackageIsRefusedAndNothingIsWritten) {
    const auto notArchive = root / "texto.deb";
    std::ofstream(notArchive) << "not an archive";
    // A real package holding something else.
    fs::create_directories(root / "other/DEBIAN");
    std::ofstream(root / "other/DEBIAN/control")
        << "Package: other\nVersion: 1\nArchitecture: all\nMaintainer: x <x@x>\nDescription: other\n";
    const auto other = root / "outro.deb";
    ASSERT_EQ(test::commandOutput("dpkg-deb --build " + (root / "other").string() + " " + other.string() +
                                  " >/dev/null 2>&1; echo $?"),
              "0\n");
    const struct {
        fs::path package;
        std::string says;
    } cases[] = {
        {root / "ausente.deb", "O pacote “ausente.deb” não foi encontrado em " + root.string() + "."},
        {notArchive, "O pacote “texto.deb” não pôde ser aberto."},
        {other, "O pacote “outro.deb” não contém o microfone remoto."},
    };
    UserMicrophoneInstaller installer(io.get_executor(), places);
    for (const auto& c : cases) {
        const auto problem = run(installer.install(c.package));
        ASSERT_TRUE(problem) << c.package;
        EXPECT_TRUE(problem->starts_with(c.says)) << *problem;
        EXPECT_FALSE(fs::exists(places.prefix / "bin")) << c.package;
        EXPECT_FALSE(fs::exists(places.units)) << c.package;
        EXPECT_FALSE(fs::exists(installer.bundle())) << c.package;
    }
    // dpkg-deb's own words about the text file reach the log.
    EXPECT_NE(log().find("dpkg-deb -x " + notArchive.string() + " falhou"), std::string::npos) << log();
}

}  // namespace
}  // namespace halvex
