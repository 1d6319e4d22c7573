#pragma once

#include <filesystem>
#include <string>

#include "app/platform/MicrophoneInstaller.h"

namespace halvex {

// Unpacks the microphone's Debian package under a prefix of this user's instead of asking dpkg, which needs
// root, to install it: the audio host is a systemd user service, so its program, the driver bundle and its
// unit are all it needs. The unit goes where this user's systemd reads units, and is started at once.
class UserMicrophoneInstaller final : public MicrophoneInstaller {
  public:
    struct Places {
        // bin/halvex-audio-host and lib/halvex-remote/HalvexRemoteMicrophone.driver go under it.
        std::filesystem::path prefix;
        // The folder of user units that systemd reads for `prefix`.
        std::filesystem::path units;
    };

    UserMicrophoneInstaller(Executor io, Places places);

    // The prefix the programs were built for when this user can write it, else ~/.local; units as
    // `./run install` places them.
    static Places forThisUser();

    std::filesystem::path bundle() const override;
    boost::asio::awaitable<std::optional<std::string>> install(std::filesystem::path package) override;
    boost::asio::awaitable<std::optional<std::string>> start() override;

  private:
    // Moves the unpacked files from `unpacked` (the package's root) into place; throws
    // std::filesystem::filesystem_error.
    void place(const std::filesystem::path& unpacked) const;
    // Runs systemctl --user with `arguments`; the failure's sentence, or nothing.
    boost::asio::awaitable<std::optional<std::string>> systemctl(std::vector<std::string> arguments) const;

    Executor io_;
    Places places_;
};

}  // namespace halvex
