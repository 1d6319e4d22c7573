/*
 * Builds the main window as a scrollable page that is replaced as a whole instead of being updated
 * control by control. A change seen by the observation schedules one `render`, which reads the
 * current state of the host and the account and lays out the header, the account panel and, with a
 * profile, the controls. Button handlers call the host or the account directly or start coroutines
 * through `runTask`, and the page follows when the observables change. Signing out and reopening
 * pass through `SessionEndConfirmation` first.
 */
#include "app/ui/HostWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "app/base/Log.h"
#include "app/microphone/MicrophoneBridge.h"
#include "app/platform/DriverBundleInfo.h"
#include "app/ui/DisplayLabel.h"
#include "app/ui/FileExchangePanel.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/SessionEnd.h"
#include "app/ui/SessionEndConfirmation.h"
#include "app/ui/StatusPresentation.h"
#include "app/ui/WindowStyle.h"

// The product mark lives in a static library, whose resources Qt does not register by itself.
static void registerResources() {
    // The macro declares the resource initialiser in the enclosing scope, so this function has to
    // stay outside any namespace to link.
    Q_INIT_RESOURCE(resources);
}

namespace halvex {

namespace asio = boost::asio;

namespace {

// The widget has no parent yet; whoever adds it to a layout hands its ownership to the page. The
// layout is always a `QVBoxLayout`, which the cast in `add` below relies on.
QWidget* column(int spacing) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

void add(QWidget* to, QWidget* widget) {
    to->layout()->addWidget(widget);
}

// `to` must come from `column`, since the cast to `QVBoxLayout` is unchecked.
void add(QWidget* to, QLayout* layout) {
    static_cast<QVBoxLayout*>(to->layout())->addLayout(layout);
}

const QColor red(0xc6, 0x28, 0x28);
const QColor orange(0xe6, 0x7e, 0x22);
const QColor green(0x1e, 0x8e, 0x3e);

// The microphone installer package, among the application's resources: next to the build tree's
// program, or in the installed share folder.
std::optional<QString> installerPackage() {
    // The first existing file wins, so a package next to the build tree's program comes before an
    // installed one. For a program in `/usr/bin` the second candidate is
    // `/usr/bin/../share/halvex-remote/…`, and the canonical path removes the `..`.
    auto folder = QCoreApplication::applicationDirPath();
    for (const auto& candidate : {folder + "/../Halvex Remote Microphone.deb",
                                  folder + "/../share/halvex-remote/Halvex Remote Microphone.deb"}) {
        if (QFileInfo(candidate).isFile()) {
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return std::nullopt;
}

}  // namespace

// `wasConnected_` starts from the host's present state, so a window created during a session does
// not take that session for a new one. The first `render` runs directly at the end, so the page is
// there before the window is shown.
HostWindow::HostWindow(HostAppDelegate& delegate, std::shared_ptr<QtWorkspace> workspace,
                       std::function<bool()> relaunch, std::shared_ptr<LoginItem> loginItem)
    : delegate_(delegate),
      workspace_(std::move(workspace)),
      relaunch_(std::move(relaunch)),
      loginItem_(std::move(loginItem)),
      availability_(delegate),
      scroll_(new QScrollArea),
      wasConnected_(delegate.host->connected()),
      observation_(*delegate.host, *delegate.account, [this] { scheduleRender(); }) {
    registerResources();
    setObjectName("halvex-remote");
    setWindowTitle("Halvex Remote");
    setWindowIcon(QIcon(":/HalvexRemoteMark.png"));
    setMinimumSize(510, 560);
    resize(570, 620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_);
    // Coming back to the application refreshes the host, since permissions or monitors may have
    // changed while the user was elsewhere. Passing `this` as context ends the connection with the
    // window.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             refreshSoon();
                         }
                     });
    render();
}

// Work started by this window is cancelled with it, whether or not it has finished.
HostWindow::~HostWindow() {
    for (auto& task : tasks_) {
        task.cancel();
    }
}

template <typename F>
void HostWindow::runTask(F work, const char* name) {
    // Finished tasks are dropped only here, when the next one starts, which keeps the list from
    // growing with every click.
    std::erase_if(tasks_, [](const Task& task) { return task.finished(); });
    tasks_.push_back(Task::spawn(delegate_.executors.main, work(), name));
}

