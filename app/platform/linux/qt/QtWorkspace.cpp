#include "app/platform/linux/qt/QtWorkspace.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QUrl>

namespace halvex {

bool QtWorkspace::open(std::string_view url) {
    auto address = QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    return address.isValid() && QDesktopServices::openUrl(address);
}

bool QtWorkspace::reveal(const std::filesystem::path& file) {
    auto address = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    QDBusInterface manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", QDBusConnection::sessionBus());
    if (manager.isValid()) {
        QDBusReply<void> reply = manager.call("ShowItems", QStringList{address.toString()}, QString());
        if (reply.isValid()) {
            return true;
        }
    }
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

}  // namespace halvex
