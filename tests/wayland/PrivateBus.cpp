#include "wayland/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace halvex::test {

PrivateBus::PrivateBus(const std::filesystem::path& folder, const std::filesystem::path& services) {
    auto config = folder / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << folder.string()
                          << "</listen><auth>EXTERNAL</auth>"
                          << (services.empty() ? "" : "<servicedir>" + services.string() + "</servicedir>")
                          << "<policy context=\"default\"><allow user=\"*\"/>"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                 "--print-address=1"},
        std::vector<std::string>{}, ends[1]);
    close(ends[1]);
    pollfd ready{ends[0], POLLIN, 0};
    char text[512] = {};
    ssize_t count = poll(&ready, 1, 10000) == 1 ? read(ends[0], text, sizeof(text) - 1) : -1;
    close(ends[0]);
    if (count > 0) {
        address_.assign(text, static_cast<std::size_t>(count));
        address_.erase(address_.find_last_not_of('\n') + 1);
    }
}

}  // namespace halvex::test