void HostWindow::refreshSoon() {
    runTask(
        [host = std::weak_ptr<Host>(delegate_.host)]() -> asio::awaitable<void> {
            if (auto strong = host.lock()) {
                co_await strong->refresh();
            }
        },
        "refresh");
}

// `automaticStart_` also marks the first showing: later ones find it set and neither refresh nor
// create another.
void HostWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!automaticStart_) {
        refreshSoon();
        automaticStart_ =
            std::make_unique<AutomaticStart>(delegate_.executors, delegate_.host, delegate_.signedIn);
    }
}

// Changes that arrive together end in one render. The first sets the flag and queues the timer,
// and the others find the flag set; five changes in one turn of the event loop rebuild the page
// once. The timer belongs to `this`, so it does not fire after the window is destroyed.
void HostWindow::scheduleRender() {
    // Never inside the notification of a control of the page itself, which the render replaces.
    if (!renderScheduled_) {
        renderScheduled_ = true;
        QTimer::singleShot(0, this, [this] { render(); });
    }
}

void HostWindow::render() {
    // Cleared before any state is read, so a change that comes up during the render schedules
    // another one.
    renderScheduled_ = false;
    const auto& host = *delegate_.host;
    // Only the step from not connected to connected closes the guest sheet. Later renders in the
    // same session find `wasConnected_` true and leave it alone.
    if (host.connected() && !wasConnected_ && sheet_) {
        sheet_->reject();
    }
    wasConnected_ = host.connected();

    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* content = column(24);
    content->setMaximumWidth(720);
    outer->addWidget(content);
    add(content, header());
    add(content, accountPanel());
    // Signed out, the page ends after the account panel: no availability, files, guests or
    // settings.
    if (delegate_.account->profile->has_value()) {
        auto* group = column(12);
        if (!*host.screenRecordingAllowed || !*host.inputControlAllowed) {
            add(group, preparation());
        }
        auto* availability = new QPushButton;
        availability_.show(*availability);
        if (availability_.destructive()) {
            availability->setStyleSheet("QPushButton { color: #c62828; padding: 6px 14px; }");
        } else {
            availability->setStyleSheet(prominent(QString())->styleSheet());
        }
        QObject::connect(availability, &QPushButton::clicked, [this] { availability_.trigger(); });
        add(group, row({availability}));
        if (host.connected()) {
            auto* disconnect = new QPushButton("Desconectar iPad");
            QObject::connect(disconnect, &QPushButton::clicked,
                             [this] { endActiveSession(*delegate_.host); });
            add(group, row({disconnect}));
        }
        const auto& files = *host.files();
        // A received file keeps the section on the page even when the exchange is no longer
        // available, so the user can still get at it.
        if (*files.available || files.receivedFile->has_value()) {
            auto* section = column(8);
            add(section, heading("Arquivos", 12));
            add(section, new FileExchangePanel(host.files(), workspace_, delegate_.transferWatch));
            add(group, section);
        }
        add(group, guestAccess());
        add(group, settings());
        add(content, group);
    }
    // The stretch takes up the spare height and keeps the sections together at the top.
    static_cast<QVBoxLayout*>(content->layout())->addStretch(1);
    // `setWidget` deletes the old page with all its controls, so the scroll position is read
    // before it and put back after it. This deletion is also why a control's handler must not call
    // `render` directly.
    auto position = scroll_->verticalScrollBar()->value();
    scroll_->setWidget(page);
    scroll_->verticalScrollBar()->setValue(position);
}

