/*
 * Runs the service and the host as child processes and starts viewers against them, with host and
 * viewer output going to files in the session folder that are read back as text or pixels. The
 * constructor launches the host without waiting for it, so waitUntilAvailable belongs before the
 * first viewer. savedFrameGrey decodes the screen.png that viewOneFrame asks the viewer to save,
 * so it needs that call first.
 */
#include "WaylandOwnerSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "WaylandSessionFiles.h"
#include "support/WaitUntil.h"

namespace halvex::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// folder_ is declared before service_, so it is set by the time the state path is built from it;
// host_ is declared last and so is destroyed before the service it uses.
WaylandOwnerSession::WaylandOwnerSession()
    : folder_(sessionFolder()),
      service_({"--auto-approve", "--user", "1:Demo:demo@halvex.test", "--state",
                (folder_ / "service.json").string()}) {
    auto home = folder_ / "home";
    for (const auto* sub : {"Downloads", ".config", ".local/share"}) {
        fs::create_directories(home / sub);
    }
    int hostLog = ::open((folder_ / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its log lines go with its output, to show what went wrong.
    host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", "halvex-remote", "--headless",
                                 "--service", service_.url(), "--sign-in", "--browser", "dev-browser"},
        std::vector<std::string>{"XDG_CONFIG_HOME=" + (home / ".config").string(),
                                 "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                 "XDG_DOWNLOAD_DIR=" + (home / "Downloads").string()},
        hostLog);
    ::close(hostLog);
}

bool WaylandOwnerSession::waitUntilAvailable() {
    // The newlines around the status make it match as a whole line, not as part of a longer one.
    return waitUntil(
        [&] { return hostLog().find("\nstatus: Disponível pela internet\n") != std::string::npos; }, 60s);
}

std::optional<int> WaylandOwnerSession::viewOneFrame(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"--frames", "1", "--save-png", (folder_ / "screen.png").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return startViewer(command)->wait(60s);
}

std::unique_ptr<ChildProcess> WaylandOwnerSession::startViewer(const std::vector<std::string>& arguments) {
    // Truncating empties the log of the previous viewer, so read viewerLog() before starting
    // another.
    int viewerFd = ::open((folder_ / "viewer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> command{"halvex-viewer", "--service", service_.url()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto viewer = std::make_unique<ChildProcess>(command, std::vector<std::string>{}, viewerFd);
    ::close(viewerFd);
    return viewer;
}

std::vector<std::uint8_t> WaylandOwnerSession::savedFrameGrey() {
    auto decoded = folder_ / "screen.gray";
    // One byte a pixel: a 1280x800 screen gives 1,024,000 bytes. -y replaces the file of an
    // earlier call without asking.
    std::string convert = "ffmpeg -v error -y -i " + (folder_ / "screen.png").string() +
                          " -f rawvideo -pix_fmt gray " + decoded.string();
    if (std::system(convert.c_str()) != 0) {
        return {};
    }
    auto text = fileText(decoded);
    return {text.begin(), text.end()};
}

std::string WaylandOwnerSession::hostLog() const {
    return fileText(folder_ / "host.log");
}

std::string WaylandOwnerSession::viewerLog() const {
    return fileText(folder_ / "viewer.log");
}

}  // namespace halvex::test
