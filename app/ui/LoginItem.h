#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/platform/Settings.h"

namespace halvex {

// "Abrir ao iniciar a sessão": an XDG autostart entry that starts this program when the user's desktop
// session starts. On by default once an account has signed in, since a computer meant to be reached must
// come back after a reboot; the user's choice is stored under `key`.
class LoginItem {
  public:
    static constexpr std::string_view key = "abrirAoIniciarSessao";

    // `program`: what the entry runs.
    LoginItem(std::shared_ptr<Settings> defaults, std::filesystem::path program);

    // `$XDG_CONFIG_HOME/autostart/halvex-remote.desktop`, `~/.config` when XDG_CONFIG_HOME is not set.
    static std::filesystem::path entryPath();
    // The entry's text for `program`.
    static std::string entryText(const std::filesystem::path& program);

    bool enabled(bool signedIn) const;
    // Stores the choice and writes or removes the entry; false (with the entry as it was) when the file
    // could not be changed.
    bool set(bool on);
    // Makes the entry match the stored choice or, without one, whether an account is signed in.
    void apply(bool signedIn);

  private:
    bool write(bool on) const;

    std::shared_ptr<Settings> defaults_;
    std::filesystem::path program_;
};

}  // namespace halvex