// The session line and the problem line are there only when they have text. A problem is red when
// the host's status is an error and orange otherwise, for instance when the host keeps running in
// spite of it.
QWidget* HostWindow::header() {
    const auto& host = *delegate_.host;
    auto* section = column(10);
    auto* mark = new QLabel;
    mark->setPixmap(QIcon(":/HalvexRemoteMark.png").pixmap(60, 60));
    mark->setFixedSize(60, 60);
    mark->setAccessibleName(QString());
    add(section, mark);
    add(section, heading("Halvex Remote", 22));
    auto status = StatusPresentation::of(host.status());
    auto* label = iconLabel(status.icon, shown(status.text), status.colour);
    label->setObjectName("hostStatus");
    auto font = label->font();
    font.setBold(true);
    label->setFont(font);
    add(section, label);
    if (auto connection = delegate_.sessionWatch->connectionText(); !connection.empty()) {
        auto* who = callout(QString::fromStdString(connection), true);
        who->setObjectName("sessionConnection");
        add(section, who);
    }
    if (auto problem = StatusPresentation::problemOf(host)) {
        add(section,
            iconLabel(themeIcon({"dialog-warning-symbolic", "dialog-warning"}, QStyle::SP_MessageBoxWarning),
                      QString::fromStdString(*problem), host.status() == Host::Status::error ? red : orange));
    }
    return section;
}

// Exactly one of the two forms is shown, depending on the profile. The activity part follows both,
// so an account message is visible whether or not the user is signed in.
QWidget* HostWindow::accountPanel() {
    auto& account = *delegate_.account;
    auto* section = column(8);
    if (const auto& profile = *account.profile) {
        addSignedIn(section, profile->email);
    } else {
        addSignedOut(section);
    }
    addAccountActivity(section);
    return section;
}

void HostWindow::addSignedIn(QWidget* section, const std::string& address) {
    auto* email = iconLabel(themeIcon({"avatar-default-symbolic", "avatar-default"}, QStyle::SP_DirHomeIcon),
                            QString::fromStdString(address), QColor());
    auto* signOut = new QPushButton("Sair da conta");
    QObject::connect(signOut, &QPushButton::clicked, [this] {
        // The host stops before the account signs out, so that no availability or session goes on
        // under an account that is being left. Both are held weakly, as the window may be gone
        // before the user confirms.
        SessionEndConfirmation::guard(delegate_.host, "Sair da conta?",
                                      [host = std::weak_ptr<Host>(delegate_.host),
                                       account = std::weak_ptr<HalvexAccount>(delegate_.account)] {
                                          if (auto strong = host.lock()) {
                                              strong->stop();
                                          }
                                          if (auto strong = account.lock()) {
                                              strong->signOut();
                                          }
                                      });
    });
    auto* line = new QHBoxLayout;
    line->addWidget(email, 1);
    line->addWidget(signOut);
    add(section, line);
}

void HostWindow::addSignedOut(QWidget* section) {
    auto& account = *delegate_.account;
    auto* about = callout(
        "O Halvex Remote deixa você usar este computador pelo iPad, pela internet: ao entrar, "
        "o navegador abre para você autorizar com sua conta Halvex OS.",
        false);
    about->setObjectName("signedOutExplanation");
    about->setWordWrap(true);
    add(section, about);
    // Offered only while a stored grant can still be retried; the ordinary sign-in stays below it
    // as the other way in.
    if (account.canRetryRestore()) {
        auto* retry = new QPushButton("Tentar reconectar");
        QObject::connect(retry, &QPushButton::clicked, [this] {
            runTask([account = delegate_.account] { return account->retryRestore(); }, "retryRestore");
        });
        add(section, row({retry}));
    }
    auto* login = prominent("Entrar com Halvex OS");
    // Disabled while the account is loading, so a second sign-in cannot be started from here over
    // one in progress.
    login->setEnabled(!*account.loading);
    QObject::connect(login, &QPushButton::clicked, [this] {
        runTask([account = delegate_.account] { return account->login(); }, "login");
    });
    add(section, row({login}));
}

// The sign-in under way and the account's last problem.
void HostWindow::addAccountActivity(QWidget* section) {
    auto& account = *delegate_.account;
    if (*account.waitingForBrowser || *account.loading) {
        auto* busy = new QProgressBar;
        // An empty range makes Qt draw a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setMaximumSize(80, 10);
        busy->setTextVisible(false);
        // Waiting for the browser takes precedence over loading when both are true, and only that
        // state can be cancelled.
        auto* text = callout(
            *account.waitingForBrowser ? "Aguardando autorização no navegador…" : "Carregando conta…", true);
        auto* line = row({busy, text});
        if (*account.waitingForBrowser) {
            auto* cancel = new QPushButton("Cancelar entrada");
            QObject::connect(cancel, &QPushButton::clicked, [this] { delegate_.account->cancelLogin(); });
            // Index 2 puts the button directly after the bar (0) and the text (1).
            line->insertWidget(2, cancel);
        }
        add(section, line);
    }
    if (!account.message->empty()) {
        add(section,
            iconLabel(themeIcon({"dialog-warning-symbolic", "dialog-warning"}, QStyle::SP_MessageBoxWarning),
                      shown(*account.message), red));
    }
}

