#pragma once

#include <QLocalServer>

#include <functional>
#include <string>

namespace halvex::viewer {

// Receives the sign-in's callback address from `halvex-viewer --open-url`, which the desktop runs for
// the com.halvexremote.auth scheme, over a local socket in the user's runtime folder.
class CallbackServer {
  public:
    explicit CallbackServer(std::function<void(std::string)> received);

    // Hands `address` to the running viewer window; false when none listens.
    static bool deliver(const std::string& address);

  private:
    static QString name();

    QLocalServer server_;
    std::function<void(std::string)> received_;
};

}  // namespace halvex::viewer
