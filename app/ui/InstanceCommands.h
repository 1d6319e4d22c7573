#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/platform/linux/DesktopBrowser.h"
#include "app/ui/CommandLine.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/InstanceReply.h"

namespace halvex {

// What the running instance does with a command line handed to it by a later start.
class InstanceCommands {
  public:
    InstanceCommands(HostAppDelegate& delegate, DesktopBrowser& browser, std::function<void()> showWindow);
    InstanceCommands(const InstanceCommands&) = delete;
    InstanceCommands& operator=(const InstanceCommands&) = delete;

    // Cancels the commands' tasks; called while the main loop can still let them finish.
    void stop();

    void handle(const CommandLine& line, const std::shared_ptr<InstanceReply>& reply);
    // The sign-in of `--sign-in`, when nobody is signed in and no restore or sign-in runs.
    void signInIfSignedOut();

  private:
    void run(CommandLine::Command command, const std::string& path,
             const std::shared_ptr<InstanceReply>& reply);
    void printState(InstanceReply& reply);
    // The host's problem as shown on this computer, or why it cannot work here.
    std::string shownProblem() const;
    // Runs a file command; returns the exchange's message, or why the command could not act (then it fails
    // the reply).
    std::string runFile(CommandLine::Command command, const std::string& path, InstanceReply& reply);
    // Why `start` left this computer unavailable, when it did.
    std::optional<std::string> startFailure() const;

    // `--invite`: answered with the code, the password and the expiry once the service confirmed the
    // invitation, else with the invitation's message.
    void invite(const std::shared_ptr<InstanceReply>& reply);
    // `sending`: the invitation is still being sent, so its absence is no answer yet.
    void answerInvites(bool sending);

    HostAppDelegate& delegate_;
    DesktopBrowser& browser_;
    std::function<void()> showWindow_;
    Task signIn_;
    Task invite_;
    std::vector<std::shared_ptr<InstanceReply>> waitingForInvite_;
    // `--end-session` callers, answered once the session has ended.
    std::vector<std::shared_ptr<InstanceReply>> waitingForEnd_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
