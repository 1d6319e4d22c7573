#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/Observable.h"
#include "app/base/OwnedObservable.h"
#include "app/base/Task.h"
#include "app/base/TaskOwner.h"
#include "app/base/Uuid.h"
#include "app/host/ActiveSession.h"
#include "app/host/Authorization.h"
#include "app/host/HostAccount.h"
#include "app/host/HostEnvironment.h"
#include "app/host/Invitation.h"
#include "app/host/SessionEvents.h"
#include "app/host/SessionListener.h"
#include "app/platform/ShareableDisplay.h"
#include "app/relay/RelaySignal.h"
#include "app/relay/RelaySocket.h"
#include "app/session/Control.h"
#include "app/session/Wire.h"

namespace halvex {

namespace test {
struct HostStates;
}

// The one long-lived object that makes this computer available and serves its one session. Everything
// in it is touched on the main thread only.
class Host : public std::enable_shared_from_this<Host>, private SessionEvents {
  public:
    enum class Status { off, preparing, online, connected, error };

    static constexpr std::string_view preferredDisplayKey = "monitorCompartilhado";
    static constexpr std::string_view keepAwakeKey = "manterMacAcordado";

    static std::shared_ptr<Host> make(HostEnvironment environment);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Read outside the host; only the host changes them.
    template <typename T>
    using Owned = OwnedObservable<T, Host, test::HostStates>;

    Owned<std::optional<std::string>> problem;
    // Why the last session ended when it was not a problem shown to the user, for the log; set before the
    // session ends.
    std::optional<std::string> endReason;
    Owned<std::optional<Invitation>> guestInvite;
    Owned<std::string> inviteMessage;
    Owned<bool> hasDefaultPassword{false};
    Owned<bool> listening{false};
    Owned<bool> starting{false};
    Owned<std::optional<Uuid>> activeSessionID;
    Owned<bool> relayOnline{false};
    // Why the presence connection failed last, in words (a refused connection, an untrusted certificate,
    // the service's answer); empty while online. It explains the problem `noInternetText`.
    Owned<std::string> presenceFailure;
    static constexpr std::string_view noInternetText =
        "Sem acesso pela internet. Confira a rede do Mac. O app vai tentar de novo.";
    Owned<bool> screenRecordingAllowed{false};
    Owned<bool> inputControlAllowed{false};
    Owned<std::optional<Uuid>> macID;
    Owned<bool> microphoneAvailable{false};
    Owned<bool> microphoneActive{false};
    Owned<std::vector<ShareableDisplay>> displays;
    Owned<std::uint32_t> displayID;
    // Every change is stored and applied at once; changed through `setKeepAwake`.
    Owned<bool> keepAwake;

    // Set by the session tunnel while the viewer it carries is expected.
    std::optional<Authorization> pendingAuthorization;
    // The user stopped availability: it is not started at launch. Changed through `pause` and `resume`.
    bool availabilityPaused = false;

    // The display the user chose, while it is listed.
    std::optional<std::uint32_t> preferredDisplayID() const { return preferredDisplayID_; }

    bool connected() const { return activeSessionID->has_value(); }
    Status status() const;
    bool canStart() const;
    // The listener's port while it listens.
    std::optional<std::uint16_t> listenerPort() const;

    // Makes this computer available for the signed-in account.
    void start(std::shared_ptr<HostAccount> account);
    void stop();
    // The user's own stop and start: remembered, so that availability is not started at the next launch.
    void pause();
    void resume(std::shared_ptr<HostAccount> account);
    // Shares display `id` from the next capture on, and remembers it.
    void chooseDisplay(std::uint32_t id);
    boost::asio::awaitable<void> refresh();
    void updatePermissions();
    void requestAccessibility();
    void requestRecording();
    void openPrivacyPane(std::string_view name);
    void refreshMicrophone();
    void setDisplays(std::vector<ShareableDisplay> list);
    void updateSleepAssertion();
    void setKeepAwake(bool on) { keepAwake = on; }

    // Ends the session of `wire` with `message` sent to the viewer; `problem` shows it with `recovery`
    // when `showError`.
    void fail(const std::shared_ptr<Wire>& wire, const std::string& message, bool showError,
              const std::string& recovery);
    // Ends the session of `wire` quietly; nothing unless it is the active one.
    void finish(std::shared_ptr<Wire> wire);
    // The file exchange that owner sessions attach; absent when the host was built without one.
    const std::shared_ptr<FileExchange>& files() const { return environment_.files; }
    // The active session's wire, for the user's end-session command.
    std::shared_ptr<Wire> activeWire() const { return session_ ? session_->wire() : nullptr; }
    // Forgets the expected session and closes its tunnel.
    void endTunnel();
    // The local port of one of this host's own tunnel connections: only connections from such a port reach
    // the session listener's authentication; any other local program is refused.
    // With `link`, the readings of that tunnel's path go with the wire that connects from the port.
    void addTunnelPort(std::uint16_t port, std::shared_ptr<LinkMonitor> link = nullptr);
    void removeTunnelPort(std::uint16_t port);
    void revokeGuest();
    // Makes an invitation and registers its code with the service; nothing unless online, idle and without
    // one.
    boost::asio::awaitable<void> inviteGuest();
    // Stores `text` as the default password of new invitations; an empty text removes it.
    void setDefaultPassword(const std::string& text);

