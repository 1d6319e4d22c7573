#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/service/PostgresConnection.h"
#include "tools/service/ServiceStore.h"

namespace halvex::service {

// The store shared by several nodes: one PostgreSQL database, its schema brought to the current version at
// opening under a lock, so that nodes starting together migrate once. Values always travel as parameters.
// After opening, every call runs through `perform` on one of the store's connections, each on a thread of
// its own, so that a slow statement holds up only the calls queued behind it and never a socket. A call
// made outside `perform` runs on the caller's thread, on the first connection: only while none is
// performed.
class PostgresStore : public ServiceStore {
  public:
    // std::runtime_error when the database cannot be reached or used.
    PostgresStore(const std::string& address, std::size_t connections);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    void addCode(const std::string& digest, const PendingCode& pending) override;
    std::optional<PendingCode> takeCode(const std::string& digest) override;
    void addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) override;
    std::optional<std::int64_t> rotate(const std::string& used, const TokenDigests& tokens, Time expires,
                                       Time now, Time unusedSince) override;
    std::optional<AccessRecord> access(const std::string& digest) override;
    void revoke(const std::string& digest) override;
    bool addAccount(Account& account) override;
    std::optional<Account> account(std::int64_t id) override;
    std::optional<Account> accountByEmail(const std::string& email) override;
    std::vector<Account> accounts() override;
    bool setPassword(std::int64_t account, const std::string& hash) override;
    bool setSecondFactor(std::int64_t account, const std::optional<std::string>& secret) override;
    bool removeAccount(std::int64_t account) override;
    void signedIn(std::int64_t account, Time time) override;
    bool useCodeStep(std::int64_t account, std::int64_t step) override;
    std::optional<Mac> mac(const std::string& id) override;
    std::vector<Mac> macsOf(std::int64_t account) override;
    Registration registerMac(const Mac& mac, std::size_t allowance, Time now) override;
    void seen(const std::string& id, Time now) override;
    bool removeMac(const std::string& id, std::int64_t account) override;
    std::size_t forgetUnseenMacs(Time since) override;
    std::vector<std::string> lapsedAccess(const std::vector<std::string>& digests, Time now) override;
    Swept sweep(Time now, Time unusedSince) override;
    boost::asio::awaitable<void> perform(std::function<void()> work, Lane lane) override;

    // What nodes sharing the database tell each other. A node is a member while its row is in `nodes`; a
    // node that judges (one that has reached the database without a break for longer than the silence it
    // judges by) removes the members whose heartbeat is older than that, with their presence, invitations
    // and signals. Whether this node's row was there already.
    bool heartbeat(const std::string& node, bool judge);
    void leave(const std::string& node);
    struct HeldInvitation {
        std::string code;
        std::string mac;
        Time expires;
    };
    // Writes again what this node holds after it could not reach the database, or after the others took it
    // for gone: its row, the presence of its hosts and their invitations, and nothing else of this node's.
    // The hosts that came back through another live node meanwhile, whose sockets here are stale.
    std::vector<std::string> reassert(const std::string& node, const std::vector<std::string>& macs,
                                      const std::vector<HeldInvitation>& invitations);
    // Records the host's presence socket on `node`; the node that held it before is sent an empty signal
    // kept until `expires`, which tells it to close its socket, and a hint of that kind still waiting for
    // `node` from an earlier move is dropped.
    void holdPresence(const std::string& mac, const std::string& node, Time expires);
    void releasePresence(const std::string& mac, const std::string& node);
    // The member node holding the host's presence socket.
    std::optional<std::string> presenceNode(const std::string& mac);
    void addSession(const SessionRecord& session);
    // The session's record, removed; nothing when unknown or expired.
    std::optional<SessionRecord> takeSession(const std::string& id, Time now);
    // Registers the host's invitation in place of its others; false when another host holds the code.
    bool claimInvitation(const std::string& code, const std::string& mac, const std::string& node,
                         Time expires);
    // The host's invitations (only those registered through `node` when one is named).
    void dropInvitations(const std::string& mac, const std::string& node = {});
    void dropInvitation(const std::string& code, const std::string& mac);
    std::optional<std::string> invitationMac(const std::string& code, Time now);

    // A signal kept for the node holding a host's presence socket. One with an `origin` asks that node to
    // tell `origin`, under its number `ack`, whether the host was there.
    struct Signal {
        std::string mac;
        std::string text;
        std::string origin;
        std::uint64_t ack = 0;
    };
    // Keeps `text` for the host's presence socket on the member node holding it until `expires`, and wakes
    // that node with a NOTIFY on its channel; false when no member holds it. With an `origin`, the
    // acknowledgement `ack` is asked for.
    bool keepSignal(const std::string& mac, const std::string& text, Time expires,
                    const std::string& origin = {}, std::uint64_t ack = 0);
    // Removes a signal not yet taken; false when its node took it already.
    bool withdrawSignal(const std::string& origin, std::uint64_t ack);
    // The signals kept for `node` that have not expired, in the order they were kept; each is handed out
    // once.
    std::vector<Signal> takeSignals(const std::string& node, Time now);
    // Tells the origin of each signal that asked whether its host was here (`delivered`, index by index).
    void acknowledge(const std::vector<Signal>& signals, const std::vector<bool>& delivered);

    // The channel a node LISTENs on: its signals wake it there (an empty payload) and the acknowledgements
    // it asked for reach it there ("<ack> 1" or "<ack> 0").
    static std::string channelOf(const std::string& node);

    struct Figures {
        std::uint64_t connections = 0;
        std::uint64_t failures = 0;
    };
    // Connections made and statements or connections that failed, for the metrics page.
    Figures figures() const { return {metrics_.connections.load(), metrics_.failures.load()}; }

  private:
    using Result = PostgresConnection::Result;
    // A call waiting for a connection, numbered in the order asked.
    struct Queued {
        std::uint64_t number;
        std::function<void()> work;
    };
    // One connection and the thread that runs its calls one after the other: those of the hosts it serves,
    // and those for any host when it is free, whichever was asked first.
    struct Worker {
        Worker(const std::string& address, PostgresConnection::Counters& counters)
            : connection(address, counters) {}
        PostgresConnection connection;
        std::deque<Queued> own;
        std::thread thread;
    };
    // A call for every host: the workers it holds back wait until it is done.
    struct Gathering {
        std::size_t arrived = 0;
        bool done = false;
    };

    // The connection of the worker running the caller, else the first.
    PostgresConnection& connection();
    Result run(const char* sql, const std::vector<std::string>& parameters = {});
    template <typename Work>
    auto transaction(Work work) {
        return connection().transaction(std::move(work));
    }
    void serve(Worker& worker);
    // Queues `work` for `worker`, or for the first worker free when there is none.
    void post(Worker* worker, std::function<void()> work);
    // Runs `work` once every worker has reached it, holding them all until it is done.
    void postToEveryone(std::function<void()> work);
    static Mac macOf(const Result& found, int row);
    void migrate();
    void insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires,
                      const std::string& family);
    void dropFamily(const std::string& family);

    static constexpr auto channelPrefix = "halvex_";

    PostgresConnection::Counters metrics_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // The queues, the gatherings and `stopping_` are under `mutex_`; `changed_` tells the workers of them.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> anyone_;
    std::uint64_t asked_ = 0;
    bool stopping_ = false;
};

}  // namespace halvex::service
