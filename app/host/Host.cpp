/*
 * Makes the Mac available to viewers and keeps the state that describes it: permissions, displays,
 * microphone, problem and status. `start` loads the account's identity, opens a listener and
 * follows the account; once the listener is ready, a presence task announces its port. `stop`
 * undoes all of this and replaces `generation_`, by which work still waiting recognises that it
 * belongs to an earlier run. Callbacks and tasks hold the host weakly, and those that might
 * outlast a run compare the generation or the listener before acting.
 */
#include "app/host/Host.h"

#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include <limits>

#include "app/base/Json.h"
#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/session/Pairing.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr std::string_view startFailure = "Não foi possível disponibilizar o Mac. Tente de novo.";
constexpr std::string_view privacyPanePrefix =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?";
constexpr std::string_view sleepAssertionName = "Halvex Remote disponível";
constexpr std::string_view desktopUnreachable =
    "A área de trabalho não está acessível. O Halvex Remote volta assim que ela estiver.";
constexpr std::string_view captureInterrupted = "A captura da tela foi interrompida.";

std::string_view boolText(bool value) {
    return value ? "true" : "false";
}

std::optional<std::uint32_t> storedDisplayID(Settings& defaults) {
    auto stored = defaults.integer(Host::preferredDisplayKey);
    // A stored number that does not fit a display ID counts as no preference: both -1 and
    // 4294967296 give none.
    if (stored < 0 || stored > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(stored);
}

}  // namespace

// The subscriptions are made here and not in the constructor, because their weak pointers need a
// host that a shared pointer already owns.
std::shared_ptr<Host> Host::make(HostEnvironment environment) {
    std::shared_ptr<Host> host(new Host(std::move(environment)));
    host->keepAwakeChanges_ = host->keepAwake.subscribe(
        [weak = std::weak_ptr<Host>(host)](bool value) {
            if (auto self = weak.lock()) {
                self->environment_.settings->setBool(keepAwakeKey, value);
                self->updateSleepAssertion();
            }
        },
        true);
    host->desktopChanges_ = host->environment_.desktopReachable->subscribe(
        [weak = std::weak_ptr<Host>(host)](bool reachable) {
            if (auto self = weak.lock()) {
                self->followDesktop(reachable);
            }
        },
        true);
    // Covers a desktop that is already out of reach when the host is made, before any change is
    // reported.
    if (!host->environment_.desktopReachable->get()) {
        host->problem = std::string(desktopUnreachable);
    }
    return host;
}

// Losing the desktop fails the running session but does not call `stop`, so the listener stays and
// viewers can return once the desktop is back.
void Host::followDesktop(bool reachable) {
    if (!reachable) {
        if (session_) {
            fail(session_->wire(), std::string(captureInterrupted), false, "");
        }
        // Set after the session has failed, so that this message is the one left showing.
        problem = std::string(desktopUnreachable);
        return;
    }
    // What failed while it was gone failed for that reason.
    problem = std::nullopt;
    tasks_.spawn(refreshing(weak_from_this()), "desktop");
}

// `displayID` and `keepAwake` read the parameter, while the later initialisers read the member it
// was moved into. Members are initialised in the order the class declares them, so moving a
// declaration across `environment_` would make one of them read the wrong object.
Host::Host(HostEnvironment environment)
    : displayID(environment.displays->mainDisplayID()),
      keepAwake(environment.settings->boolean(keepAwakeKey).value_or(true)),
      environment_(std::move(environment)),
      generation_(randomUuid()),
      preferredDisplayID_(storedDisplayID(*environment_.settings)),
      tasks_(environment_.executors.main) {}

Host::~Host() {
    presenceTask_.cancel();
    session_.reset();
    if (assertion_ != 0) {
        environment_.powerAssertions->release(assertion_);
    }
}

// The order sets the priority: a connected session hides everything else, an unreachable desktop
// outranks the relay, and a recorded problem shows as an error only while the relay is not online.
Host::Status Host::status() const {
    if (connected()) {
        return Status::connected;
    }
    if (!environment_.desktopReachable->get()) {
        return Status::error;
    }
    if (*relayOnline) {
        return Status::online;
    }
    if (problem->has_value()) {
        return Status::error;
    }
    if (*starting || *listening) {
        return Status::preparing;
    }
    return Status::off;
}

bool Host::canStart() const {
    return *screenRecordingAllowed && *inputControlAllowed && !*starting && !*listening;
}

