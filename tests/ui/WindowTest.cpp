/*
 * Checks what the user sees and clicks: the window, the guest sheet, the menu, the tray label, the
 * alerts and the notifications. Most tests sign in with availability paused, write host states
 * directly through HostStates instead of running a real session, render the window, and then find
 * widgets by their exact Portuguese text or object name. Clicks go through the real handlers, and
 * the tests turn the loops until the effect shows. Widgets are looked up again after a render
 * rather than kept, since the window's contents change with the state.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <regex>

#include "UiFixture.h"
#include "app/ui/DisplayLabel.h"
#include "app/ui/GuestAccessSheet.h"
#include "app/ui/HostMenu.h"
#include "app/ui/HostMenuLabel.h"
#include "app/ui/HostWindow.h"
#include "app/ui/LoginItem.h"
#include "app/ui/QtTranslations.h"
#include "app/ui/SessionEndConfirmation.h"
#include "support/HostStates.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

// Matches the whole text, so a changed caption gives null just as a missing button does; tests use
// that null to check absence.
QPushButton* button(QWidget& in, const QString& text) {
    for (auto* candidate : in.findChildren<QPushButton*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

bool shows(QWidget& in, const QString& text) {
    for (auto* label : in.findChildren<QLabel*>()) {
        // Asks whether the label would show if `in` did, so a label hidden inside it does not
        // count, while `in` itself need not be on screen.
        if (label->text() == text && label->isVisibleTo(&in)) {
            return true;
        }
    }
    return false;
}

// Looks at the menu's own actions and not into submenus. Tests call it again after each state
// change, because captions change with the state.
QAction* item(QMenu& menu, const QString& text) {
    for (auto* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Answers the next session-end confirmation with `choice`, after `meanwhile` ran while it was up.
void answerConfirmation(const QString& choice, std::function<void()> meanwhile = {}) {
    // The caller arms this before the click that opens the box, so a timer looks for it instead of
    // expecting it now. The lambda copies its arguments because this function returns before the
    // first tick.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, choice, meanwhile] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no modal widget, or another one such as an alert, the timer keeps polling.
        if (!box || box->objectName() != "sessionEndConfirmation") {
            return;
        }
        // Stopped before anything else, so a tick during `meanwhile` or the click cannot answer
        // twice. The timer is inside its own signal here, so it is deleted later rather than at
        // once.
        poll->stop();
        poll->deleteLater();
        if (meanwhile) {
            // Runs with the box still open, which lets a test change the session between the
            // question and the answer.
            meanwhile();
        }
        for (auto* answer : box->buttons()) {
            if (answer->text() == choice) {
                answer->click();
            }
        }
    });
    poll->start(5);
}

// Adds a real HostWindow to the fixture. The window is built on the delegate, so the delegate has
// to exist first and outlive it.
class WindowTest : public UiFixture {
  protected:
    void openWindow() {
        window =
            std::make_unique<HostWindow>(*delegate, std::make_shared<QtWorkspace>(), [] { return false; });
        window->show();
        // Draws the present state at once, so a test can look for widgets without turning the
        // loops first.
        window->render();
    }
    void signedInWindow() {
        // Paused, because showing the window would otherwise start availability; tests that need a
        // listening host set that state themselves.
        signIn(true);
        openWindow();
    }
    // A session as the window sees one.
    void connect() {
        // Writes the state alone, with no peer or authorization behind it. A session ID is enough
        // for the window and the confirmation to treat the host as connected.
        HostStates::set(delegate->host->activeSessionID, randomUuid());
        window->render();
    }
    void clickAndSettle(const QString& text) {
        auto* target = button(*window, text);
        // Inside a helper this leaves the helper and not the test; it keeps a missing button from
        // being dereferenced.
        ASSERT_NE(target, nullptr) << text.toStdString();
        target->click();
        // Whether the click signs out or keeps the account is what the tests check, so it runs a while.
        runQuietPeriod(30ms);
        window->render();
    }

    // Belonging to the derived class, it is destroyed before the fixture's destructor takes the
    // delegate down.
    std::unique_ptr<HostWindow> window;
};

// The second argument is the main display's identifier. Display 1 equals it and becomes Principal,
// while display 3 is named by its number; the size comes from the last two values and the origin
// at 1512 does not appear.
TEST(DisplayLabel, NamesTheMainDisplayAndOthersByIdentifier) {
    EXPECT_EQ(displayLabel({1, {0, 0, 1512, 982}}, 1), "Principal · 1512 × 982");
    EXPECT_EQ(displayLabel({3, {1512, 0, 1920, 1080}}, 1), "Monitor 3 · 1920 × 1080");
}

TEST(QtTranslations, StandardButtonsSpeakPortuguese) {
    QTranslator translator;
    if (!loadQtTranslations(translator)) {
        GTEST_SKIP() << "Qt's translations are not installed (package qt6-translations-l10n)";
    }
    QMessageBox box(QMessageBox::Question, "Halvex Remote", "?", QMessageBox::Cancel | QMessageBox::Open);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "Cancelar");
    EXPECT_EQ(box.button(QMessageBox::Open)->text(), "Abrir");
    // Translations act on the whole application, so this one is taken out again before other tests
    // run.
    QCoreApplication::removeTranslator(&translator);
}

// Compares the whole text, so an added line or a trailing line break would fail too. The
// invitation's time is the present moment and has no place in the copy.
TEST(GuestCopy, HasExactlyThreeLines) {
    Invitation invitation{"ABCD-1234", "senha-9", std::chrono::system_clock::now(), 0};
    EXPECT_EQ(GuestAccessSheet::copiedText(invitation), "Halvex Remote\nCódigo: ABCD-1234\nSenha: senha-9");
}

// Both cases run in one test, so each round ends by taking down its window and delegate as the
// fixture's destructor would.
TEST_F(WindowTest, ShowingTheWindowStartsAvailabilityUnlessPaused) {
    for (bool paused : {true, false}) {
        SCOPED_TRACE(paused);
        storeGrant();
        makeDelegate();
        // Restores the account without launchFinished, so the startup task cannot start
        // availability and a listening host can be credited to the window.
        Task::spawn(main, delegate->account->restore(), "restore");
        ASSERT_TRUE(runUntil([this] { return delegate->account->profile->has_value(); }));
        delegate->host->updatePermissions();
        delegate->host->availabilityPaused = paused;
        openWindow();
        if (paused) {
            // Paused, the window starts nothing.
            runQuietPeriod(50ms);
        } else {
            // The result is left to the check below, which covers both rounds.
            runUntil([this] { return *delegate->host->listening; });
        }
        EXPECT_EQ(*delegate->host->listening, !paused);
        // The window goes first, since it was built on the delegate.
        window.reset();
        onMain([this] { delegate->willTerminate(); });
        // The cancelled tasks unwind before the delegate goes; nothing marks when the last one has.
        runQuietPeriod(20ms);
        delegate.reset();
    }
}

// No answer is armed here: if a confirmation did open, nobody would accept it and the profile
// would still be there.
TEST_F(WindowTest, SignOutWithoutSessionHappensAtOnce) {
    signedInWindow();
    clickAndSettle("Sair da conta");
    EXPECT_FALSE(delegate->account->profile->has_value());
    EXPECT_NE(button(*window, "Entrar com Halvex OS"), nullptr);
}

// Takes the three ways out of the question in turn: refused, accepted after the session has
// already ended, and accepted while it is still on. Just the last one signs out.
TEST_F(WindowTest, SignOutWithSessionAsksFirst) {
    signedInWindow();
    connect();
    answerConfirmation("Cancelar");
    clickAndSettle("Sair da conta");
    EXPECT_TRUE(delegate->account->profile->has_value());
    // A confirmation left pending would make the next guarded click be ignored.
    EXPECT_FALSE(SessionEndConfirmation::pending());

    // The answer accepts, but the session it was about is gone by then, so the guarded sign-out
    // must not run.
    answerConfirmation("Encerrar sessão",
                       [this] { HostStates::set(delegate->host->activeSessionID, std::nullopt); });
    clickAndSettle("Sair da conta");
    EXPECT_TRUE(delegate->account->profile->has_value()) << "the session ended while the alert was up";

    // The previous round cleared the session ID, so a new session is needed for the question to
    // appear again.
    connect();
    answerConfirmation("Encerrar sessão");
    clickAndSettle("Sair da conta");
    EXPECT_FALSE(delegate->account->profile->has_value());
}

TEST_F(WindowTest, ASecondGuardedClickWhileOneIsPendingIsIgnored) {
    signedInWindow();
    connect();
    int asked = 0;
    // guard returns while its question is still open, which is why the second call can be made
    // before any answer.
    SessionEndConfirmation::guard(delegate->host, "Primeiro?", [&] { ++asked; });
    // Adds 10 rather than 1 so the total tells which action ran: 1 is the first alone, 10 the
    // second alone and 11 both.
    SessionEndConfirmation::guard(delegate->host, "Segundo?", [&] { asked += 10; });
    EXPECT_TRUE(SessionEndConfirmation::pending());
    // Armed after the box is up this time; the polling timer finds it all the same.
    answerConfirmation("Encerrar sessão");
    runUntil([] { return !SessionEndConfirmation::pending(); });
    EXPECT_EQ(asked, 1);
}

// Starts from an online host with the picker and sharing usable, so that what is disabled
// afterwards comes from the session.
TEST_F(WindowTest, WhileConnectedThePickerAndGuestAccessAreDisabledAndTheSheetCloses) {
    signedInWindow();
    HostStates::set(delegate->host->listening, true);
    HostStates::set(delegate->host->relayOnline, true);
    window->render();
    auto* picker = window->findChild<QComboBox*>("displayPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isEnabled());
    // The items follow the order of the fixture's display list, main display first.
    EXPECT_EQ(picker->itemText(0), "Principal · 1512 × 982");
    EXPECT_EQ(picker->itemText(1), "Monitor 3 · 1920 × 1080");
    window->showSharing();
    ASSERT_TRUE(window->sheet());

    connect();
    // The sheet may be gone or merely hidden; both count as closed.
    runUntil([this] { return !(window->sheet() && window->sheet()->isVisible()); });
    // Found again instead of using `picker`, because connect() rendered the window in between.
    EXPECT_FALSE(window->findChild<QComboBox*>("displayPicker")->isEnabled());
    EXPECT_FALSE(button(*window, "Acesso para convidados")->isEnabled());
    EXPECT_TRUE(shows(*window, "Desconecte o iPad para gerar outro convite."));
    EXPECT_FALSE(window->sheet() && window->sheet()->isVisible());
}

TEST_F(WindowTest, APendingInvitationShowsNoCodeAndKeepsGenerateDisabled) {
    signedInWindow();
    HostStates::set(delegate->host->listening, true);
    HostStates::set(delegate->host->relayOnline, true);
    // With no time set the invitation counts as pending, so its code must stay hidden although the
    // host already holds it.
    HostStates::set(delegate->host->guestInvite, Invitation{"PEND-0001", "segredo", std::nullopt, 0});
    window->render();
    window->showSharing();
    auto& sheet = *window->sheet();
    EXPECT_FALSE(shows(sheet, "PEND-0001"));
    EXPECT_FALSE(button(sheet, "Gerar convite")->isEnabled());

    // Setting a time makes the same invitation ready. The open sheet follows the state without a
    // render, and the hyphen counts in the grouping: nine characters split into PEND, -000 and 1.
    HostStates::set(delegate->host->guestInvite,
                    Invitation{"PEND-0001", "segredo", std::chrono::system_clock::now(), 0});
    // Shown in groups of four for reading aloud; copied whole.
    EXPECT_TRUE(shows(sheet, "PEND -000 1"));
    button(sheet, "Copiar código e senha")->click();
    EXPECT_EQ(clipboard->text, "Halvex Remote\nCódigo: PEND-0001\nSenha: segredo");
    EXPECT_EQ(sheet.copyFeedback(), "Código e senha copiados.");
}

// An installed plug-in of a fixed version, whatever this machine has installed.
struct InstalledBundle : DriverBundleInfo {
    // Empty stands for nothing installed. Tests keep the shared pointer and fill this in later to
    // play an installation.
    std::optional<std::string> version;
    std::optional<std::string> bundleVersion(const std::filesystem::path&) override { return version; }
};

// Walks through four stages: no plug-in, plug-in without a device, device available, and device in
// use. The window reads the plug-in's version and the host's states when it renders, so a render
// follows each change.
TEST_F(WindowTest, TheMicrophoneSectionFollowsTheDevice) {
    signedInWindow();
    auto installed = std::make_shared<InstalledBundle>();
    delegate->bundleInfo = installed;
    window->render();
    EXPECT_TRUE(shows(*window, "Microfone remoto ainda indisponível"));
    EXPECT_NE(button(*window, "Instalar microfone remoto"), nullptr);
    installed->version = "2";
    window->render();
    EXPECT_EQ(button(*window, "Instalar microfone remoto"), nullptr);
    EXPECT_NE(button(*window, "Verificar microfone"), nullptr);
    // The audio host is a user service: started, not waited for with a restart.
    EXPECT_NE(button(*window, "Iniciar microfone remoto"), nullptr);
    EXPECT_FALSE(shows(*window, "Reinicie o computador para disponibilizar o microfone remoto."));
    HostStates::set(delegate->host->microphoneAvailable, true);
    window->render();
    EXPECT_TRUE(shows(*window, "Microfone remoto disponível"));
    EXPECT_TRUE(shows(
        *window,
        "Selecione Halvex Remote Microphone como entrada no aplicativo do computador e ative o microfone no "
        "iPad."));
    HostStates::set(delegate->host->microphoneActive, true);
    window->render();
    EXPECT_TRUE(shows(*window, "Microfone do iPad em uso"));
}

// Refuses to install, saying which package it was given.
struct RefusingInstaller : MicrophoneInstaller {
    std::filesystem::path bundle() const override { return "/nonexistent"; }
    // The path is taken by value, so it lives in the coroutine's frame. The returned text is the
    // reason the alert shows, and it carries the file name so the test can see which package was
    // chosen.
    boost::asio::awaitable<std::optional<std::string>> install(std::filesystem::path package) override {
        co_return "Recusado: " + package.filename().string();
    }
    boost::asio::awaitable<std::optional<std::string>> start() override { co_return "Não iniciado."; }
};

// Follows both buttons from click to alert. The installer's work is a coroutine, so the alert
// appears after the loops have turned.
TEST_F(WindowTest, TheMicrophoneButtonsInstallFromTheApplicationsPackageAndSayWhatFailed) {
    signedInWindow();
    auto installed = std::make_shared<InstalledBundle>();
    delegate->bundleInfo = installed;
    delegate->microphoneInstaller = std::make_shared<RefusingInstaller>();
    window->render();
    // Joins the alert's title line and reason into one string and gives an empty one while no
    // alert is visible, which makes it usable both as a condition to wait for and as the value to
    // compare.
    auto alertText = [&] {
        auto* box = window->findChild<QMessageBox*>("alert");
        return box && box->isVisible() ? box->text() + " / " + box->informativeText() : QString();
    };
    // The build tree's package, beside the tests' folder as beside the program's.
    button(*window, "Instalar microfone remoto")->click();
    EXPECT_TRUE(runUntil([&] { return !alertText().isEmpty(); }));
    EXPECT_EQ(alertText(), "Não foi possível abrir o instalador / Recusado: Halvex Remote Microphone.deb");
    // Closed so that the first alert is no longer visible when the second is awaited.
    window->findChild<QMessageBox*>("alert")->close();

    // With a version present the window offers to start the microphone instead of installing it.
    installed->version = "2";
    window->render();
    button(*window, "Iniciar microfone remoto")->click();
    // Waits for this alert's own opening words, so the text of the first one could not satisfy it.
    EXPECT_TRUE(runUntil([&] { return alertText().startsWith("Não foi possível iniciar"); }))
        << alertText().toStdString();
    EXPECT_EQ(alertText(), "Não foi possível iniciar o microfone remoto / Não iniciado.");
}

TEST_F(WindowTest, TheAvailabilityItemIsDisabledWhileSignedOut) {
    makeDelegate();
    // Permissions are read first so that being signed out is what remains to disable the item;
    // signed in, the same item is enabled in the next test.
    delegate->host->updatePermissions();
    HostMenu menu(*delegate, [] {});
    auto* availability = item(menu.menu(), "Disponibilizar este computador");
    ASSERT_NE(availability, nullptr);
    EXPECT_FALSE(availability->isEnabled());
}

// Drives the host through its states and checks that the menu and tray label follow without the
// window being rendered.
TEST_F(WindowTest, TheMenuFollowsTheSession) {
    signedInWindow();
    delegate->host->updatePermissions();
    HostMenu menu(*delegate, [] {});
    HostMenuLabel label(*delegate->host);
    EXPECT_TRUE(item(menu.menu(), "Disponibilizar este computador")->isEnabled());
    EXPECT_FALSE(item(menu.menu(), "Desconectar iPad")->isEnabled());

    // Each obstacle is set and undone alone, so a failure shows which one the menu missed.
    HostStates::set(delegate->host->starting, true);
    EXPECT_FALSE(item(menu.menu(), "Disponibilizar este computador")->isEnabled()) << "starting";
    HostStates::set(delegate->host->starting, false);
    // The fake's new value reaches the host through updatePermissions, so the call is repeated
    // after each change.
    permissions->screen = false;
    delegate->host->updatePermissions();
    EXPECT_FALSE(item(menu.menu(), "Disponibilizar este computador")->isEnabled()) << "missing a permission";
    permissions->screen = true;
    delegate->host->updatePermissions();

    // Goes through the real start, which takes turns of the loops; the item's caption then becomes
    // the one for stopping.
    item(menu.menu(), "Disponibilizar este computador")->trigger();
    ASSERT_TRUE(runUntil([this] { return *delegate->host->listening; }));
    EXPECT_EQ(item(menu.menu(), "Parar de disponibilizar")->isEnabled(), true);
    HostStates::set(delegate->host->relayOnline, true);
    EXPECT_EQ(label.shown(), Host::Status::online);
    EXPECT_EQ(label.tray().toolTip(), "Halvex Remote: Disponível pela internet");
    // A session takes precedence over being online. Clearing it below brings back the online
    // status, because `relayOnline` is still set.
    HostStates::set(delegate->host->activeSessionID, randomUuid());
    EXPECT_EQ(label.shown(), Host::Status::connected);
    EXPECT_TRUE(item(menu.menu(), "Desconectar iPad")->isEnabled());
    EXPECT_EQ(menu.menu().actions().front()->text(), "iPad conectado");
    HostStates::set(delegate->host->activeSessionID, std::nullopt);
    EXPECT_EQ(label.shown(), Host::Status::online);

    // Stopping takes effect within the call, so nothing is waited for. It also marks availability
    // as paused, which keeps a later launch from starting it.
    item(menu.menu(), "Parar de disponibilizar")->trigger();
    EXPECT_FALSE(*delegate->host->listening);
    EXPECT_TRUE(delegate->host->availabilityPaused);
    EXPECT_FALSE(item(menu.menu(), "Parar de disponibilizar"));
}

// The desktop's notifications, as the user would have seen them.
class RecordedNotifications : public Notifications {
  public:
    void post(const std::string& title, const std::string& body) override {
        posted.emplace_back(title, body);
    }
    std::vector<std::pair<std::string, std::string>> posted;
};

// One session is reported in three places, and they must agree on who it is and since when.
TEST_F(WindowTest, WhoIsConnectedAndSinceWhenShowsInTheWindowTheTrayAndNotifications) {
    signedInWindow();
    auto notifications = std::make_shared<RecordedNotifications>();
    // Connected before the first session, since notices are checked from the first one on.
    delegate->sessionWatch->notifyThrough(notifications);
    HostMenuLabel label(*delegate->host, delegate->sessionWatch.get());
    // Checks the shape and not the hour, for example \" conectado desde 09:05\" at the end of the
    // line.
    std::regex since(" conectado desde [0-9]{2}:[0-9]{2}$");
    // A legacy session is presented as the owner's, so two of the three kinds expect the same
    // name.
    for (const auto& [kind, who] :
         {std::pair{SessionKind::guest, "Convidado"}, std::pair{SessionKind::owner, "iPad do dono"},
          std::pair{SessionKind::legacy, "iPad do dono"}}) {
        // The authorization carries the kind, so it is in place before the session ID announces
        // the connection.
        delegate->host->pendingAuthorization = Authorization{randomUuid(), {}, kind, std::nullopt};
        HostStates::set(delegate->host->activeSessionID, randomUuid());
        window->render();
        auto* line = window->findChild<QLabel*>("sessionConnection");
        ASSERT_NE(line, nullptr) << who;
        EXPECT_TRUE(line->text().startsWith(who)) << line->text().toStdString();
        EXPECT_TRUE(std::regex_search(line->text().toStdString(), since)) << line->text().toStdString();
        EXPECT_TRUE(label.tray().toolTip().endsWith("\n" + line->text()))
            << label.tray().toolTip().toStdString();
        // Stops the test here if nothing was posted, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(notifications->posted.empty());
        EXPECT_EQ(notifications->posted.back().first, std::string(who) + " conectado");

        // The name must still be known at this point: the closing notice says who disconnected.
        HostStates::set(delegate->host->activeSessionID, std::nullopt);
        window->render();
        EXPECT_EQ(window->findChild<QLabel*>("sessionConnection"), nullptr);
        EXPECT_FALSE(label.tray().toolTip().contains("desde"));
        EXPECT_EQ(notifications->posted.back().first, "Sessão encerrada");
        EXPECT_EQ(notifications->posted.back().second, std::string(who) + " desconectado.");
    }

    auto& files = *delegate->host->files();
    // The notice is posted as the value is assigned, with no loop turned in between. 2048 bytes
    // are 2 × 1024, written with a decimal comma as 2,00 KiB.
    files.request = FileOffer{randomUuid(), "plano.pdf", 2048};
    EXPECT_EQ(notifications->posted.back(),
              std::pair(std::string("Arquivo oferecido"),
                        std::string("plano.pdf (2,00 KiB) aguarda resposta na janela do Halvex Remote.")));
    // The notice splits the path into the file name and the folder that holds it.
    files.receivedFile = std::filesystem::path("/home/ana/Downloads/Halvex Remote/plano.pdf");
    EXPECT_EQ(notifications->posted.back(),
              std::pair(std::string("Arquivo salvo"),
                        std::string("plano.pdf está em /home/ana/Downloads/Halvex Remote.")));
}

TEST_F(WindowTest, TheOpenAtLoginSwitchWritesAndRemovesTheAutostartEntry) {
    // Lies in the test's folder, so the switch does not touch the user's own autostart entries and
    // the fixture removes the result.
    auto config = folder / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    signIn(true);
    // Shares the fixture's settings, so the test can read back the choice the switch stores.
    auto item = std::make_shared<LoginItem>(defaults, "/usr/bin/halvex-remote");
    // Built here rather than by openWindow, which passes no login item.
    window = std::make_unique<HostWindow>(
        *delegate, std::make_shared<QtWorkspace>(), [] { return false; }, item);
    window->show();
    window->render();
    auto entry = config / "autostart/halvex-remote.desktop";
    auto* atLogin = window->findChild<QCheckBox*>("openAtLogin");
    ASSERT_NE(atLogin, nullptr);
    // Nothing has been stored yet, so this is the default.
    EXPECT_TRUE(atLogin->isChecked()) << "on by default once signed in";
    atLogin->click();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(defaults->boolean(LoginItem::key), false);
    // The switch found after this render has to take its position from the stored choice, which is
    // now off.
    window->render();
    atLogin = window->findChild<QCheckBox*>("openAtLogin");
    EXPECT_FALSE(atLogin->isChecked()) << "the stored choice";
    atLogin->click();
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(defaults->boolean(LoginItem::key), true);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace halvex::test
