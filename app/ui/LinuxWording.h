#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace halvex {

// What is shown on this computer names Linux things: the texts of the system (which stay exact on the wire
// and in storage) pass through here on their way to the window, the tray, notifications and the headless
// lines.
std::string shownText(std::string_view text);
QString shown(std::string_view text);

// Why this computer cannot be made available, in the words of this desktop.
inline constexpr std::string_view permissionsMissingText =
    "Falta acesso à tela ou ao teclado e mouse: o servidor X precisa das extensões de captura (SHM, DAMAGE, "
    "XFIXES) e de XTEST.";
inline constexpr std::string_view noDisplayText =
    "Nenhuma tela disponível: defina DISPLAY com um servidor X para disponibilizar este computador.";

// A display server to capture and control, as the environment names one.
bool hasDisplayServer();

}  // namespace halvex
