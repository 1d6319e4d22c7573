/*
 * Sends the command line as one line of JSON over a blocking local socket and copies the answer to
 * standard output until the peer closes the connection. A line led by the status mark is held back
 * and becomes the return value. An error thrown while the socket path is worked out passes through
 * to the caller.
 */
#include "app/ui/InstanceClient.h"

#include <QLocalSocket>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>

#include "app/ui/InstanceReply.h"
#include "app/ui/InstanceServer.h"

namespace halvex {

std::optional<int> handToRunningInstance(const std::vector<std::string>& arguments) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(InstanceServer::socketPath()));
    if (!socket.waitForConnected(2000)) {
        return std::nullopt;
    }
    boost::json::array request;
    for (const auto& argument : arguments) {
        request.emplace_back(argument);
    }
    socket.write(QByteArray::fromStdString(boost::json::serialize(request) + "\n"));
    socket.flush();
    // Some answers (an invitation) wait on the service; the instance closes the connection when done.
    int status = 0;
    for (;;) {
        if (socket.canReadLine()) {
            auto line = socket.readLine();
            if (line.startsWith(InstanceReply::statusMark)) {
                status = line.mid(1).trimmed().toInt();
                continue;
            }
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
            std::fflush(stdout);
            continue;
        }
        if (socket.state() != QLocalSocket::ConnectedState) {
            break;
        }
        // The wait also fails when the peer closes the connection, so the state is checked again:
        // only a connection still open after 60 seconds without data is a timeout.
        if (!socket.waitForReadyRead(60000) && socket.state() == QLocalSocket::ConnectedState) {
            std::fputs("O Halvex Remote não respondeu a tempo.\n", stderr);
            return 1;
        }
    }
    // Text left without a final newline never satisfied canReadLine, so it is printed here.
    auto rest = socket.readAll();
    std::fwrite(rest.constData(), 1, static_cast<std::size_t>(rest.size()), stdout);
    return status;
}

}  // namespace halvex
