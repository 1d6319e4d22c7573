#include "app/platform/linux/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace halvex {

std::optional<std::string> QtClipboard::string() {
    auto* clipboard = QGuiApplication::clipboard();
    const auto* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

bool QtClipboard::setString(std::string_view text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    auto wanted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    clipboard->clear();
    clipboard->setText(wanted);
    // The selection's owner may refuse: only what reads back counts as accepted.
    return clipboard->text() == wanted;
}

}  // namespace halvex
