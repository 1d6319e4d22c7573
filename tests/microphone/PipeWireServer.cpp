#include "microphone/PipeWireServer.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/AudioSignals.h"
#include "support/WaitUntil.h"

namespace halvex::test {

PipeWireServer::PipeWireServer() {
    char pattern[] = "/tmp/halvex-pipewire-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp");
    }
    directory_ = pattern;
    for (const char* folder : {"run", "home", "state", "config/pipewire/pipewire.conf.d"}) {
        std::filesystem::create_directories(directory_ / folder);
    }
    const auto socket = directory_ / "native";
    std::ofstream(directory_ / "config/pipewire/pipewire.conf.d/pulse.conf")
        << "context.modules = [ { name = libpipewire-module-protocol-pulse args = { server.address = [ "
           "\"unix:"
        << socket.string() << "\" ] } } ]\n";
    bus_ = std::make_unique<PrivateBus>(directory_);
    const std::vector<std::string> environment{
        "XDG_RUNTIME_DIR=" + (directory_ / "run").string(), "HOME=" + (directory_ / "home").string(),
        "XDG_STATE_HOME=" + (directory_ / "state").string(),
        "XDG_CONFIG_HOME=" + (directory_ / "config").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
    pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, environment);
    const std::string server = "unix:" + socket.string();
    setenv("PULSE_SERVER", server.c_str(), 1);
    if (!waitUntil([] { return std::system("pactl info >/dev/null 2>&1") == 0; }, std::chrono::seconds(10))) {
        throw std::runtime_error("PipeWire's pulse server did not start");
    }
    wireplumber_ = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"}, environment);
    commandOutput("pactl load-module module-null-sink sink_name=halvex_test_sink");
    if (!waitUntil([] { return commandOutput("pactl get-default-sink") == "halvex_test_sink\n"; },
                   std::chrono::seconds(10))) {
        throw std::runtime_error("WirePlumber did not choose the default sink");
    }
}

PipeWireServer::~PipeWireServer() {
    wireplumber_.reset();
    pipewire_.reset();
    bus_.reset();
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace halvex::test
