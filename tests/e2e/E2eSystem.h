#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServiceProcess.h"
#include "support/ChildProcess.h"
#include "support/NestedXServer.h"
#include "support/ShapingRelay.h"
#include "support/XvfbServer.h"

namespace halvex::test {

// The whole system for one test: a private Xvfb and home folder, the development service with an
// auto-approving demo user, and `halvex-remote --headless` signed in through tools/dev-browser.
// Everything is stopped and removed at destruction.
class E2eSystem {
  public:
    struct Run {
        std::optional<int> status;
        std::string output;
    };

    // With `nestedScreen`, the host's screen is a 1920×1080 Xephyr whose modes display fit can switch;
    // otherwise an Xvfb of `screenWidth` × `screenHeight`. `hostOptions` go on the host's command line
    // after those it always gets. With `links`, the host and the viewer reach the service through a
    // shaping relay with those rules. `serviceOptions` go on the service's command line; `beforeHost` runs
    // with the system's folder just before the host first starts.
    explicit E2eSystem(bool nestedScreen = false, std::vector<std::string> hostOptions = {},
                       int screenWidth = 1280, int screenHeight = 800,
                       std::vector<ShapingRelay::Rule> links = {},
                       std::vector<std::string> serviceOptions = {},
                       const std::function<void(const std::filesystem::path&)>& beforeHost = {});
    ~E2eSystem();
    E2eSystem(const E2eSystem&) = delete;
    E2eSystem& operator=(const E2eSystem&) = delete;

    // Runs halvex-viewer against the service with `options` until it ends (or `limit` passes).
    Run viewer(std::vector<std::string> options, std::chrono::seconds limit = std::chrono::seconds(60));
    // Starts halvex-viewer with `options`, its output going to `log`; stopped when the result goes.
    std::unique_ptr<ChildProcess> startViewer(std::vector<std::string> options,
                                              const std::filesystem::path& log);
    // Runs `halvex-remote` with `arguments` (a command to the running host) until it ends.
    Run host(std::vector<std::string> arguments, std::chrono::seconds limit = std::chrono::seconds(30));
    // The xterm with the demo scene (a clock that changes the screen once a second) typing into `typed`.
    void startScene(const std::filesystem::path& typed);
    // Waits until the host printed `line` (a whole line), within `limit`.
    bool hostPrinted(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(30));
    // A program of the X session, stopped with the system.
    void startClient(std::vector<std::string> argv);
    pid_t hostPid() const { return host_->pid(); }
    bool hostRunning() const { return host_->running(); }

    // Stops the service and starts it again on the same port with the state it saved, or with none.
    void restartService(bool freshDatabase = false);
    // Starts a second host of this account on the same X server, so of the same computer name, with its
    // own home and runtime folder under `folder` (so its own computer identifier); stopped when the result
    // goes. Throws std::runtime_error when it does not become available.
    std::unique_ptr<ChildProcess> startAnotherHost(const std::string& folder);
    // Ends the host with `signal` and starts it again, signed in with the account it stored. With
    // `reapFirst` false the ended host stays a zombie until the new one is available.
    void restartHost(int signal, bool reapFirst = true);

    // The address the host and the viewer are given: the service's, or the shaping relay's in front of it.
    std::string serviceUrl() const { return links ? links->url() : service.url(); }

  private:
    std::vector<std::string> serviceExtras_;

  public:
    std::filesystem::path root;
    XvfbServer xvfb;
    std::unique_ptr<ShapingRelay> links;
    ServiceProcess service;
    // Whether a start of the host signs in through the browser when it finds no stored account.
    bool signInOnStart = true;

  private:
    void startHost();
    // The host's and its programs' environment, for the home and runtime folder under `folder`.
    std::vector<std::string> environment(const std::filesystem::path& folder = {}) const;
    std::vector<std::string> hostArguments() const;
    std::vector<std::string> serviceOptions() const;

    std::vector<std::string> hostOptions_;
    std::unique_ptr<NestedXServer> nested_;
    std::unique_ptr<ChildProcess> host_;
    int runs_ = 0;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
};

std::string fileText(const std::filesystem::path& file);
// A file of `size` random bytes at `path`, so that a dropped or reordered chunk cannot go unnoticed.
std::filesystem::path randomFile(const std::filesystem::path& path, std::size_t size);

}  // namespace halvex::test
