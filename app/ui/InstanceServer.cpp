/*
 * Listens on a per-user local socket and turns each connection into one request for the handler. A
 * connection is checked for its user first, then read until a whole line is there, decoded and
 * passed on with a reply that owns the rest of the exchange. The connection ends when the last
 * holder of that reply lets go, so a handler may keep it and answer later.
 */
#include "app/ui/InstanceServer.h"

#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/base/Log.h"
#include "app/ui/CommandLine.h"
#include "app/ui/InstanceRequest.h"

namespace halvex {

namespace {

// A request is one short line; anything longer is not one of ours.
constexpr qint64 requestLimit = 64 * 1024;

// The kernel supplies the peer's credentials, so they do not depend on anything the peer sends. A
// failed query counts as another user.
bool fromThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &size) == 0 &&
           credentials.uid == ::geteuid();
}

}  // namespace

std::string InstanceServer::socketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat folder {};
    // The folder must belong to this user and give group and others no rights: 0700 & 077 is 0 and
    // passes, 0750 & 077 is 050 and does not.
    if (!runtime || *runtime != '/' || ::stat(runtime, &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_uid != ::geteuid() || (folder.st_mode & 077) != 0) {
        throw CommandLine::Error(
            "XDG_RUNTIME_DIR precisa indicar uma pasta privada deste usuário para o Halvex Remote "
            "funcionar.");
    }
    return std::string(runtime) + "/halvex-remote.socket";
}

InstanceServer::InstanceServer(Handler handler) : handler_(std::move(handler)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, [this] { accept(); });
}

bool InstanceServer::listen() {
    auto path = QString::fromStdString(socketPath());
    if (server_.listen(path)) {
        return true;
    }
    // Nobody answered on it (the caller tried first), so the socket is stale.
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void InstanceServer::accept() {
    while (auto* socket = server_.nextPendingConnection()) {
        // The socket deletes itself once disconnected; a reply still held then finds its QPointer
        // null and prints nothing.
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromThisUser(*socket)) {
            Log::error(LogCategory::general, "Pedido recusado no soquete local: outro usuário.");
            socket->abort();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
    }
}

void InstanceServer::read(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // A partial line waits for the next readyRead, but only up to the limit, so a peer that
        // sends no newline cannot make the buffer grow without end.
        if (socket->bytesAvailable() > requestLimit) {
            socket->abort();
        }
        return;
    }
    auto line = socket->readLine(requestLimit).trimmed();
    auto arguments =
        InstanceRequest::decode(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    // Each connection carries one request: later data is not read, even while the reply is still
    // held.
    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
    auto reply = std::make_shared<InstanceReply>(socket);
    if (!arguments) {
        reply->print("Pedido inválido.");
        reply->fail();
        return;
    }
    // Only the command's name: the value of `--open-url` carries the sign-in's authorization code.
    auto name = arguments->empty() ? std::string("abrir a janela")
                                   : arguments->front().substr(0, arguments->front().find('='));
    Log::debug(LogCategory::general, "Pedido no soquete local: " + name + ".");
    handler_(std::move(*arguments), std::move(reply));
}

}  // namespace halvex
