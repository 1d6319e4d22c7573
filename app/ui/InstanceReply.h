#pragma once

#include <QLocalSocket>
#include <QPointer>

#include <string>

namespace halvex {

// The answer to one request on the instance socket: lines of text; the connection closes when the last
// holder lets go.
class InstanceReply {
  public:
    explicit InstanceReply(QLocalSocket* socket) : socket_(socket) {}
    ~InstanceReply();
    InstanceReply(const InstanceReply&) = delete;
    InstanceReply& operator=(const InstanceReply&) = delete;

    void print(const std::string& line);

  private:
    QPointer<QLocalSocket> socket_;
};

}  // namespace halvex