std::optional<std::uint16_t> Host::listenerPort() const {
    return listener_ ? listener_->port() : std::nullopt;
}

void Host::start(std::shared_ptr<HostAccount> account) {
    if (!canStart()) {
        return;
    }
    auto signedIn = account->accountID();
    if (!signedIn) {
        return;
    }
    // `canStart` judged by the last known permissions, which may have been withdrawn since, so
    // they are read afresh and tested again.
    updatePermissions();
    if (!*screenRecordingAllowed || !*inputControlAllowed) {
        return;
    }
    // Any later `stop` changes the generation, so the account callback of this run can tell that
    // it has gone stale.
    auto startedUnder = generation_;
    problem = std::nullopt;
    starting = true;
    std::shared_ptr<SessionListener> created;
    try {
        auto identity = environment_.loadIdentity(*signedIn);
        auto parameters = Pairing::parameters();
        // The identity must be in the TLS context before the parameters are moved into the
        // listener.
        identity.install(*parameters.tls);
        created = SessionListener::make(environment_.executors, std::move(parameters));
        adoptAccount(identity, *signedIn);
        listener_ = created;
        listening = true;
        followAccount(account, *signedIn, startedUnder);
        updateSleepAssertion();
        // The handlers are attached before the listener starts, so that no state change or
        // connection can come before them.
        attach(created, account, identity.macID);
        created->start();
    } catch (const std::exception& error) {
        if (created && listener_ != created) {
            created->cancel();
        }
        // The reason is appended to the general message, so the user sees both.
        problem = std::string(startFailure) + " " + error.what();
    }
    starting = false;
}

void Host::adoptAccount(const SessionIdentity& identity, std::int64_t accountID) {
    pairing_ = identity.pairing;
    accountID_ = accountID;
    // The default password is stored per account. Without an entry both the password and its flag
    // are cleared, so nothing carries over from another account.
    auto stored = environment_.readKeychain(Invitation::defaultPasswordKey(accountID));
    defaultPassword_ = stored ? std::optional(json::stringValue(*stored, "password")) : std::nullopt;
    hasDefaultPassword = defaultPassword_.has_value();
    macID = identity.macID;
}

void Host::followAccount(const std::shared_ptr<HostAccount>& account, std::int64_t startedFor,
                         Uuid startedUnder) {
    accountChanges_ = account->subscribeProfile(
        [weak = weak_from_this(), startedFor, startedUnder,
         weakAccount = std::weak_ptr<HostAccount>(account)](std::optional<std::int64_t> changed) {
            if (auto self = weak.lock()) {
                self->handleAccountChange(changed, startedFor, startedUnder, weakAccount);
            }
        });
}

void Host::attach(const std::shared_ptr<SessionListener>& listener, std::shared_ptr<HostAccount> account,
                  Uuid identityID) {
    // The listener owns these handlers. A strong pointer to itself inside them would form a cycle
    // and keep it from ever being freed.
    std::weak_ptr<SessionListener> weakListener = listener;
    listener->stateHandler = [weak = weak_from_this(), weakListener, account = std::move(account),
                              identityID](SessionListener::State state) {
        auto self = weak.lock();
        auto from = weakListener.lock();
        if (self && from) {
            self->handleListenerState(from, state, account, identityID);
        }
    };
    listener->newConnectionHandler = [weak = weak_from_this(), weakListener](Wire::Stream connection) {
        auto self = weak.lock();
        auto from = weakListener.lock();
        // A connection from a listener that was replaced or stopped is not taken up; its stream
        // closes as it goes out of scope.
        if (self && from && from == self->listener_) {
            self->receive(std::move(connection));
        }
    };
}

void Host::handleAccountChange(std::optional<std::int64_t> changed, std::int64_t startedFor,
                               Uuid startedUnder, std::weak_ptr<HostAccount> account) {
    // A profile update that keeps the same account ID changes nothing here. A sign-out arrives as
    // an empty value, which never equals the ID.
    if (changed == startedFor) {
        return;
    }
    // The profile notification may arrive mid-way through the account's own update; stop afterwards.
    asio::post(environment_.executors.main, [weak = weak_from_this(), startedUnder, changed, account] {
        auto self = weak.lock();
        // If the host was stopped or restarted before this ran, stopping now would hit the newer
        // run.
        if (!self || self->generation_ != startedUnder) {
            return;
        }
        auto signedOutAccount = account.lock();
        if (!changed && signedOutAccount) {
            self->signedOut(*signedOutAccount);
        } else {
            self->stop();
        }
    });
}