// A granted permission is a plain row: `authorize` is then dropped and no button is made. An empty
// `detail` leaves out the second line of text.
QWidget* HostWindow::permissionRow(const QString& title, const QString& detail, bool granted,
                                   std::function<void()> authorize) {
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = column(2);
    add(texts, new QLabel(title));
    if (!detail.isEmpty()) {
        add(texts, callout(detail, true));
    }
    line->addWidget(texts, 1);
    line->addWidget(
        granted
            ? iconLabel(themeIcon({"emblem-ok-symbolic"}, QStyle::SP_DialogApplyButton), "Concedida", green)
            : iconLabel(themeIcon({"media-record-symbolic"}, QStyle::SP_DialogCancelButton), "Pendente",
                        QApplication::palette().color(QPalette::PlaceholderText)));
    if (!granted) {
        auto* button = new QPushButton("Autorizar");
        // Several rows have a button with the same caption, so the accessible name adds which
        // permission it is for.
        button->setAccessibleName("Autorizar " + title);
        QObject::connect(button, &QPushButton::clicked, std::move(authorize));
        line->addWidget(button);
    }
    return widget;
}

// Both rows appear even if only one permission is missing. With recording granted and input
// control not, the first reads "Concedida" without a button and the second reads "Pendente" with
// one. `render` leaves the whole section out once both are granted.
QWidget* HostWindow::preparation() {
    const auto& host = *delegate_.host;
    auto* section = column(10);
    add(section, heading(shown("Prepare este Mac"), 12));
    add(section, permissionRow(shown("Gravação de Tela e Áudio do Sistema"), QString(),
                               *host.screenRecordingAllowed, [this] { delegate_.host->requestRecording(); }));
    // The pane to look in on this system.
    add(section,
        permissionRow(shown("Controle de teclado e mouse"), shown("Acessibilidade"),
                      *host.inputControlAllowed, [this] { delegate_.host->requestAccessibility(); }));
    add(section, callout("Se você acabou de autorizar, reabra o app para aplicar a alteração.", true));
    auto* reopenButton = new QPushButton("Reabrir Halvex Remote");
    QObject::connect(reopenButton, &QPushButton::clicked, [this] {
        SessionEndConfirmation::guard(delegate_.host, "Reabrir Halvex Remote?", [this] { reopen(); });
    });
    add(section, row({reopenButton}));
    return section;
}

QWidget* HostWindow::guestAccess() {
    const auto& host = *delegate_.host;
    auto* section = column(10);
    // An empty result means that inviting is possible; otherwise it carries the reason, which both
    // disables the button and is shown under it.
    auto unavailable = GuestAccessSheet::inviteUnavailable(host);
    auto* open =
        new QPushButton(themeIcon({"contact-new-symbolic", "contact-new"}, QStyle::SP_FileDialogNewFolder),
                        "Acesso para convidados");
    open->setEnabled(!unavailable);
    QObject::connect(open, &QPushButton::clicked, [this] { showSharing(); });
    add(section, row({open}));
    if (unavailable) {
        add(section, callout(shown(*unavailable), true));
    }
    // An invite that exists but is not ready yet gets no revoke button.
    if (host.guestInvite->has_value() && (*host.guestInvite)->ready()) {
        auto* revoke = destructive("Revogar convite");
        QObject::connect(revoke, &QPushButton::clicked, [this] { delegate_.host->revokeGuest(); });
        add(section, row({revoke}));
    }
    return section;
}

QWidget* HostWindow::settings() {
    auto* section = column(12);
    addDisplayChoice(section);
    addStartOptions(section);
    addMicrophone(section);
    return section;
}

