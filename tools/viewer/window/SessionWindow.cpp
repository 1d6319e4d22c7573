/*
 * Builds the viewer's window around the remote screen and keeps it in step with a session whose
 * callbacks may come from another thread. Those callbacks are queued to the window's thread and
 * dropped once events() has been called again, so an old session cannot disturb a newer one.
 * attach() puts a session to use; when it ends, the window shows the reason or counts down and
 * asks its owner to reconnect. Slots that use the session check it first, because the window
 * outlives it.
 */
#include "tools/viewer/window/SessionWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/DataSize.h"
#include "app/ui/FileDialogWording.h"
#include "app/ui/LinuxWording.h"

namespace halvex::viewer {

namespace {

// Writes numbers the Brazilian way: 2.5 with one decimal becomes "2,5".
QString decimal(double value, int decimals) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', decimals);
}

// A tool bar button that opens `menu` at once.
void addMenuButton(QToolBar& tools, const QString& text, const QString& icon, QMenu* menu) {
    auto* button = new QToolButton(&tools);
    button->setText(text);
    button->setIcon(QIcon::fromTheme(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    tools.addWidget(button);
}

}  // namespace

// view_ and grabHint_ start without a parent; the scroller and the tool bar take them over when
// they are put in. The other widgets belong to this window or its bar, and Qt deletes them along
// with it.
SessionWindow::SessionWindow(QString title, std::function<void(SessionWindow&)> reconnect,
                             std::function<bool()> online)
    : reconnect_(std::move(reconnect)),
      online_(std::move(online)),
      tools_(new QToolBar(this)),
      keys_(new QMenu("Teclas", this)),
      scroller_(new QScrollArea(this)),
      view_(new SessionView),
      bar_(new QWidget(this)),
      status_(new QLabel("Conectando…", bar_)),
      files_(new QLabel(bar_)),
      grabHint_(new QLabel),
      reconnectButton_(new QPushButton("Reconectar", bar_)),
      cancelButton_(new QPushButton("Cancelar transferência", bar_)) {
    setWindowTitle(title + " — Halvex Viewer");
    // Closing deletes the window, so a plain pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    buildScroller();
    buildToolBar();
    // Has to follow buildToolBar(), which creates the action. The microphone stays disabled until
    // the host reports that it can take one.
    microphoneOffered(false);
    buildStatusBar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools_);
    layout->addWidget(scroller_, 1);
    layout->addWidget(bar_);
    auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    f11->setContext(Qt::WindowShortcut);
    QObject::connect(f11, &QShortcut::activated, this, [this] { toggleFullScreen(); });
    // The local clipboard goes to the host when it changes; the host's comes back through `events`.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        auto text = QGuiApplication::clipboard()->text();
        // Putting the host's text on the clipboard raises this signal too. Without the comparison
        // that text would go straight back to the host.
        if (session_ && text != fromClipboard_) {
            session_->setClipboard(text.toStdString());
        }
    });
    // Lets eventFilter() see the view's focus changes and pointer moves, on which the keyboard
    // grab and the hidden tool bar depend.
    view_->installEventFilter(this);
    countdown_.setInterval(1000);
    QObject::connect(&countdown_, &QTimer::timeout, this, [this] { countDown(); });
    hideTools_.setSingleShot(true);
    hideTools_.setInterval(2500);
    QObject::connect(&hideTools_, &QTimer::timeout, this, [this] {
        // The bar stays while the pointer is on it or the keys menu is open, and the timer then
        // tries again 2.5 seconds later. Outside full screen the timer just ends.
        if (isFullScreen() && !tools_->underMouse() && !keys_->isVisible()) {
            tools_->hide();
        } else if (isFullScreen()) {
            hideTools_.start();
        }
    });
    setMinimumSize(480, 320);
    resize(1024, 680);
}

// The remote screen on black, centred, scrolled only by the view itself.
void SessionWindow::buildScroller() {
    scroller_->setWidget(view_);
    // The view takes the scroller's size here; setScale() turns this off for the actual size.
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setAlignment(Qt::AlignCenter);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto palette = scroller_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    scroller_->setPalette(palette);
    scroller_->setBackgroundRole(QPalette::Window);
}

