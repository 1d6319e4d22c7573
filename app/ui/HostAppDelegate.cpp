/*
 * Builds the objects that the windows and the tray share, and runs start-up as one cancellable
 * coroutine on the main executor. The coroutine gets weak references to the host and the account
 * and locks them step by step, so its own locks keep neither alive during the wait between
 * retries. `launchFinished` spawns it; `willTerminate` and the destructor cancel it.
 */
#include "app/ui/HostAppDelegate.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvex {

namespace asio = boost::asio;

// Members are initialised in the order the header declares them, so `account` receives `service`
// before `signedIn` moves it away. `transferWatch` stays null when the host has no file exchange.
HostAppDelegate::HostAppDelegate(HostEnvironment environment, HalvexService service, HalvexKeychain keychain,
                                 std::shared_ptr<Browser> browser,
                                 std::chrono::steady_clock::duration retryInterval)
    : executors(environment.executors),
      displays(environment.displays),
      clipboard(environment.clipboard),
      settings(environment.settings),
      host(Host::make(environment)),
      account(HalvexAccount::create(environment.executors, service, std::move(keychain), std::move(browser))),
      signedIn(std::make_shared<SignedInAccount>(account, std::move(service))),
      transferWatch(host->files() ? std::make_shared<TransferWatch>(host->files()) : nullptr),
      sessionWatch(std::make_shared<SessionWatch>(host, account)),
      retryInterval_(retryInterval) {}

HostAppDelegate::~HostAppDelegate() {
    startupTask_.cancel();
}

void HostAppDelegate::launchFinished() {
    startupTask_ = Task::spawn(executors.main, startup(host, account, signedIn, executors.io, retryInterval_),
                               "startupTask");
}

// The start-up task is cancelled first, so that it cannot make the host available again after
// `stop`.
void HostAppDelegate::willTerminate() {
    startupTask_.cancel();
    // A sign-in waiting for the browser would otherwise outlive the main loop.
    account->cancelLogin();
    host->stop();
}

asio::awaitable<void> HostAppDelegate::startup(std::weak_ptr<Host> weakHost,
                                               std::weak_ptr<HalvexAccount> weakAccount,
                                               std::shared_ptr<SignedInAccount> signedIn, Executor io,
                                               std::chrono::steady_clock::duration retryInterval) {
    if (auto host = weakHost.lock()) {
        co_await host->refresh();
    }
    if (auto account = weakAccount.lock()) {
        co_await account->restore();
    }
    auto cancelled = [](asio::cancellation_state state) {
        return state.cancelled() != asio::cancellation_type::none;
    };
    // A stored grant the service has not confirmed yet, and no restore or sign-in running.
    auto waitsForRestore = [&weakAccount] {
        auto account = weakAccount.lock();
        return account && account->canRetryRestore();
    };
    while (waitsForRestore() && !cancelled(co_await asio::this_coro::cancellation_state)) {
        asio::steady_timer timer(io, retryInterval);
        // `as_tuple` hands a cancelled wait back as an error value instead of throwing it.
        auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (error || cancelled(co_await asio::this_coro::cancellation_state)) {
            co_return;
        }
        // Checked again because a sign-in may have begun or finished during the wait.
        if (waitsForRestore()) {
            co_await weakAccount.lock()->retryRestore();
        }
    }
    if (cancelled(co_await asio::this_coro::cancellation_state)) {
        co_return;
    }
    // A signed-out account gets here too: the loop ends as soon as there is nothing to retry.
    auto host = weakHost.lock();
    if (host && !host->availabilityPaused) {
        host->start(signedIn);
    }
}

}  // namespace halvex
