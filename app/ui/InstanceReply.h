#pragma once

#include <QLocalSocket>
#include <QPointer>

#include <string>

namespace halvex {

// The answer to one request on the instance socket: lines of text, then the exit status of the command that
// asked; the connection closes when the last holder lets go.
class InstanceReply {
  public:
    explicit InstanceReply(QLocalSocket* socket) : socket_(socket) {}
    ~InstanceReply();
    InstanceReply(const InstanceReply&) = delete;
    InstanceReply& operator=(const InstanceReply&) = delete;

    void print(const std::string& line);
    // The command could not act: its caller exits with 1.
    void fail() { status_ = 1; }

    // Starts the last line, which holds the status; no printed line can start with it.
    static constexpr char statusMark = '\x1f';

  private:
    QPointer<QLocalSocket> socket_;
    int status_ = 0;
};

}  // namespace halvex