void SessionWindow::buildStatusBar() {
    status_->setObjectName("status");
    // A long status is cut (its whole text in the tool tip) rather than holding the window wide.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    files_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A button that took the focus on a click would take it from the remote screen, which lifts
    // the held keys and ends the keyboard grab.
    reconnectButton_->setFocusPolicy(Qt::NoFocus);
    reconnectButton_->hide();
    cancelButton_->setFocusPolicy(Qt::NoFocus);
    cancelButton_->hide();
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(8, 2, 8, 2);
    // Both labels ignore their texts' widths, so the free width is shared 3 to 2 whatever they
    // say.
    barLayout->addWidget(status_, 3);
    barLayout->addWidget(files_, 2);
    barLayout->addWidget(cancelButton_);
    barLayout->addWidget(reconnectButton_);
    QObject::connect(reconnectButton_, &QPushButton::clicked, this, [this] {
        // A click starts a new series of attempts; reconnectNow() then counts this one as the
        // first.
        retries_ = 0;
        reconnectNow();
    });
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (session_) {
            session_->cancelFile();
        }
    });
}

void SessionWindow::buildToolBar() {
    tools_->setMovable(false);
    tools_->setFloatable(false);
    tools_->setAutoFillBackground(true);
    tools_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* send = tools_->addAction(QIcon::fromTheme("document-send"), "Enviar arquivo…");
    QObject::connect(send, &QAction::triggered, this, [this] { chooseFileToSend(); });
    addClipboardMenu();
    microphone_ = tools_->addAction(QIcon::fromTheme("audio-input-microphone"), "Microfone");
    microphone_->setCheckable(true);
    // This signal also follows changes made by code, so the places that switch the microphone off
    // for the session block it.
    QObject::connect(microphone_, &QAction::toggled, this, [this](bool on) {
        if (session_) {
            session_->setMicrophone(on);
        }
    });

    addKeysMenu();
    addScaleMenu();
    fullScreen_ = tools_->addAction(QIcon::fromTheme("view-fullscreen"), "Tela cheia");
    fullScreen_->setToolTip("Tela cheia (F11)");
    QObject::connect(fullScreen_, &QAction::triggered, this, [this] { toggleFullScreen(); });
    auto* spacer = new QWidget(tools_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tools_->addWidget(spacer);
    grabHint_->setContentsMargins(8, 0, 8, 0);
    tools_->addWidget(grabHint_);
    // Comes after the actions and menus are in place, because it reaches only the buttons that
    // exist by now.
    for (auto* button : tools_->findChildren<QToolButton*>()) {
        button->setFocusPolicy(Qt::NoFocus);
    }
}

void SessionWindow::addClipboardMenu() {
    auto* clipboard = new QMenu("Área de transferência", this);
    QObject::connect(clipboard->addAction("Enviar a deste computador"), &QAction::triggered, this, [this] {
        if (session_) {
            // Sent even when the text came from the host, unlike in the change handler, because
            // the person asked for it.
            session_->setClipboard(QGuiApplication::clipboard()->text().toStdString());
        }
    });
    QObject::connect(clipboard->addAction("Trazer a do computador remoto"), &QAction::triggered, this,
                     [this] {
                         if (session_) {
                             // This only asks; the text arrives later through the clipboard event.
                             session_->send(Control::RequestClipboard{});
                         }
                     });
    addMenuButton(*tools_, "Área de transferência", "edit-paste", clipboard);
}

// Key combinations the local desktop would keep, and the keyboard grab.
void SessionWindow::addKeysMenu() {
    for (const auto& combination : KeyCombination::menu()) {
        auto* action =
            keys_->addAction(QString::fromUtf8(combination.label.data(), combination.label.size()));
        // Capturing by reference is sound because the combinations live in a static list that
        // outlasts the menu.
        QObject::connect(action, &QAction::triggered, this, [this, &combination] {
            if (session_) {
                view_->press(combination);
            }
        });
    }
    keys_->addSeparator();
    grab_ = keys_->addAction("Capturar o teclado");
    grab_->setCheckable(true);
    grab_->setChecked(true);
    grab_->setShortcut(QKeySequence("Ctrl+Alt+G"));
    grab_->setShortcutContext(Qt::WindowShortcut);
    // On the window too, so that the shortcut works while the tool bar is hidden.
    addAction(grab_);
    // Connected after the initial setChecked(), so updateGrab() does not run while the window is
    // still being built.
    QObject::connect(grab_, &QAction::toggled, this, [this] { updateGrab(); });
    addMenuButton(*tools_, "Teclas", "input-keyboard", keys_);
}

void SessionWindow::addScaleMenu() {
    auto* scaling = new QMenu("Escala", this);
    // The group is exclusive by default: checking one scale unchecks the other.
    auto* scales = new QActionGroup(scaling);
    auto* fit = scaling->addAction("Ajustar à janela");
    actualSize_ = scaling->addAction("Tamanho real (1:1)");
    for (auto* action : {fit, actualSize_}) {
        action->setCheckable(true);
        scales->addAction(action);
    }
    fit->setChecked(true);
    // Unlike toggled, triggered does not follow setChecked(), so the check marks set by setScale()
    // do not call it again.
    QObject::connect(fit, &QAction::triggered, this, [this] { setScale(Scale::fit); });
    QObject::connect(actualSize_, &QAction::triggered, this, [this] { setScale(Scale::actual); });
    addMenuButton(*tools_, "Escala", "zoom-fit-best", scaling);
}

QAbstractButton* SessionWindow::microphoneSwitch() const {
    // The tool bar makes this widget for the action; the cast gives null if it is not a button.
    return qobject_cast<QAbstractButton*>(tools_->widgetForAction(microphone_));
}

SessionWindow::~SessionWindow() {
    // closeEvent() has normally stopped and dropped the session already. This covers a window that
    // is deleted without being closed.
    if (session_) {
        session_->stop();
    }
}

// Runs `work` with the window on its thread, or not at all once the window is gone or serves a newer
// session.
struct SessionWindow::Later {
    template <typename Work>
    void operator()(Work work) const {
        // Queued to the application object rather than to the window, which may be gone by then.
        // The check and the work run together on the application's thread, so the window cannot
        // vanish between them.
        QMetaObject::invokeMethod(
            qApp,
            [self = self, generation = generation, work = std::move(work)] {
                if (self && self->generation_ == generation) {
                    work(*self);
                }
            },
            Qt::QueuedConnection);
    }

    // Becomes null when the window is destroyed.
    QPointer<SessionWindow> self;
    // The window's number when the callbacks were made; work is dropped once the two differ.
    int generation;
};

WindowSession::Events SessionWindow::events() {
    // Raising the number silences all callbacks handed out before: if it goes from 3 to 4, work
    // still queued with 3 does nothing. So this is called once for a new session and not again
    // while that one is in use.
    Later later{this, ++generation_};
    WindowSession::Events events;
    events.display = [later](const Control::Display& display) {
        later([size = QSize(int(display.width), int(display.height))](SessionWindow& window) {
            // The size is stored first, because setScale() sizes the view from it when the actual
            // size is chosen.
            window.view_->setDisplay(size);
            window.setScale(window.scale_);
        });
    };
    // The notice carries no picture. The window takes whatever the slot holds when its turn comes,
    // which may be a newer one.
    events.picture = [later] { later([](SessionWindow& window) { window.view_->showPicture(); }); };
    events.clipboard = [later](const std::string& text) {
        later([text = QString::fromStdString(text)](SessionWindow& window) {
            // Set before the clipboard is written, because the change signal can arrive during
            // that call and its handler compares with this text.
            window.fromClipboard_ = text;
            QGuiApplication::clipboard()->setText(text);
        });
    };
    events.stats = [later](const WindowSession::Stats& stats) {
        later([stats](SessionWindow& window) { window.showStats(stats); });
    };
    events.ended = [later](const std::string& reason, bool dropped) {
        later([text = QString::fromStdString(reason), dropped](SessionWindow& window) {
            window.ended(text, dropped);
        });
    };
    addTransferEvents(events, later);
    return events;
}

// The files' and the microphone's events.
void SessionWindow::addTransferEvents(WindowSession::Events& events, const Later& later) {
    events.files = [later](const std::string& message) {
        later(
            [text = QString::fromStdString(message)](SessionWindow& window) { window.transferEnded(text); });
    };
    events.fileOffered = [later](const FileOffer& offer) {
        later([offer](SessionWindow& window) { window.askWhereToSave(offer); });
    };
    events.fileProgress = [later](std::int64_t done, std::int64_t size) {
        later([done, size](SessionWindow& window) { window.showProgress(done, size); });
    };
    events.microphoneAvailable = [later](bool available) {
        later([available](SessionWindow& window) { window.microphoneOffered(available); });
    };
    events.microphoneFailed = [later](const std::string& reason) {
        later([text = QString::fromStdString(reason)](SessionWindow& window) {
            // Unchecking would otherwise tell the session to switch off a microphone that has just
            // failed.
            QSignalBlocker quiet(window.microphone_);
            window.microphone_->setChecked(false);
            // Shown beside the status rather than in it, where the next statistics would overwrite
            // it.
            window.files_->setText(text);
            window.files_->setToolTip(text);
        });
    };
}

void SessionWindow::attach(std::shared_ptr<WindowSession> session, std::shared_ptr<FrameSlot> slot) {
    // A count-down left running would ask for another connection on top of this one.
    countdown_.stop();
    // A connection that worked ends the series, so a later drop starts again from zero attempts.
    retries_ = 0;
    session_ = session;
    microphoneOffered(false);
    view_->attach(std::move(session), std::move(slot));
    view_->setFocus();
    setStatus("Conectado");
    // Comes after the session is set and the view has been given the focus, since the grab needs
    // both.
    updateGrab();
}

void SessionWindow::ended(const QString& reason, bool dropped) {
    // Detached first, so that the view sends its releases while it still holds the session.
    view_->detach();
    // Cleared before updateGrab(), which then gives the keyboard back to this computer.
    session_.reset();
    microphoneOffered(false);
    updateGrab();
    reconnectButton_->show();
    // Full screen hides the bar, but the reason and the reconnect button have to be seen there
    // too.
    bar_->show();
    // An attempt of the count-down that fails (the computer went offline meanwhile) counts down again,
    // with the reason the connection first dropped for.
    if (retries_ > 0 && retries_ < reconnectAttempts) {
        dropped = true;
    } else {
        // Reached by a first failure, and also once the attempts are at their limit, when the
        // newest reason replaces the first one.
        endReason_ = shown(reason.toStdString());
    }
    if (!dropped) {
        retries_ = 0;
    }
    if (dropped) {
        // One more than the person sees, because countDown() subtracts before it shows. If
        // reconnectSeconds were 5, this would be 6, the status would show 5 at once, and the
        // connection would be tried five ticks later.
        secondsLeft_ = reconnectSeconds + 1;
        countdown_.start();
        countDown();
    } else {
        setStatus(endReason_);
    }
}

void SessionWindow::reconnectNow() {
    // Counted before the attempt, so that ended() can tell a failed attempt from the failure of a
    // first connection, which is not retried unless it was a drop.
    ++retries_;
    countdown_.stop();
    reconnectButton_->hide();
    cancelButton_->hide();
    setStatus("Conectando…");
    reconnect_(*this);
}

void SessionWindow::countDown() {
    // The count-down waits while the computer is offline and goes on once it is back.
    if (online_ && !online_()) {
        setStatus(endReason_ + " O computador está indisponível; a reconexão espera por ele.");
        return;
    }
    if (--secondsLeft_ <= 0) {
        reconnectNow();
        return;
    }
    setStatus(endReason_ + " Reconectando em " + QString::number(secondsLeft_) + " s…");
}

void SessionWindow::setStatus(const QString& text) {
    status_->setText(text);
    status_->setToolTip(text);
}

void SessionWindow::showStats(const WindowSession::Stats& stats) {
    // Statistics queued before the end can still arrive after it and would overwrite the reason or
    // the count-down.
    if (!session_) {
        return;
    }
    // The host sends a picture only when the screen changes: after the first, none means a still screen.
    const bool still = stats.pictured && stats.framesPerSecond < 0.5;
    // What this side can know of the link beside it: what arrives and what of it is the picture; the
    // host's own estimate does not travel.
    auto text = (still ? QString("tela sem mudanças") : decimal(stats.framesPerSecond, 0) + " quadros/s") +
                " · vídeo " + decimal(stats.videoBitsPerSecond / 1e6, 1) + " Mbit/s · recebendo " +
                decimal(stats.receivedBitsPerSecond / 1e6, 1) + " Mbit/s";
    // Left out while the session has no measurement of it.
    if (stats.roundTripMilliseconds) {
        text += " · ida e volta " + decimal(*stats.roundTripMilliseconds, 0) + " ms";
    }
    if (stats.audio) {
        // This is the fixed upper bound of the audio buffer, not a measured delay.
        text += " · áudio até " +
                QString::number(std::chrono::milliseconds(ViewerAudio::bufferBound).count()) + " ms";
        if (stats.audioDropped > 0) {
            text += ", " + QString::number(stats.audioDropped) + " pacotes descartados";
        }
    }
    setStatus(text);
}

void SessionWindow::askWhereToSave(const FileOffer& offer) {
    auto* dialog = new QFileDialog(
        this, QString::fromStdString("Salvar “" + offer.name + "” (" + dataSizeText(offer.size) + ") em…"),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, "Salvar aqui");
    FileDialogWording::apply(*dialog);
    QObject::connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        // The dialog can outlast the session, so the session is looked up when the folder is
        // chosen and not when the dialog opens.
        if (session_) {
            session_->acceptFile(folder.toStdString());
            files_->setText("Recebendo…");
            cancelButton_->show();
        }
    });
    // Leaving the dialog without a folder counts as a refusal, so the offer does not stay
    // unanswered.
    QObject::connect(dialog, &QFileDialog::rejected, this, [this] {
        if (session_) {
            session_->refuseFile();
        }
    });
    // Returns at once, so the session's pictures and other events go on while the person chooses.
    dialog->open();
}