void Host::signedOut(const HostAccount& account) {
    // `stop` clears `problem`, so the account's reason can only be set after it.
    stop();
    if (auto reason = account.message(); !reason.empty()) {
        problem = reason;
    }
}

void Host::handleListenerState(const std::shared_ptr<SessionListener>& from, SessionListener::State state,
                               const std::shared_ptr<HostAccount>& account, Uuid identityID) {
    // A listener that has been replaced may still report; its state must not stop the current one.
    if (from != listener_) {
        return;
    }
    switch (state) {
        case SessionListener::State::failed:
            stop();
            // Set after `stop`, which would have cleared it.
            problem = std::string(startFailure);
            return;
        case SessionListener::State::ready: {
            // Presence is started once per run, even if the listener reports ready again. A
            // finished task counts too; only `stop` puts back a blank one.
            if (presenceTask_.running() || presenceTask_.finished()) {
                return;
            }
            auto port = from->port();
            if (!port) {
                return;
            }
            presenceTask_ = Task::spawn(
                environment_.executors.main,
                [](std::weak_ptr<Host> weak, std::shared_ptr<HostAccount> account, Uuid macID,
                   std::uint16_t port) -> asio::awaitable<void> {
                    auto self = weak.lock();
                    if (!self) {
                        co_return;
                    }
                    auto work = self->keepPresence(std::move(account), macID, port);
                    // The strong pointer is dropped before the long wait, so that the presence
                    // task alone does not keep the host alive.
                    self.reset();
                    co_await std::move(work);
                }(weak_from_this(), account, identityID, *port),
                "presence");
            return;
        }
    }
}

void Host::stop() {
    // Changed first, so that refreshes and account changes still waiting find themselves outdated
    // whatever happens below.
    generation_ = randomUuid();
    listening = false;
    accountChanges_ = Subscription();
    problem = std::nullopt;
    relayOnline = false;
    presenceTask_.cancel();
    // A cancelled task would still count as running or finished and would block presence in the
    // next run, so a blank one takes its place.
    presenceTask_ = Task();
    endTunnel();
    if (listener_) {
        listener_->cancel();
        listener_.reset();
    }
    pairing_.reset();
    guestInvite = std::nullopt;
    inviteMessage = std::string();
    defaultPassword_.reset();
    hasDefaultPassword = false;
    accountID_.reset();
    macID = std::nullopt;
    cancelCandidates();
    if (session_) {
        finish(session_->wire());
    }
    // Comes after `listening` was cleared, which is what makes the assertion unwanted.
    updateSleepAssertion();
}

void Host::pause() {
    availabilityPaused = true;
    stop();
}

void Host::resume(std::shared_ptr<HostAccount> account) {
    // Cleared even if `start` then declines, for example for lack of a permission or a signed-in
    // account.
    availabilityPaused = false;
    start(std::move(account));
}

void Host::chooseDisplay(std::uint32_t id) {
    displayID = id;
    // Saved as well, so that the next launch reads it back through `storedDisplayID`.
    preferredDisplayID_ = id;
    environment_.settings->setInteger(preferredDisplayKey, id);
}

void Host::updatePermissions() {
    auto& permissions = *environment_.permissions;
    bool screen = permissions.screenCaptureAllowed();
    bool accessibility = permissions.accessibilityTrusted(false);
    bool events = permissions.postEventsAllowed();
    // Either grant is enough to control the Mac.
    bool input = accessibility || events;
    // Logs the first check and then only changes, so that repeated refreshes do not fill the log.
    if (!checkedPermissions_ || screen != *screenRecordingAllowed || input != *inputControlAllowed) {
        Log::info(LogCategory::permissions, "Tela: " + std::string(boolText(screen)) +
                                                ". Acessibilidade: " + std::string(boolText(accessibility)) +
                                                ". Eventos: " + std::string(boolText(events)) + ".");
    }
    checkedPermissions_ = true;
    screenRecordingAllowed = screen;
    inputControlAllowed = input;
}

