#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/base/Executors.h"

namespace halvex {

// Installs the virtual microphone from its package for the user this program runs as, with no system
// installer and no administrator's password, and starts its audio host.
class MicrophoneInstaller {
  public:
    virtual ~MicrophoneInstaller() = default;

    // Where an install puts the driver bundle.
    virtual std::filesystem::path bundle() const = 0;
    // Installs `package` and starts the audio host: nothing once it runs, else the sentence that says what
    // failed, with the programs' own output after it.
    virtual boost::asio::awaitable<std::optional<std::string>> install(std::filesystem::path package) = 0;
    // Starts the installed audio host, at once and at every login; answers as `install` does.
    virtual boost::asio::awaitable<std::optional<std::string>> start() = 0;
};

// `io` runs the programs the install waits for.
std::shared_ptr<MicrophoneInstaller> makeMicrophoneInstaller(Executor io);

}  // namespace halvex
