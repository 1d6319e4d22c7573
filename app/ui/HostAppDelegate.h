#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "app/account/HalvexAccount.h"
#include "app/base/Task.h"
#include "app/host/Host.h"
#include "app/host/SignedInAccount.h"
#include "app/platform/DriverBundleInfo.h"
#include "app/platform/MicrophoneInstaller.h"
#include "app/ui/SessionWatch.h"
#include "app/ui/TransferWatch.h"

namespace halvex {

// Owns the two long-lived objects of the program and runs the start-up sequence: refresh the host,
// restore the account, retry the restore while the service cannot confirm a stored grant, then make this
// computer available unless the user paused it.
class HostAppDelegate {
  public:
    static constexpr std::chrono::seconds restoreRetry{10};

    HostAppDelegate(HostEnvironment environment, HalvexService service, HalvexKeychain keychain,
                    std::shared_ptr<Browser> browser,
                    std::chrono::steady_clock::duration retryInterval = restoreRetry);
    ~HostAppDelegate();
    HostAppDelegate(const HostAppDelegate&) = delete;
    HostAppDelegate& operator=(const HostAppDelegate&) = delete;

    const Executors executors;
    // The machine's displays, for the main display's identifier.
    const std::shared_ptr<Displays> displays;
    const std::shared_ptr<Clipboard> clipboard;
    const std::shared_ptr<Settings> settings;
    // Reads the installed microphone plug-in's version (tests put a fixed answer in its place).
    std::shared_ptr<DriverBundleInfo> bundleInfo = makeDriverBundleInfo();
    // Installs and starts the microphone for this user.
    std::shared_ptr<MicrophoneInstaller> microphoneInstaller = makeMicrophoneInstaller(executors.io);
    const std::shared_ptr<Host> host;
    const std::shared_ptr<HalvexAccount> account;
    // The host's view of `account`, for `Host::start`.
    const std::shared_ptr<SignedInAccount> signedIn;
    // The pace of the host's transfers, for every window's file panel.
    const std::shared_ptr<TransferWatch> transferWatch;
    // Who is connected and since when; the history in the log.
    const std::shared_ptr<SessionWatch> sessionWatch;

    // Launch finished: starts the start-up sequence.
    void launchFinished();
    // Closing the last window leaves the application running in the tray.
    static constexpr bool terminatesAfterLastWindowClosed = false;
    // Will terminate: no late automatic start, and no session or availability left.
    void willTerminate();

    const Task& startupTask() const { return startupTask_; }

  private:
    static boost::asio::awaitable<void> startup(std::weak_ptr<Host> weakHost,
                                                std::weak_ptr<HalvexAccount> weakAccount,
                                                std::shared_ptr<SignedInAccount> signedIn, Executor io,
                                                std::chrono::steady_clock::duration retryInterval);

    std::chrono::steady_clock::duration retryInterval_;
    Task startupTask_;
};

}  // namespace halvex
