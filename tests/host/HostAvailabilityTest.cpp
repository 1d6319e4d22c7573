/*
 * Drives a host built on fakes through the life of its availability: starting to listen, failing
 * to start, pausing, stopping, and reacting to permission, account, display and setting changes.
 * Tests change a fake, such as the keychain map, the permissions or the stored defaults, and then
 * read the host's published state back. A start is refused until updatePermissions() has run,
 * which is the order startListening() keeps. Effects that arrive later through the io loop are
 * awaited with runUntil(), and the absence of an effect is checked after a quiet period.
 */
#include "HostFixture.h"
#include "support/HostStates.h"

namespace halvex::test {
namespace {

using HostAvailabilityTest = HostFixture;

constexpr std::string_view startFailure = "Não foi possível disponibilizar o Mac. Tente de novo. ";

TEST_F(HostAvailabilityTest, StartListensWithTheIdentityAndTheStoredPassword) {
    // The entry must be in place before the start, because the start is what reads it and turns
    // hasDefaultPassword true.
    keychain["guest-default-password-42"] = "senha padrão";
    startListening();
    EXPECT_FALSE(*host->starting);
    EXPECT_EQ(*host->macID, savedID);
    EXPECT_TRUE(*host->hasDefaultPassword);
    EXPECT_EQ(host->status(), Host::Status::preparing);
    EXPECT_FALSE(host->canStart());
}

TEST_F(HostAvailabilityTest, StartWithoutWhatItNeedsLeavesEverythingAlone) {
    // "anterior" is a marker. A refused start has to leave it alone, which tells a refusal apart
    // from a failed start, since that one writes its own reason.
    HostStates::set(host->problem, "anterior");
    host->start(account);
    EXPECT_FALSE(*host->listening) << "permissions were never checked";

    // From here the permissions are known and granted, so only the account without an id can hold
    // the start back.
    host->updatePermissions();
    host->start(std::make_shared<FakeHostAccount>(std::nullopt));
    EXPECT_FALSE(*host->listening);

    // The permissions change after the last updatePermissions(), and the start must still be
    // refused: grants remembered from an earlier check are not enough.
    permissions->accessibility = false;
    permissions->events = false;
    host->start(account);
    EXPECT_FALSE(*host->listening);
    EXPECT_EQ(*host->problem, "anterior");

    // Accessibility stays denied, so this start shows that the events permission alone is enough
    // for input control.
    permissions->events = true;
    host->updatePermissions();
    host->start(account);
    ASSERT_TRUE(*host->listening);
    auto port = host->listenerPort();
    // Starting while already listening is a no-op. The unchanged port shows that the listener was
    // not replaced.
    host->start(account);
    EXPECT_EQ(host->listenerPort(), port);
}

TEST_F(HostAvailabilityTest, FailedStartsShowTheirReason) {
    // Makes loadIdentity throw. The shown problem is the general start failure followed by the
    // text of that error, and no sleep assertion may be left held.
    identityFails = true;
    host->updatePermissions();
    host->start(account);
    EXPECT_FALSE(*host->listening);
    EXPECT_FALSE(*host->starting);
    EXPECT_EQ(*host->problem,
              std::string(startFailure) + "Não foi possível carregar a identidade deste Mac.");
    EXPECT_EQ(host->status(), Host::Status::error);
    EXPECT_TRUE(power->held.empty());

    identityFails = false;
    // A number stored where a password string belongs makes the start fail instead of counting as
    // no password. Only the prefix is compared, as the rest comes from the error raised on the
    // way.
    keychain["guest-default-password-42"] = 5;
    host->start(account);
    EXPECT_FALSE(*host->listening);
    EXPECT_TRUE(host->problem->has_value());
    EXPECT_TRUE(host->problem->value().starts_with(startFailure));
}

TEST_F(HostAvailabilityTest, StopClearsTheAvailability) {
    keychain["guest-default-password-42"] = "senha padrão";
    startListening();
    // These values are written straight into the host's state so that stop() has something to
    // clear; no relay or invitation request runs here.
    HostStates::set(host->guestInvite, Invitation{"ABCDEFGHIJKL", "SENHA", {}, 0});
    HostStates::set(host->inviteMessage, std::string("Preparando convite…"));
    HostStates::set(host->relayOnline, true);
    // Read before the stop, because the viewer below needs the old port to show that nothing
    // accepts connections there any more.
    auto port = *host->listenerPort();
    onMain([&] { host->stop(); });
    EXPECT_FALSE(*host->listening);
    EXPECT_EQ(*host->macID, std::nullopt);
    EXPECT_EQ(*host->guestInvite, std::nullopt);
    EXPECT_EQ(*host->inviteMessage, "");
    EXPECT_FALSE(*host->hasDefaultPassword);
    EXPECT_FALSE(*host->relayOnline);
    EXPECT_EQ(*host->problem, std::nullopt);
    EXPECT_TRUE(power->held.empty());
    EXPECT_EQ(host->status(), Host::Status::off);
    Viewer late(io, port);
    EXPECT_TRUE(runUntil([&] { return late.closed(); }));
    EXPECT_TRUE(late.refused());
}

TEST_F(HostAvailabilityTest, SleepAssertionIsHeldExactlyWhileListeningAndKeptAwake) {
    EXPECT_TRUE(*host->keepAwake) << "absent means true";
    startListening();
    EXPECT_EQ(power->held.size(), 1u);
    // Changing the setting while listening takes effect at once: the assertion is released and the
    // choice is stored, with no restart of the availability.
    host->setKeepAwake(false);
    EXPECT_TRUE(power->held.empty());
    EXPECT_EQ(defaults->boolean(Host::keepAwakeKey), false);
    host->setKeepAwake(true);
    EXPECT_EQ(power->held.size(), 1u);
    EXPECT_EQ(power->held.begin()->second, "Halvex Remote disponível");
    onMain([&] { host->stop(); });
    EXPECT_TRUE(power->held.empty());

    // The host is stopped, so this only changes the stored setting. The defaults object outlives
    // the host, and the one built by makeHost() reads the value from it.
    host->setKeepAwake(false);
    makeHost();
    EXPECT_FALSE(*host->keepAwake) << "read back at the next launch";
    startListening();
    EXPECT_TRUE(power->held.empty());
}

TEST_F(HostAvailabilityTest, AccountChangesStopOnlyForAnotherAccount) {
    startListening();
    account->update(accountID);
    // The same account again does not stop availability.
    runQuietPeriod(std::chrono::milliseconds(5));
    EXPECT_TRUE(*host->listening);

    account->update(7);
    EXPECT_TRUE(*host->listening) << "the stop is posted";
    EXPECT_TRUE(runUntil([&] { return !*host->listening; }));

    // A notification of the previous availability that lands after stop and start does nothing.
    account->update(accountID);
    host->start(account);
    ASSERT_TRUE(*host->listening);
    // The change of account posts a stop for the availability running now. That one is then
    // stopped and a new one started, which the earlier notification must not touch.
    account->update(7);
    onMain([&] { host->stop(); });
    account->update(accountID);
    host->start(account);
    runQuietPeriod(std::chrono::milliseconds(10));
    EXPECT_TRUE(*host->listening);

    // Losing the account id counts as a change to another account and stops the availability too.
    account->update(std::nullopt);
    EXPECT_TRUE(runUntil([&] { return !*host->listening; }));
}

TEST_F(HostAvailabilityTest, SetDisplaysChoosesPreferredThenMainThenFirst) {
    const ShareableDisplay main{7, {}}, other{9, {}}, third{11, {}};
    // The fixture names 7 as the main display, so it wins although 9 is listed first.
    host->setDisplays({other, main});
    EXPECT_EQ(*host->displayID, 7u);
    // Without the main display the first of the list is taken, here 9.
    host->setDisplays({other, third});
    EXPECT_EQ(*host->displayID, 9u);
    // An empty list keeps the last choice instead of clearing it.
    host->setDisplays({});
    EXPECT_EQ(*host->displayID, 9u);

    // Stored before the host is rebuilt, so the new host starts with 11 as its preference, and 11
    // then wins over the main display 7.
    defaults->setInteger(Host::preferredDisplayKey, 11);
    makeHost();
    host->setDisplays({main, third});
    EXPECT_EQ(*host->displayID, 11u);

    // 2^33 does not fit a 32-bit display id. Cutting it down would give 0, a wrong id, so the
    // value has to read as no preference.
    defaults->setInteger(Host::preferredDisplayKey, std::int64_t(1) << 33);
    makeHost();
    EXPECT_EQ(host->preferredDisplayID(), std::nullopt);
}

TEST_F(HostAvailabilityTest, PauseAndResumeAreRememberedAndChosenDisplaysStored) {
    startListening();
    // Pausing stops listening and also sets availabilityPaused; resume() clears the flag and
    // starts again with the given account.
    onMain([&] { host->pause(); });
    EXPECT_TRUE(host->availabilityPaused);
    EXPECT_FALSE(*host->listening);
    onMain([&] { host->resume(account); });
    EXPECT_FALSE(host->availabilityPaused);
    EXPECT_TRUE(*host->listening);

    host->chooseDisplay(9);
    EXPECT_EQ(*host->displayID, 9u);
    EXPECT_EQ(defaults->integer(Host::preferredDisplayKey), 9);
    // The choice holds over the main display while it is listed.
    host->setDisplays({{7, {}}, {9, {}}});
    EXPECT_EQ(*host->displayID, 9u);
}

TEST_F(HostAvailabilityTest, RefreshShowsDisplayProblemsOnlyWhileUnavailable) {
    auto refresh = [&] {
        // refresh() is a task that makes progress only while the io loop runs, so each call is
        // driven to its end before the state is read.
        auto task = Task::spawn(io.get_executor(), host->refresh(), "test");
        runUntil([&] { return task.finished(); });
    };
    displays->listed = {};
    refresh();
    EXPECT_EQ(*host->problem, "Conecte um monitor e volte ao Halvex Remote.");
    displays->listed = {{7, {}}};
    refresh();
    EXPECT_EQ(*host->problem, std::nullopt);
    EXPECT_EQ(host->displays->size(), 1u);

    displays->failing = true;
    refresh();
    EXPECT_EQ(*host->problem, "Não foi possível listar os monitores. Confira a conexão e atualize a lista.");
    EXPECT_TRUE(host->displays->empty());

    displays->failing = false;
    displays->listed = {};
    // While the host listens, an empty list must not raise the problem that the same list raised
    // above.
    startListening();
    refresh();
    EXPECT_EQ(*host->problem, std::nullopt);

    // A listing that completes after a stop changes nothing.
    onMain([&] { host->stop(); });
    HostStates::set(host->problem, "anterior");
    // The stop lands in the middle of the listing and clears the problem. Finding nullopt
    // afterwards, and not the request to connect a monitor, shows that the empty result was
    // dropped.
    displays->whileListing = [&] { host->stop(); };
    refresh();
    EXPECT_EQ(*host->problem, std::nullopt);
    EXPECT_TRUE(host->displays->empty());
}

TEST_F(HostAvailabilityTest, PermissionsAreLoggedWhenTheyChangeAndRequestsOpenPanes) {
    host->updatePermissions();
    // Nothing changed since the first check, so this one logs nothing: three checks give two
    // lines.
    host->updatePermissions();
    permissions->screen = false;
    host->updatePermissions();
    EXPECT_EQ(logLines, (std::vector<std::string>{"Tela: true. Acessibilidade: true. Eventos: true.",
                                                  "Tela: false. Acessibilidade: true. Eventos: true."}));
    EXPECT_FALSE(host->canStart());

    // A request that is not granted opens the matching settings pane, one for the screen and one
    // for accessibility.
    permissions->grantsScreen = false;
    host->requestRecording();
    permissions->accessibility = false;
    permissions->events = false;
    host->requestAccessibility();
    EXPECT_EQ(
        workspace->opened,
        (std::vector<std::string>{
            "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture",
            "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility"}));

    // Accessibility is still denied here, so input control is allowed through events alone.
    permissions->grantsScreen = true;
    permissions->events = true;
    host->requestRecording();
    EXPECT_TRUE(runUntil([&] { return *host->screenRecordingAllowed && *host->inputControlAllowed; }));
}

}  // namespace
}  // namespace halvex::test
