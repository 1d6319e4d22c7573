#include "app/platform/linux/qt/QtDbusNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace halvex {

void QtDbusNotifications::post(const std::string& title, const std::string& body) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    auto call =
        QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "Notify");
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's).
    call << QString("Halvex Remote") << 0u << QString("halvex-remote") << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
    // No auto-start: a desktop without a notification service shows nothing, and nothing waits for it.
    call.setAutoStartService(false);
    bus.send(call);
}

}  // namespace halvex
