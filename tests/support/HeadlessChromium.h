#pragma once

#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace halvex::test {

// Debian's chromium, headless with a private profile, driven over its DevTools WebSocket: pages load,
// fields are filled and buttons clicked as a person would, and the page can be pictured. Stopped at
// destruction; std::runtime_error when it does not start or answer.
class HeadlessChromium {
  public:
    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Whether chromium is installed.
    static bool available();

    // Answers of the service at addresses matching `pattern` (DevTools' wildcard form) are held for
    // `heldLocation` instead of being followed.
    void holdResponses(const std::string& pattern);
    // Loads `address` and waits for its load event.
    void navigate(const std::string& address);
    // The value of the JavaScript expression, run in the page, as a string.
    std::string evaluate(const std::string& expression);
    void screenshot(const std::filesystem::path& file);
    // The Location header of the next held answer, which is then dropped (the browser goes nowhere).
    std::string heldLocation();

  private:
    class Connection;

    // Sends a DevTools command and returns its result, keeping the events that arrive meanwhile.
    boost::json::value command(const std::string& method, boost::json::object params = {});
    // The parameters of the next event `method`.
    boost::json::value event(const std::string& method);

    std::filesystem::path profile_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace halvex::test