void SessionWindow::showProgress(std::int64_t done, std::int64_t size) {
    auto now = std::chrono::steady_clock::now();
    // The first report starts the clock, and the speed below is the average since then.
    if (!transferStarted_) {
        transferStarted_ = now;
    }
    cancelButton_->show();
    auto seconds = std::chrono::duration<double>(now - *transferStarted_).count();
    // An empty file counts as complete, which also avoids dividing by zero.
    auto text = decimal(size > 0 ? 100.0 * double(done) / double(size) : 100, 0) + "%";
    // A speed taken over the first moments would jump about, and with nothing done yet the time
    // left would divide by zero. 30 MB of 120 MB after 10 s is 25% at 3 MB/s, which leaves 90 / 3
    // = 30 s.
    if (seconds > 0.2 && done > 0) {
        auto speed = double(done) / seconds;
        text += " · " + QString::fromStdString(dataSizeText(static_cast<std::int64_t>(speed))) +
                "/s · faltam " + decimal(double(size - done) / speed, 0) + " s";
    }
    files_->setText(text);
}

void SessionWindow::transferEnded(const QString& message) {
    // The next transfer must start its own clock, or its speed would include the time since this
    // one began.
    transferStarted_.reset();
    cancelButton_->hide();
    files_->setText(message);
}