void HostWindow::addDisplayChoice(QWidget* section) {
    auto& host = *delegate_.host;
    // An empty list has two readings. With both permissions granted a refresh may find monitors,
    // so a button offers it; without them the preparation section already says what to do first,
    // and nothing is added here.
    if (!host.displays->empty()) {
        auto* picker = new QComboBox;
        picker->setObjectName("displayPicker");
        picker->setAccessibleName("Monitor compartilhado");
        auto mainID = delegate_.displays->mainDisplayID();
        for (const auto& display : *host.displays) {
            // Each entry carries its display identifier as data, because its position in the list
            // says nothing about the identifier. If no entry matches the host's choice, the picker
            // stays on the first one.
            picker->addItem(QString::fromStdString(displayLabel(display, mainID)), display.displayID);
            if (display.displayID == *host.displayID) {
                picker->setCurrentIndex(picker->count() - 1);
            }
        }
        // The monitor cannot be changed from here while a session is connected or the host is
        // starting.
        picker->setEnabled(!host.connected() && !*host.starting);
        // `activated` reports only choices made by the user, so selecting an entry from code does
        // not reach `chooseDisplay`.
        QObject::connect(picker, &QComboBox::activated, [this, picker](int index) {
            delegate_.host->chooseDisplay(picker->itemData(index).toUInt());
        });
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel("Monitor compartilhado"));
        line->addWidget(picker, 1);
        add(section, line);
    } else if (*host.screenRecordingAllowed && *host.inputControlAllowed) {
        auto* update = new QPushButton("Atualizar monitores");
        QObject::connect(update, &QPushButton::clicked, [this] { refreshSoon(); });
        add(section, row({update}));
    }
}

// Staying awake while available, and opening at login.
void HostWindow::addStartOptions(QWidget* section) {
    auto& host = *delegate_.host;
    auto* awake = new QCheckBox(shown("Manter o Mac acordado enquanto estiver disponível"));
    // Set before the signal is connected, so filling in the page does not write the setting back
    // to the host.
    awake->setChecked(*host.keepAwake);
    QObject::connect(awake, &QCheckBox::toggled, [this](bool on) { delegate_.host->setKeepAwake(on); });
    add(section, awake);
    // Without a login item the option is left out altogether.
    if (loginItem_) {
        auto* atLogin = new QCheckBox("Abrir ao iniciar a sessão");
        atLogin->setObjectName("openAtLogin");
        atLogin->setChecked(loginItem_->enabled(delegate_.account->profile->has_value()));
        QObject::connect(atLogin, &QCheckBox::toggled, [this, atLogin](bool on) {
            if (!loginItem_->set(on)) {
                // When the change fails, the box returns to its former state with its signals
                // blocked. Unblocked, a failed tick would be undone by `setChecked(false)`, which
                // would run this handler again and call `set(false)`.
                QSignalBlocker quiet(atLogin);
                atLogin->setChecked(!on);
                alert("Não foi possível mudar a abertura ao iniciar a sessão",
                      QString::fromStdString(LoginItem::entryPath().string()));
            }
        });
        add(section, atLogin);
    }
}

// The icon line tells whether the microphone is in use, available or unavailable; what follows
// depends on availability alone. Available gives a hint on how to select it. Unavailable but with
// a current component, either installed or in the installer's own bundle, gives buttons to start
// and to check it. Otherwise only installing is offered.
void HostWindow::addMicrophone(QWidget* section) {
    auto& host = *delegate_.host;
    auto secondary = QApplication::palette().color(QPalette::PlaceholderText);
    auto microphoneIcon =
        themeIcon({"audio-input-microphone-symbolic", "audio-input-microphone"}, QStyle::SP_MediaVolume);
    if (*host.microphoneActive) {
        add(section, iconLabel(themeIcon({"audio-input-microphone-high-symbolic", "audio-input-microphone"},
                                         QStyle::SP_MediaVolume),
                               "Microfone do iPad em uso", secondary));
    } else {
        add(section, iconLabel(microphoneIcon,
                               *host.microphoneAvailable ? "Microfone remoto disponível"
                                                         : "Microfone remoto ainda indisponível",
                               secondary));
    }
    if (*host.microphoneAvailable) {
        add(section,
            callout(
                shown("Selecione Halvex Remote Microphone como entrada no app do Mac e ative o microfone no "
                      "iPad."),
                true));
    } else if (MicrophoneBridge::componentIsCurrent(*delegate_.bundleInfo) ||
               MicrophoneBridge::componentIsCurrent(*delegate_.bundleInfo,
                                                    delegate_.microphoneInstaller->bundle())) {
        // On Linux the plug-in's audio host is a user service: starting it is enough, no restart.
        add(section, callout("O microfone remoto fica disponível quando o serviço de áudio dele "
                             "(halvex-audio-host) está em execução.",
                             true));
        auto* start = new QPushButton("Iniciar microfone remoto");
        QObject::connect(start, &QPushButton::clicked, [this] { startAudioHost(); });
        auto* check = new QPushButton("Verificar microfone");
        // This only looks again at the state, for a service that was started some other way.
        QObject::connect(check, &QPushButton::clicked, [this] { delegate_.host->refreshMicrophone(); });
        add(section, row({start, check}));
    } else {
        auto* install =
            new QPushButton(themeIcon({"folder-download-symbolic", "go-down-symbolic"}, QStyle::SP_ArrowDown),
                            "Instalar microfone remoto");
        QObject::connect(install, &QPushButton::clicked, [this] { openInstaller(); });
        add(section, row({install}));
    }
}

