#pragma once

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tools/service/ServiceStore.h"

struct pg_conn;
struct pg_result;

namespace halvex::service {

// The store shared by several nodes: one PostgreSQL database, its schema brought to the current version at
// opening under a lock, so that nodes starting together migrate once. Values always travel as parameters.
// After opening, every call runs through `perform` on the store's one thread, one at a time in the order
// asked, so that a slow statement holds up only the calls after it and never a socket.
class PostgresStore : public ServiceStore {
  public:
    // std::runtime_error when the database cannot be reached or used.
    explicit PostgresStore(std::string address);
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
    boost::asio::awaitable<void> perform(std::function<void()> work) override;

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
    // A connection of its own to `address`, named `name` in pg_stat_activity; std::runtime_error when it
    // cannot be made.
    static pg_conn* open(const std::string& address, const std::string& name);

    struct Figures {
        std::uint64_t connections = 0;
        std::uint64_t failures = 0;
    };
    // Connections made and statements or connections that failed, for the metrics page.
    Figures figures() const { return {metrics_.connections.load(), metrics_.failures.load()}; }

  private:
    class Result;

    // Runs one statement with its parameters as text; reconnects once when the connection was lost.
    Result run(const char* sql, const std::vector<std::string>& parameters = {});
    template <typename Work>
    auto transaction(Work work);
    static Mac macOf(const Result& found, int row);
    void connect();
    void migrate();
    void insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires,
                      const std::string& family);
    void dropFamily(const std::string& family);
    void insertSignal(const std::string& node, const std::string& mac, const std::string& text, Time expires);

    static constexpr auto channelPrefix = "halvex_";

    std::string address_;
    pg_conn* connection_ = nullptr;
    std::chrono::steady_clock::time_point retryAt_;
    std::chrono::milliseconds backOff_{0};
    struct Counters {
        std::atomic<std::uint64_t> connections{0};
        std::atomic<std::uint64_t> failures{0};
    } metrics_;
    bool inTransaction_ = false;
    // Last, so that its thread is joined before the connection closes.
    boost::asio::thread_pool thread_{1};
};

}  // namespace halvex::service
