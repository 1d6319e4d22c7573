#pragma once

#include <functional>
#include <memory>

#include "app/platform/linux/DesktopBrowser.h"
#include "app/ui/CommandLine.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/InstanceReply.h"

namespace halvex {

// What the running instance does with a command line handed to it by a later start.
class InstanceCommands {
  public:
    InstanceCommands(HostAppDelegate& delegate, DesktopBrowser& browser, std::function<void()> showWindow);

    void handle(const CommandLine& line, const std::shared_ptr<InstanceReply>& reply);
    // The sign-in of `--sign-in`, when nobody is signed in and no restore or sign-in runs.
    void signInIfSignedOut();

  private:
    void run(CommandLine::Command command, const std::string& path,
             const std::shared_ptr<InstanceReply>& reply);
    void printState(InstanceReply& reply);
    // Runs a file command; returns the exchange's resulting message, or why nothing was done.
    std::string runFile(CommandLine::Command command, const std::string& path);

    HostAppDelegate& delegate_;
    DesktopBrowser& browser_;
    std::function<void()> showWindow_;
    Task signIn_;
};

}  // namespace halvex