// One sheet at a time. It deletes itself on closing, so `sheet_` must become null with it for the
// next call to open a new one.
void HostWindow::showSharing() {
    if (sheet_) {
        return;
    }
    sheet_ = new GuestAccessSheet(delegate_, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->open();
}

// The new instance is requested first, and this one stops only when that succeeded. An empty
// `relaunch_` counts as failure, and then the host keeps running and the user is told to reopen by
// hand.
void HostWindow::reopen() {
    if (relaunch_ && relaunch_()) {
        delegate_.host->stop();
        QCoreApplication::quit();
        return;
    }
    alert("Não foi possível reabrir o Halvex Remote",
          shown("Encerre o app e abra novamente pela pasta Aplicativos."));
}

void HostWindow::openInstaller() {
    auto package = installerPackage();
    if (!package) {
        // The message names the installed folder in readable form: for a program in
        // `/opt/halvex/bin`, `cleanPath` turns `/opt/halvex/bin/../share/halvex-remote` into
        // `/opt/halvex/share/halvex-remote`.
        alert("Não foi possível abrir o instalador",
              "O pacote “Halvex Remote Microphone.deb” não está em " +
                  QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/halvex-remote") +
                  ". A compilação completa o produz e ./run install o instala com o microfone.");
        return;
    }
    const std::filesystem::path path = package->toStdString();
    runMicrophone([path](MicrophoneInstaller& installer) { return installer.install(path); },
                  "Não foi possível abrir o instalador");
}

void HostWindow::startAudioHost() {
    runMicrophone([](MicrophoneInstaller& installer) { return installer.start(); },
                  "Não foi possível iniciar o microfone remoto");
}

// Shared by installing and starting. `step` gives back a problem text, or nothing on success, and
// `failure` is the title for that problem in the alert and the log. While one step is running,
// further clicks on either button are ignored.
template <typename F>
void HostWindow::runMicrophone(F step, const char* failure) {
    if (installing_) {
        return;
    }
    installing_ = true;
    runTask(
        [this, step, failure, self = QPointer<HostWindow>(this),
         installer = delegate_.microphoneInstaller]() -> asio::awaitable<void> {
            auto problem = co_await step(*installer);
            if (!self) {
                co_return;
            }
            installing_ = false;
            if (problem) {
                Log::error(LogCategory::general, std::string(failure) + ": " + *problem);
                alert(failure, QString::fromStdString(*problem));
            }
            // Done after a failure as well. The render is asked for explicitly because the choice
            // between the start and install buttons depends on the component's version, which is
            // not an observable and would not redraw the page by itself.
            delegate_.host->refreshMicrophone();
            scheduleRender();
        },
        "microphone install");
}

// `open` returns at once instead of running a nested event loop, so callers go on while the box is
// up, and the box deletes itself when closed. `title` is the main text inside the box; the window
// caption stays the product name.
void HostWindow::alert(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, "Halvex Remote", title, QMessageBox::Ok, this);
    box->setObjectName("alert");
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace halvex
