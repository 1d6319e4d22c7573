/*
 * Carries a line of text from a second process to the running viewer over a local socket whose
 * path both sides build in the same way. The listening side waits from construction on and passes
 * a connection's line to its callback; the other side connects, writes the line with a closing
 * newline and returns.
 */
#include "tools/viewer/window/CallbackServer.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <iostream>

namespace halvex::viewer {

namespace {

// A callback address is short; anything longer is not one.
constexpr qint64 longestAddress = 8192;

}  // namespace

QString CallbackServer::name() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath("halvex-viewer");
}

CallbackServer::CallbackServer(std::function<void(std::string)> received) : received_(std::move(received)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // The newest window takes the sign-ins: a socket left by a viewer that crashed is replaced.
    QLocalServer::removeServer(name());
    // A failed listen is only reported: the object still exists, but no connection will reach it.
    if (!server_.listen(name())) {
        std::cerr << "halvex-viewer: no local socket for the sign-in's answer: "
                  << server_.errorString().toStdString() << std::endl;
    }
    QObject::connect(&server_, &QLocalServer::newConnection, [this] {
        while (auto* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > longestAddress) {
                    socket->abort();
                    return;
                }
                // A line may arrive in pieces. What has come so far stays in the socket's buffer
                // until a later readyRead brings the newline.
                if (!socket->canReadLine()) {
                    return;
                }
                auto line = socket->readLine().trimmed().toStdString();
                socket->disconnectFromServer();
                received_(line);
            });
        }
    });
}

bool CallbackServer::deliver(const std::string& address) {
    QLocalSocket socket;
    socket.connectToServer(name());
    if (!socket.waitForConnected(3000)) {
        return false;
    }
    socket.write(QByteArray::fromStdString(address + "\n"));
    // Waits here because the socket is destroyed on return. True means that the bytes were
    // written, not that the window has read them.
    return socket.waitForBytesWritten(3000);
}

}  // namespace halvex::viewer