  private:
    std::uint32_t chosenDisplay() const override { return *displayID; }
    bool microphoneReady() const override { return *microphoneAvailable; }
    void displayChosen(std::uint32_t id) override { displayID = id; }
    void microphoneChanged(bool active, bool lost) override;
    void failed(const std::shared_ptr<Wire>& wire, const std::string& message, bool showError,
                const std::string& recovery) override {
        fail(wire, message, showError, recovery);
    }
    void ended(const std::shared_ptr<Wire>& wire, std::optional<std::string> reason) override;
    void released() override { activeSessionID = std::nullopt; }

    // The desktop went (a running session ends) or came (the host is checked again, so that it starts).
    void followDesktop(bool reachable);
    struct Candidate {
        std::shared_ptr<Wire> wire;
        Task timeout;
    };

    explicit Host(HostEnvironment environment);

    // The signed-in account's pairing, identity and stored default password.
    void adoptAccount(const SessionIdentity& identity, std::int64_t accountID);
    // Availability stops when another account signs in.
    void followAccount(const std::shared_ptr<HostAccount>& account, std::int64_t startedFor,
                       Uuid startedUnder);
    // The listener reports its state and hands its connections to this host.
    void attach(const std::shared_ptr<SessionListener>& listener, std::shared_ptr<HostAccount> account,
                Uuid identityID);
    void handleListenerState(const std::shared_ptr<SessionListener>& from, SessionListener::State state,
                             const std::shared_ptr<HostAccount>& account, Uuid identityID);
    void handleAccountChange(std::optional<std::int64_t> changed, std::int64_t startedFor, Uuid startedUnder,
                             std::weak_ptr<HostAccount> account);
    // Availability ends with the account; the reason the account gives, if any, stays shown.
    void signedOut(const HostAccount& account);
    boost::asio::awaitable<void> keepPresence(std::shared_ptr<HostAccount> account, Uuid macID,
                                              std::uint16_t port);
    // One presence connection, from its token (kept in `token`) to its end; false once the host is gone or
    // no longer pairs.
    static boost::asio::awaitable<bool> holdPresence(std::weak_ptr<Host> weak,
                                                     std::shared_ptr<HostAccount> account, Uuid macID,
                                                     std::string shownName, std::uint16_t port,
                                                     std::string& token);
    // Shows why presence failed (a new cause is logged); false when the account signed out meanwhile.
    bool presenceFailed(std::exception_ptr failed, HostAccount& account, std::string& cause);
    static boost::asio::awaitable<void> monitorPresence(std::weak_ptr<Host> weak,
                                                        std::shared_ptr<RelaySocket> socket,
                                                        std::shared_ptr<HostAccount> account,
                                                        std::uint16_t port);
    void handleSignal(const RelaySignal& signal, const std::shared_ptr<HostAccount>& account,
                      std::uint16_t port);
    // The service's news of this host's invitation; false for a signal of another kind.
    bool followInvitation(const RelaySignal& signal);
    // The viewer that a connect signal announces; throws RemoteError for a malformed one.
    Authorization authorizationOf(const RelaySignal& signal, SessionKind kind) const;
    void dropPresence();
    boost::asio::awaitable<void> serve(Authorization authorization, std::shared_ptr<HostAccount> account,
                                       std::uint16_t port);
    // `serve` once the tunnel of the session that another device takes over has ended.
    boost::asio::awaitable<void> serveAfterTheEnd(Authorization authorization,
                                                  std::shared_ptr<HostAccount> account, std::uint16_t port);

    void receive(Wire::Stream connection);
    void routeCandidatePacket(const std::shared_ptr<Wire>& wire, const Authorization& expected, Packet kind,
                              const Bytes& payload);
    void authenticate(Packet kind, const Bytes& payload, const std::shared_ptr<Wire>& wire,
                      const Authorization& authorization);
    void rejectGuestPassword(const std::shared_ptr<Wire>& wire);
    void removeCandidate(const Wire* wire);
    void cancelCandidates();

    void connect(const std::shared_ptr<Wire>& wire, SessionKind kind);
    void handle(Packet kind, const Bytes& payload, const std::shared_ptr<Wire>& wire);

    static boost::asio::awaitable<void> refreshing(std::weak_ptr<Host> weak);
    boost::asio::awaitable<void> expireCandidate(std::weak_ptr<Wire> wire,
                                                 std::chrono::steady_clock::duration limit);

    HostEnvironment environment_;
    Uuid generation_;
    bool checkedPermissions_ = false;
    std::optional<Pairing> pairing_;
    std::optional<std::string> defaultPassword_;
    std::optional<std::int64_t> accountID_;
    Subscription accountChanges_;
    Subscription keepAwakeChanges_;
    Subscription desktopChanges_;
    std::uint32_t assertion_ = 0;

    std::shared_ptr<SessionListener> listener_;
    Task presenceTask_;
    std::shared_ptr<RelaySocket> presence_;
    Task tunnelTask_;
    // The tunnel of a session taken over by another device, while its end message leaves.
    Task retiringTunnel_;
    std::shared_ptr<RelaySocket> tunnelSocket_;
    std::map<const Wire*, Candidate> candidates_;
    std::multiset<std::uint16_t> tunnelPorts_;
    std::map<std::uint16_t, std::shared_ptr<LinkMonitor>> tunnelLinks_;
    // The last refusal of a connection that was not a tunnel's; the first after a quiet spell is logged.
    std::optional<std::chrono::steady_clock::time_point> lastStrangerRefusal_;

    std::optional<std::uint32_t> preferredDisplayID_;
    // The accepted viewer's session; last, so that it goes before what it uses.
    std::shared_ptr<ActiveSession> session_;
    // The candidates' time-outs and the tunnel; last, so that they are cancelled before anything they use
    // goes.
    TaskOwner tasks_;
};

}  // namespace halvex
