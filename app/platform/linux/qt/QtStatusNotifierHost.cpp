#include "app/platform/linux/qt/QtStatusNotifierHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace halvex {

namespace {

const QString watcherName = "org.kde.StatusNotifierWatcher";
const QString watcherPath = "/StatusNotifierWatcher";

}  // namespace

QtStatusNotifierHost::QtStatusNotifierHost(std::function<void()> ready)
    : ready_(std::move(ready)),
      watcher_(watcherName, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration) {
    recheck_.setSingleShot(true);
    recheck_.setInterval(0);
    QObject::connect(&recheck_, &QTimer::timeout, [this] { check(); });
    QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, [this] { recheck_.start(); });
    QDBusConnection::sessionBus().connect(watcherName, watcherPath, watcherName,
                                          "StatusNotifierHostRegistered", &recheck_, SLOT(start()));
    recheck_.start();
}

void QtStatusNotifierHost::check() {
    if (!ready_) {
        return;
    }
    auto get =
        QDBusMessage::createMethodCall(watcherName, watcherPath, "org.freedesktop.DBus.Properties", "Get");
    get << watcherName << QString("IsStatusNotifierHostRegistered");
    // Asking must not start a watcher: the panel brings its own.
    get.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), &watcher_);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, &watcher_, [this, pending] {
        pending->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *pending;
        if (ready_ && reply.isValid() && reply.value().variant().toBool()) {
            auto ready = std::move(ready_);
            ready_ = nullptr;
            ready();
        }
    });
}

}  // namespace halvex
