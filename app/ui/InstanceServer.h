#pragma once

#include <QLocalServer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/InstanceReply.h"

namespace halvex {

// One instance per user: a local socket in $XDG_RUNTIME_DIR that only this user can reach (owner-only
// socket, peer credentials checked). A later start hands its arguments over it, one JSON array of texts
// in one line, and prints the lines it gets back.
class InstanceServer {
  public:
    using Handler = std::function<void(std::vector<std::string> arguments, std::shared_ptr<InstanceReply>)>;

    // The socket's path; throws CommandLine::Error when $XDG_RUNTIME_DIR is not usable.
    static std::string socketPath();

    explicit InstanceServer(Handler handler);
    // Takes over the socket (a stale one left by an ended instance is replaced); false when it cannot.
    bool listen();
    // Lets a new instance take the socket over.
    void close() { server_.close(); }
    std::string errorText() const { return server_.errorString().toStdString(); }

  private:
    void accept();
    void read(QLocalSocket* socket);

    Handler handler_;
    QLocalServer server_;
};

}  // namespace halvex
