#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tools/service/ServiceRecords.h"

namespace halvex::service {

// Where the service keeps what must outlive a restart: registered hosts, and authorization codes, access and
// refresh tokens as their digests only. Every write is durable when the call returns. The calls are made
// through `call`, which keeps a store that waits on a server from blocking the thread that serves the
// sockets.
class ServiceStore {
  public:
    using Time = std::chrono::system_clock::time_point;
    struct Swept {
        std::size_t codes = 0;
        std::size_t accessTokens = 0;
    };

    // Why the store cannot be trusted with writes now.
    struct Fault {
        // A word for /healthz.
        std::string reason;
        // A line for the log.
        std::string detail;
        // Holds until a restart: the store's file is no longer the one opened.
        bool lasting = false;
    };

    virtual ~ServiceStore() = default;

    // Nothing while the store can take writes. A server's outage is found by the calls themselves.
    virtual std::optional<Fault> fault() { return std::nullopt; }

    virtual void addCode(const std::string& digest, const PendingCode& pending) = 0;
    // The code's record, removed; nothing when unknown.
    virtual std::optional<PendingCode> takeCode(const std::string& digest) = 0;

    // A new pair, the first of its family.
    virtual void addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) = 0;
    // Replaces the refresh token `used` by `tokens` of its family in one step; the account, or nothing when
    // `used` is unknown, was last used before `unusedSince`, or was rotated already: a rotated one coming
    // back means it was copied, so its whole family, access tokens included, is revoked then.
    virtual std::optional<std::int64_t> rotate(const std::string& used, const TokenDigests& tokens,
                                               Time expires, Time now, Time unusedSince) = 0;
    virtual std::optional<AccessRecord> access(const std::string& digest) = 0;
    // Forgets the access token of that digest, or the refresh token's whole family with its access tokens.
    virtual void revoke(const std::string& digest) = 0;
    // Those of `digests` that name no access token valid at `now`.
    virtual std::vector<std::string> lapsedAccess(const std::vector<std::string>& digests, Time now) = 0;

    // Adds the account and sets its id; false when another account has that e-mail.
    virtual bool addAccount(Account& account) = 0;
    virtual std::optional<Account> account(std::int64_t id) = 0;
    // `email` in lower case.
    virtual std::optional<Account> accountByEmail(const std::string& email) = 0;
    virtual std::vector<Account> accounts() = 0;
    // Replaces the password's hash and forgets the account's tokens; false when the account is unknown.
    virtual bool setPassword(std::int64_t account, const std::string& hash) = 0;
    // Sets or (nothing) removes the second factor's secret; false when the account is unknown.
    virtual bool setSecondFactor(std::int64_t account, const std::optional<std::string>& secret) = 0;
    // Removes the account with its codes, tokens and computers; false when it is unknown.
    virtual bool removeAccount(std::int64_t account) = 0;
    virtual void signedIn(std::int64_t account, Time time) = 0;
    // Takes the second factor's time step `step` for the account: false when that step or a later one was
    // taken already, so that each code is accepted once, whichever node sees it.
    virtual bool useCodeStep(std::int64_t account, std::int64_t step) = 0;

    virtual std::optional<Mac> mac(const std::string& id) = 0;
    virtual std::vector<Mac> macsOf(std::int64_t account) = 0;
    // Registers the host, seen at `now`, as one of at most `allowance` of its account, or renames it and
    // notes it seen; its first fingerprint holds.
    virtual Registration registerMac(const Mac& mac, std::size_t allowance, Time now) = 0;
    // Notes the host seen at `now`.
    virtual void seen(const std::string& id, Time now) = 0;
    // False when the account has no computer of that identifier.
    virtual bool removeMac(const std::string& id, std::int64_t account) = 0;
    // Removes the computers not seen since `since`; how many.
    virtual std::size_t forgetUnseenMacs(Time since) = 0;

    // Removes the codes and access tokens that expired by `now`, and the families whose refresh token was
    // last used before `unusedSince`.
    virtual Swept sweep(Time now, Time unusedSince) = 0;

    // Which of a database server's connections runs a call. The calls of one host run on one connection in
    // the order asked, so that its writes keep their order; a call for every host runs once every call
    // asked before it is done, and before any asked after it starts.
    struct Lane {
        enum class Kind { any, host, everyone };
        Kind kind = Kind::any;
        std::size_t host = 0;
    };

    // Runs `work`, which uses this store, and resumes the caller on its own executor when it is done; what
    // `work` throws is thrown here. A local file runs it at once; a database server, on a thread of its own.
    virtual boost::asio::awaitable<void> perform(std::function<void()> work, Lane lane) = 0;

    // `work`'s result, from `perform`. `work` may run on another thread: it uses the store and what it
    // captures by reference from the calling coroutine's locals, and nothing else of the service.
    template <typename Work>
    boost::asio::awaitable<std::invoke_result_t<Work&>> call(Work work) {
        return callIn(Lane{}, std::move(work));
    }
    // `call` for work on the rows of one host.
    template <typename Work>
    boost::asio::awaitable<std::invoke_result_t<Work&>> callFor(std::string_view host, Work work) {
        return callIn(Lane{Lane::Kind::host, std::hash<std::string_view>{}(host)}, std::move(work));
    }
    // `call` for work on the rows of every host this node holds.
    template <typename Work>
    boost::asio::awaitable<std::invoke_result_t<Work&>> callAlone(Work work) {
        return callIn(Lane{Lane::Kind::everyone}, std::move(work));
    }

  private:
    template <typename Work>
    boost::asio::awaitable<std::invoke_result_t<Work&>> callIn(Lane lane, Work work) {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            // Built before the co_await: GCC 12 destroys a temporary with a destructor inside it twice.
            auto performed = perform(work, lane);
            co_await std::move(performed);
        } else {
            std::optional<Result> result;
            auto performed = perform([&] { result.emplace(work()); }, lane);
            co_await std::move(performed);
            co_return std::move(*result);
        }
    }
};

}  // namespace halvex::service
