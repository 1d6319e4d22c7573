// The whole system on a GNOME Wayland desktop: runs inside tests/wayland/gnome-session.sh with
// halvex-service, halvex-remote, halvex-viewer and dev-browser in its bin folder.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ServiceProcess.h"
#include "WaylandSessionFiles.h"
#include "support/ChildProcess.h"

namespace halvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GnomeOwnerSessionTest, ViewerSeesTheScreenAndItsClickAndTextReachAWaylandClient) {
    auto folder = sessionFolder();
    ASSERT_FALSE(folder.empty()) << "run through gnome-session.sh";
    auto home = folder / "home";
    for (const auto* sub : {"Downloads", ".config", ".local/share"}) {
        fs::create_directories(home / sub);
    }
    ServiceProcess service({"--auto-approve", "--user", "1:Demo:demo@halvex.test", "--state",
                            (folder / "service.json").string()});
    int hostLog = ::open((folder / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its log lines go with its output, to show what went wrong.
    ChildProcess host({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", "halvex-remote", "--headless", "--service",
                       service.url(), "--sign-in", "--browser", "dev-browser"},
                      {"XDG_CONFIG_HOME=" + (home / ".config").string(),
                       "XDG_DATA_HOME=" + (home / ".local/share").string(),
                       "XDG_DOWNLOAD_DIR=" + (home / "Downloads").string()},
                      hostLog);
    ::close(hostLog);
    ASSERT_TRUE(waitFor(
        [&] {
            return fileText(folder / "host.log").find("\nstatus: Disponível pela internet\n") !=
                   std::string::npos;
        },
        60s))
        << fileText(folder / "host.log");

    auto reference = referenceLuma(folder / "reference.gray");
    auto png = folder / "screen.png";
    auto viewerLog = folder / "viewer.log";
    int viewerFd = ::open(viewerLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The viewer sends its input as soon as it learns the display's size, before the first frame: the
    // session's devices must be ready by then. The screen is still, so its first frame is all there is.
    ChildProcess viewer({"halvex-viewer", "--service", service.url(), "--frames", "1", "--save-png",
                         png.string(), "--click", "640,350", "--type", "Olá, GNOME"},
                        {}, viewerFd);
    ::close(viewerFd);
    ASSERT_EQ(viewer.wait(60s), 0) << fileText(viewerLog) << fileText(folder / "host.log");
    auto output = fileText(viewerLog);
    EXPECT_NE(output.find("display: 1280x800\n"), std::string::npos) << output;

    auto decoded = folder / "screen.gray";
    std::string convert =
        "ffmpeg -v error -y -i " + png.string() + " -f rawvideo -pix_fmt gray " + decoded.string();
    ASSERT_EQ(std::system(convert.c_str()), 0);
    auto text = fileText(decoded);
    EXPECT_GE(psnr(reference, std::vector<std::uint8_t>(text.begin(), text.end())), 25.0);

    auto log = folder / "wev.log";
    EXPECT_TRUE(
        waitFor([&] { return fileText(log).find("button: 272 (left), state: 1") != std::string::npos; }));
    // The built-in US layout of a bare compositor has no key and no dead key for á, which is left out.
    EXPECT_TRUE(waitFor([&] { return pressedKeysyms(fileText(log)).ends_with("O l comma space G N O M E"); }))
        << pressedKeysyms(fileText(log));
}

}  // namespace
}  // namespace halvex::test