void SessionWindow::chooseFileToSend() {
    // Without a session no dialog opens. The check is repeated when a file is chosen, because the
    // session can end in between.
    if (!session_) {
        return;
    }
    auto* dialog = new QFileDialog(this, "Enviar arquivo ao computador remoto",
                                   QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, "Enviar");
    FileDialogWording::apply(*dialog);
    QObject::connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (session_) {
            session_->offerFile(file.toStdString());
        }
    });
    dialog->open();
}

void SessionWindow::microphoneOffered(bool available) {
    // Off whenever the host cannot take it (the session has stopped sending it); switching it on again is
    // the person's choice.
    if (!available) {
        // Without this, unchecking the action would also call setMicrophone() on the session.
        QSignalBlocker quiet(microphone_);
        microphone_->setChecked(false);
    }
    microphone_->setEnabled(available);
    microphone_->setToolTip(available ? "Enviar o microfone deste computador ao computador remoto"
                                      : "O computador remoto não tem microfone virtual");
}

void SessionWindow::setScale(Scale scale) {
    scale_ = scale;
    actualSize_->setChecked(scale == Scale::actual);
    const bool fit = scale == Scale::fit;
    // Fitted, the view follows the scroller's size and needs no scroll bars. At the actual size it
    // keeps its own, and bars appear when it is larger than the window.
    scroller_->setWidgetResizable(fit);
    scroller_->setHorizontalScrollBarPolicy(fit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    scroller_->setVerticalScrollBarPolicy(fit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // On a screen with a ratio of 2, a 1920x1080 display gets a view of 960x540 units, which is
    // 1920x1080 device pixels. While the display's size is unknown nothing is resized; the display
    // event calls this method again.
    if (!fit && !view_->display().isEmpty()) {
        // One remote pixel on one pixel of this screen.
        view_->resize(view_->display() / view_->devicePixelRatioF());
    }
}

void SessionWindow::updateGrab() {
    // All four conditions must hold. The grab takes the keys away from this computer's other
    // windows, so whatever changes one of the conditions has to call this method for the keyboard
    // to be given back.
    const bool wanted = session_ && grab_->isChecked() && isActiveWindow() && view_->hasFocus();
    // Qt is called only when the answer changes, so repeated calls cost nothing and grabs and
    // releases stay paired.
    if (wanted == grabbed_) {
        return;
    }
    grabbed_ = wanted;
    if (wanted) {
        view_->grabKeyboard();
    } else {
        view_->releaseKeyboard();
    }
    grabHint_->setText(wanted ? "Teclado capturado · Ctrl+Alt+G libera" : QString());
}

void SessionWindow::toggleFullScreen() {
    if (isFullScreen()) {
        hideTools_.stop();
        showNormal();
        bar_->show();
        // Follows showNormal(), because placeToolBar() asks isFullScreen() which layout to use.
        placeToolBar();
        // Where it was: the window manager may have forgotten, and without one Qt keeps the screen's
        // rectangle given below.
        restoreGeometry(windowedGeometry_);
        fullScreen_->setText("Tela cheia");
    } else {
        // Saved before the geometry is changed below, or leaving full screen would restore the
        // screen's rectangle.
        windowedGeometry_ = saveGeometry();
        bar_->hide();
        // The screen's size also where no window manager takes the full-screen state.
        setGeometry(screen()->geometry());
        showFullScreen();
        placeToolBar();
        fullScreen_->setText("Sair da tela cheia");
    }
}

void SessionWindow::placeToolBar() {
    // The constructor gave the window a QVBoxLayout, which this cast relies on.
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (isFullScreen()) {
        // Over the remote screen, shown when the pointer reaches the top edge, so the screen keeps its size;
        // shown a moment at first, with the keyboard's way back.
        column->removeWidget(tools_);
        showToolBarOver();
    } else {
        // Put back only if full screen took it out, and at index 0, above the remote screen.
        if (column->indexOf(tools_) < 0) {
            column->insertWidget(0, tools_);
        }
        tools_->show();
    }
}

void SessionWindow::showToolBarOver() {
    // Out of the layout, the bar has to be placed by hand: the window's whole width and the height
    // it asks for.
    tools_->setGeometry(0, 0, width(), tools_->sizeHint().height());
    // Without this the remote screen, its sibling, could cover the bar.
    tools_->raise();
    tools_->show();
    // Restarts the 2.5 seconds each time the bar is shown.
    hideTools_.start();
}

bool SessionWindow::event(QEvent* event) {
    auto handled = QWidget::event(event);
    // The grab depends on the window being active, so it is worked out again whenever that
    // changes.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        updateGrab();
    }
    return handled;
}

bool SessionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The filter runs before the view has handled the event. Waiting for the event loop
            // lets the view first lift its held keys and the focus settle.
            QTimer::singleShot(0, this, [this] { updateGrab(); });
        } else if (event->type() == QEvent::MouseMove && isFullScreen() && !tools_->isVisible() &&
                   view_->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()).y() <= 2) {
            // Reached when the pointer is in the top rows, y 0 to 2 counted in the window, since a
            // scrolled view has coordinates of its own. The move is not swallowed, so the remote
            // pointer follows as well.
            showToolBarOver();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SessionWindow::closeEvent(QCloseEvent* event) {
    if (session_) {
        // Detached before the stop, so that the releases of held keys and buttons are handed to
        // the session while it still runs. The reset then leaves the destructor nothing to stop.
        view_->detach();
        session_->stop();
        session_.reset();
    }
    event->accept();
}

}  // namespace halvex::viewer
