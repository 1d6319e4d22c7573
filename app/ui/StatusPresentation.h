#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStyle>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/host/Host.h"

namespace halvex {

// How a host status is shown: its text, its icon from the desktop's icon theme and its colour in the window.
struct StatusPresentation {
    std::string_view text;
    QIcon icon;
    QColor colour;

    static StatusPresentation of(Host::Status status);
    static std::string_view textOf(Host::Status status);
    // The host's problem as shown on this computer, with the reason the service could not be reached when
    // that is known; none without a problem.
    static std::optional<std::string> problemOf(const Host& host);
};

// An icon of the desktop's theme under the first of `names` it has (freedesktop names nearest to the
// system symbol), drawn from `fallback` otherwise.
QIcon themeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback);

}  // namespace halvex
