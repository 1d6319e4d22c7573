#include "app/platform/linux/qt/QtSettings.h"

#include <QStandardPaths>

namespace halvex {

namespace {

QString location() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/halvex-remote/halvex-remote.conf";
}

QString keyOf(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

QtSettings::QtSettings() : settings_(location(), QSettings::IniFormat) {}

// INI files keep no types: a value counts as an integer or a boolean when its text spells one exactly.
std::int64_t QtSettings::integer(std::string_view key) {
    bool ok = false;
    auto value = settings_.value(keyOf(key)).toString().toLongLong(&ok);
    return ok ? value : 0;
}

std::optional<bool> QtSettings::boolean(std::string_view key) {
    auto text = settings_.value(keyOf(key)).toString();
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    return std::nullopt;
}

void QtSettings::setInteger(std::string_view key, std::int64_t value) {
    settings_.setValue(keyOf(key), QString::number(value));
    settings_.sync();
}

void QtSettings::setBool(std::string_view key, bool value) {
    settings_.setValue(keyOf(key), value ? "true" : "false");
    settings_.sync();
}

std::optional<std::string> QtSettings::string(std::string_view key) {
    auto value = settings_.value(keyOf(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void QtSettings::setString(std::string_view key, const std::string& value) {
    settings_.setValue(keyOf(key), QString::fromStdString(value));
    settings_.sync();
}

}  // namespace halvex
