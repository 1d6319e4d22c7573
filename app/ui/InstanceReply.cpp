/*
 * Writes answer lines while the socket still exists and, on destruction, sends the status line,
 * such as the mark followed by 1, before closing the connection.
 */
#include "app/ui/InstanceReply.h"

namespace halvex {

InstanceReply::~InstanceReply() {
    if (socket_) {
        socket_->write(QByteArray(1, statusMark) + QByteArray::number(status_) + "\n");
        socket_->flush();
        socket_->disconnectFromServer();
    }
}

void InstanceReply::print(const std::string& line) {
    // A line led by the mark is dropped, because the client would take it for the status.
    if (socket_ && !line.starts_with(statusMark)) {
        socket_->write(QByteArray::fromStdString(line + "\n"));
    }
}

}  // namespace halvex
