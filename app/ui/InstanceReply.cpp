#include "app/ui/InstanceReply.h"

namespace halvex {

InstanceReply::~InstanceReply() {
    if (socket_) {
        socket_->flush();
        socket_->disconnectFromServer();
    }
}

void InstanceReply::print(const std::string& line) {
    if (socket_) {
        socket_->write(QByteArray::fromStdString(line + "\n"));
    }
}

}  // namespace halvex
