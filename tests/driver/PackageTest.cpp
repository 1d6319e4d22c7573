// "Halvex Remote Microphone.deb" as built, installed into and removed from a throwaway root with dpkg.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/AudioSignals.h"
#include "support/PulseServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::commandOutput;
using test::PulseServer;
using test::waitUntil;

// Checks the built package from four sides: its control fields, the files dpkg lays down, the
// installed host run with the installed driver, and lintian's report. Each test gets a fixture
// with its own empty dpkg root, so an install in one test can't be seen by another. The install
// test goes through the whole life of the package in order: install, inspect, run, purge. The
// package path is kept in single quotes because it is pasted into command lines.
const std::string package = "'" HALVEX_PACKAGE "'";
// Both paths have no leading slash, since joining an absolute path to `root` would drop `root` and
// point at the real system.
constexpr const char* unit = "usr/lib/systemd/user/halvex-audio-host.service";
constexpr const char* bundle = "usr/lib/halvex-remote/HalvexRemoteMicrophone.driver";

std::string field(const std::string& name) {
    return commandOutput("dpkg-deb -f " + package + " " + name);
}

class PackageTest : public testing::Test {
  protected:
    PackageTest() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/halvex-package-XXXXXX";
        root = mkdtemp(pattern);
        for (const auto* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
            fs::create_directories(root / folder);
        }
        // The unnamed stream creates an empty status file: a dpkg database in which no package is
        // installed.
        std::ofstream(root / "var/lib/dpkg/status");
    }
    ~PackageTest() override { fs::remove_all(root); }

    // dpkg on the throwaway root; the maintainer scripts run outside it with DPKG_ROOT set.
    int dpkg(const std::string& arguments) {
        // Returns the raw result of std::system, which is 0 only when dpkg succeeded. Dependencies
        // are forced because the empty database can't satisfy any.
        return std::system(("dpkg --root=" + root.string() +
                            " --force-not-root --force-script-chrootless --force-depends --log=/dev/null " +
                            arguments + " >/dev/null 2>&1")
                               .c_str());
    }

    fs::path root;
};

TEST_F(PackageTest, DependenciesComeFromTheBinaries) {
    const auto depends = field("Depends");
    for (const auto* library : {"libc6", "libstdc++6", "libpulse0", "libssl3"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }
    EXPECT_EQ(depends.find("pulseaudio-utils"), std::string::npos) << depends;
    EXPECT_NE(field("Description").find("virtual microphone"), std::string::npos);
}

TEST_F(PackageTest, InstallsUnderUsrEnablesTheUnitForEveryUserAndRemovesCleanly) {
    ASSERT_EQ(dpkg("-i " + package), 0);
    EXPECT_FALSE(fs::exists(root / "usr/local"));
    const auto host = root / "usr/bin/halvex-audio-host";
    ASSERT_TRUE(fs::exists(host));
    EXPECT_TRUE((fs::status(host).permissions() & fs::perms::others_exec) != fs::perms::none);
    EXPECT_TRUE(fs::exists(root / bundle / "Contents/Info.plist"));
    const auto library = root / bundle / "Contents/Linux/HalvexRemoteMicrophone.so";
    ASSERT_TRUE(fs::exists(library));
    for (const auto& binary : {host, library}) {
        const auto sections = commandOutput("readelf -S '" + binary.string() + "'");
        EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << binary;
        EXPECT_EQ(sections.find(".symtab"), std::string::npos) << binary;
    }
    std::ifstream unitFile(root / unit);
    std::stringstream unitText;
    unitText << unitFile.rdbuf();
    const std::string execStart = "ExecStart=/usr/bin/halvex-audio-host --bundle /" + std::string(bundle);
    // The newline in the search makes the command match to the end of its line, so an extra
    // argument in the unit fails here.
    EXPECT_NE(unitText.str().find(execStart + "\n"), std::string::npos) << unitText.str();
    EXPECT_TRUE(fs::exists(root / "usr/share/doc/halvex-remote-microphone/copyright"));
    EXPECT_TRUE(fs::exists(root / "usr/share/doc/halvex-remote-microphone/changelog.gz"));
    const auto enabled = root / "etc/systemd/user/default.target.wants/halvex-audio-host.service";
    // is_symlink looks at the link itself; exists would follow an absolute target out of the
    // throwaway root.
    EXPECT_TRUE(fs::is_symlink(enabled));

    // No user manager can run here (the system was not booted with systemd), so the unit's command runs
    // as the manager would start it, from the throwaway root: the stripped host loads the stripped driver.
    {
        // The server is declared before the host so that the host is stopped first; both are gone
        // before the purge below.
        PulseServer pulse;
        std::vector<std::string> command;
        std::istringstream words(execStart.substr(execStart.find('=') + 1));
        for (std::string word; words >> word;) {
            // Absolute words move under the root: "/usr/bin/halvex-audio-host" loses its slash and
            // is joined to `root`, while "--bundle" stays as it is.
            command.push_back(word.starts_with('/') ? (root / word.substr(1)).string() : word);
        }
        ChildProcess audioHost(command);
        EXPECT_TRUE(waitUntil([] {
            return commandOutput("pactl list sources short").find("com.halvexremote.microphone.device") !=
                   std::string::npos;
        }));
    }

    ASSERT_EQ(dpkg("--purge halvex-remote-microphone"), 0);
    EXPECT_FALSE(fs::exists(host));
    EXPECT_FALSE(fs::exists(root / bundle));
    // This also catches a link left dangling after its unit file was removed.
    EXPECT_FALSE(fs::is_symlink(enabled));
}

TEST_F(PackageTest, LintianFindsNoError) {
    const auto report = commandOutput("lintian --no-tag-display-limit " + package + " 2>&1");
    // Only lintian's error lines start with "E: ", so warnings don't fail the test.
    EXPECT_EQ(report.find("E: "), std::string::npos) << report;
}

}  // namespace
}  // namespace halvex