asio::awaitable<void> Host::refresh() {
    updatePermissions();
    refreshMicrophone();
    if (!*screenRecordingAllowed || !*inputControlAllowed) {
        co_return;
    }
    // Taken before the wait, as the host may be destroyed during it. After the wait only `self` is
    // used, and only once it has been locked.
    auto weak = weak_from_this();
    auto startedUnder = generation_;
    bool hadDisplays = !displays->empty();
    auto source = environment_.displays;
    std::vector<ShareableDisplay> listed;
    bool failed = false;
    try {
        listed = co_await source->shareable();
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted) {
            co_return;
        }
        failed = true;
    } catch (const std::exception&) {
        failed = true;
    }
    auto self = weak.lock();
    auto cancelled =
        (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    // A list requested before a `stop` or restart is thrown away, so that it cannot overwrite the
    // newer state.
    if (!self || cancelled || self->generation_ != startedUnder) {
        co_return;
    }
    if (failed) {
        // While the host is starting or listening, a failed listing keeps the displays already
        // known and raises no problem.
        if (!*self->listening && !*self->starting) {
            self->displays = std::vector<ShareableDisplay>();
            self->problem = "Não foi possível listar os monitores. Confira a conexão e atualize a lista.";
        }
        co_return;
    }
    self->setDisplays(listed);
    if (*self->listening || *self->starting) {
        co_return;
    }
    if (listed.empty()) {
        self->problem = "Conecte um monitor e volte ao Halvex Remote.";
    } else if (!hadDisplays) {
        self->problem = std::nullopt;
    }
}

asio::awaitable<void> Host::refreshing(std::weak_ptr<Host> weak) {
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // The refresh itself holds the host weakly while it waits.
    auto work = self->refresh();
    self.reset();
    co_await std::move(work);
}

// A preferred display that is missing is passed over but not forgotten. With 5 preferred and 1 and
// 2 listed, the main display 1 is selected; once 5 is listed again, it is selected again. An empty
// list leaves `displayID` as it was.
void Host::setDisplays(std::vector<ShareableDisplay> list) {
    displays = list;
    auto has = [&list](std::uint32_t id) {
        for (const auto& display : list) {
            if (display.displayID == id) {
                return true;
            }
        }
        return false;
    };
    if (preferredDisplayID_ && has(*preferredDisplayID_)) {
        displayID = *preferredDisplayID_;
        return;
    }
    if (list.empty()) {
        return;
    }
    auto main = environment_.displays->mainDisplayID();
    displayID = has(main) ? main : list.front().displayID;
}

void Host::refreshMicrophone() {
    bool found = environment_.microphone->deviceFound();
    if (found == *microphoneAvailable) {
        return;
    }
    if (!found) {
        if (session_) {
            // The session closes its bridge and reports the change to the host itself; without a
            // session the flag is cleared directly.
            session_->dropMicrophone();
        } else {
            microphoneActive = false;
        }
    }
    microphoneAvailable = found;
    if (session_) {
        // Reached only when availability has changed, so the viewer is not sent the same state at
        // every refresh.
        session_->send(Control{Control::MicrophoneAvailable{found}});
    }
}

void Host::requestAccessibility() {
    auto& permissions = *environment_.permissions;
    // The pane opens only if both ways of controlling input are denied, in line with
    // `updatePermissions`, which accepts either.
    if (!permissions.accessibilityTrusted(true) && !permissions.postEventsAllowed()) {
        openPrivacyPane("Privacy_Accessibility");
        return;
    }
    Task::spawn(environment_.executors.main, refreshing(weak_from_this()), "refresh");
}

void Host::requestRecording() {
    if (!environment_.permissions->requestScreenCapture()) {
        openPrivacyPane("Privacy_ScreenCapture");
        return;
    }
    Task::spawn(environment_.executors.main, refreshing(weak_from_this()), "refresh");
}

void Host::openPrivacyPane(std::string_view name) {
    environment_.workspace->open(std::string(privacyPanePrefix) + std::string(name));
}

// Can be called after any change: it compares what is wanted with what is held, where zero means
// nothing, so an assertion is neither created twice nor released twice.
void Host::updateSleepAssertion() {
    bool wanted = *keepAwake && *listening;
    if (wanted && assertion_ == 0) {
        assertion_ = environment_.powerAssertions->create(PowerAssertions::Kind::preventUserIdleSystemSleep,
                                                          sleepAssertionName);
    } else if (!wanted && assertion_ != 0) {
        environment_.powerAssertions->release(assertion_);
        assertion_ = 0;
    }
}

}  // namespace halvex
