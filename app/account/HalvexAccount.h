#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/account/HalvexGrant.h"
#include "app/account/HalvexKeychain.h"
#include "app/account/HalvexProfile.h"
#include "app/account/HalvexService.h"
#include "app/base/Executors.h"
#include "app/base/Observable.h"
#include "app/base/Task.h"
#include "app/base/Uuid.h"
#include "app/platform/Browser.h"

namespace halvex {

// The signed-in account of this computer. Lives on the main thread: every operation is called there and
// every observable changes there. Results that arrive after a sign-out (a new `generation`) are dropped.
class HalvexAccount : public std::enable_shared_from_this<HalvexAccount> {
  public:
    static constexpr std::chrono::seconds defaultBrowserTimeout{180};

    static std::shared_ptr<HalvexAccount> create(
        Executors executors, HalvexService service, HalvexKeychain keychain, std::shared_ptr<Browser> browser,
        std::chrono::steady_clock::duration browserTimeout = defaultBrowserTimeout);
    ~HalvexAccount();

    // Present means signed in and confirmed by the service.
    Observable<std::optional<HalvexProfile>> profile;
    // A restore or a sign-in is in progress.
    Observable<bool> loading{false};
    // The browser sign-in is open and the account waits for its answer.
    Observable<bool> waitingForBrowser{false};
    // The last error text to show; empty when there is nothing to show.
    Observable<std::string> message;

    // A grant is stored but the service has not confirmed it (for example while offline).
    bool canRetryRestore() const;

    // Loads the stored grant and confirms it with the service. Never fails.
    boost::asio::awaitable<void> restore();
    // The browser sign-in. Never fails; a second call while one runs does nothing.
    boost::asio::awaitable<void> login();
    // An access token valid for more than 90 seconds, refreshed first when needed; concurrent callers share
    // one refresh.
    boost::asio::awaitable<std::string> access();
    // The service refused `access` before its time: the next `access` renews it with the refresh token.
    void refused(const std::string& access);
    // Forgets the account at once and revokes its refresh token in the background.
    void signOut();
    // Restores again when `canRetryRestore`; otherwise does nothing.
    boost::asio::awaitable<void> retryRestore();
    // Ends a waiting browser sign-in as cancelled.
    void cancelLogin();

  private:
    struct Refresh;
    using BrowserResult = std::variant<std::string, std::exception_ptr>;
    class Completion;

    HalvexAccount(Executors executors, HalvexService service, HalvexKeychain keychain,
                  std::shared_ptr<Browser> browser, std::chrono::steady_clock::duration browserTimeout);

    // Ends the browser attempt `attempt` with browserTimedOut once `limit` has passed.
    static boost::asio::awaitable<void> expire(std::weak_ptr<HalvexAccount> weak, Uuid attempt, Executor io,
                                               std::chrono::steady_clock::duration limit);
    static boost::asio::awaitable<void> runRefresh(std::weak_ptr<HalvexAccount> weak,
                                                   std::shared_ptr<Refresh> refresh, HalvexService service,
                                                   std::string token);

    boost::asio::awaitable<std::string> authenticate(std::string address);
    void finishAuthentication(BrowserResult result);
    void startRefresh();
    // Stores the held grant; a failure keeps it held, says so in `message` and leaves it for the next try.
    void save();
    void forget();
    // Shows a failure's text unless it is a cancellation or belongs to an older generation.
    void report(std::exception_ptr failure, const Uuid& generation, bool forgetWhenRefused);

    Executors executors_;
    HalvexService service_;
    HalvexKeychain keychain_;
    std::shared_ptr<Browser> browser_;
    std::chrono::steady_clock::duration browserTimeoutDuration_;

    std::optional<HalvexGrant> grant_;
    // The held grant is newer than the stored one, whose refresh token the service has already replaced.
    bool unsaved_ = false;
    std::shared_ptr<Completion> browserCompletion_;
    Task browserTimeout_;
    std::optional<Uuid> browserAttempt_;
    std::shared_ptr<Refresh> refreshing_;
    Uuid generation_;
    const std::string key_ = "halvex-account-v1";
    bool attemptedRestore_ = false;
};

}  // namespace halvex
