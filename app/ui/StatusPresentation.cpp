#include "app/ui/StatusPresentation.h"

#include "app/ui/LinuxWording.h"

#include <QApplication>

namespace halvex {

QIcon themeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback) {
    for (const char* name : names) {
        if (QIcon::hasThemeIcon(name)) {
            return QIcon::fromTheme(name);
        }
    }
    return QApplication::style()->standardIcon(fallback);
}

std::string_view StatusPresentation::textOf(Host::Status status) {
    switch (status) {
        case Host::Status::off:
            return "Desligado";
        case Host::Status::preparing:
            return "Preparando o Mac…";
        case Host::Status::online:
            return "Disponível pela internet";
        case Host::Status::connected:
            return "iPad conectado";
        case Host::Status::error:
            return "Erro";
    }
    return "Erro";
}

std::optional<std::string> StatusPresentation::problemOf(const Host& host) {
    const auto& problem = *host.problem;
    if (!problem) {
        return std::nullopt;
    }
    auto shown = shownText(*problem);
    if (const auto& failure = *host.presenceFailure; !failure.empty() && *problem == Host::noInternetText) {
        shown += " Motivo: " + failure + (failure.ends_with('.') ? "" : ".");
    }
    return shown;
}

StatusPresentation StatusPresentation::of(Host::Status status) {
    auto palette = QApplication::palette();
    switch (status) {
        case Host::Status::off:
            return {textOf(status),
                    themeIcon({"network-offline-symbolic", "network-offline"}, QStyle::SP_MediaStop),
                    palette.color(QPalette::PlaceholderText)};
        case Host::Status::preparing:
            return {textOf(status),
                    themeIcon({"content-loading-symbolic", "view-more-horizontal-symbolic"},
                              QStyle::SP_BrowserReload),
                    palette.color(QPalette::Highlight)};
        case Host::Status::online:
            return {textOf(status),
                    themeIcon({"emblem-ok-symbolic", "object-select-symbolic"}, QStyle::SP_DialogApplyButton),
                    QColor(0x1e, 0x8e, 0x3e)};
        case Host::Status::connected:
            return {textOf(status),
                    themeIcon({"computer-apple-ipad-symbolic", "input-tablet-symbolic", "tablet"},
                              QStyle::SP_ComputerIcon),
                    QColor(0x1e, 0x8e, 0x3e)};
        case Host::Status::error:
            break;
    }
    return {textOf(Host::Status::error),
            themeIcon({"dialog-warning-symbolic", "dialog-warning"}, QStyle::SP_MessageBoxWarning),
            QColor(0xc6, 0x28, 0x28)};
}

}  // namespace halvex
