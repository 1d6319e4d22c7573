#pragma once

#include <boost/asio/thread_pool.hpp>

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
    std::optional<std::int64_t> rotate(const std::string& used, const TokenDigests& tokens,
                                       Time expires) override;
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
    bool registerMac(const Mac& mac) override;
    Swept sweep(Time now) override;
    boost::asio::awaitable<void> perform(std::function<void()> work) override;

    // What nodes sharing the database tell each other. A node counts as live while its heartbeat is recent;
    // the presence and invitations of a silent node are forgotten.
    void heartbeat(const std::string& node, Time now);
    void leave(const std::string& node);
    // Records the host's presence socket on `node`; the node that held it before is sent an empty signal
    // kept until `expires`, which tells it to close its socket, and a hint of that kind still waiting for
    // `node` from an earlier move is dropped.
    void holdPresence(const std::string& mac, const std::string& node, Time expires);
    void releasePresence(const std::string& mac, const std::string& node);
    // The live node holding the host's presence socket.
    std::optional<std::string> presenceNode(const std::string& mac, Time now);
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
    // Keeps `text` for the host's presence socket on the live node holding it until `expires`, and wakes
    // that node with a NOTIFY on `signalChannel` naming it; false when no live node holds it.
    bool keepSignal(const std::string& mac, const std::string& text, Time now, Time expires);
    // The signals kept for `node` that have not expired, as host and text in the order they were kept;
    // each is handed out once.
    std::vector<std::pair<std::string, std::string>> takeSignals(const std::string& node, Time now);

    static constexpr auto signalChannel = "halvex_signals";

  private:
    class Result;

    // Runs one statement with its parameters as text; reconnects once when the connection was lost.
    Result run(const char* sql, const std::vector<std::string>& parameters = {});
    template <typename Work>
    auto transaction(Work work);
    void connect();
    void migrate();
    void insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires);
    void insertSignal(const std::string& node, const std::string& mac, const std::string& text, Time expires);

    std::string address_;
    pg_conn* connection_ = nullptr;
    bool inTransaction_ = false;
    // Last, so that its thread is joined before the connection closes.
    boost::asio::thread_pool thread_{1};
};

}  // namespace halvex::service
