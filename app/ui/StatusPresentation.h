#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStyle>

#include <initializer_list>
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
};

// An icon of the desktop's theme under the first of `names` it has (freedesktop names nearest to the
// system symbol), drawn from `fallback` otherwise.
QIcon themeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback);

}  // namespace halvex
