#include "tools/viewer/window/SessionWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/ui/LinuxWording.h"

namespace halvex::viewer {

namespace {

QString decimal(double value, int decimals) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', decimals);
}

}  // namespace

SessionWindow::SessionWindow(QString title, std::function<void(SessionWindow&)> reconnect)
    : reconnect_(std::move(reconnect)),
      view_(new SessionView(this)),
      bar_(new QWidget(this)),
      status_(new QLabel("Conectando…", bar_)),
      files_(new QLabel(bar_)),
      reconnectButton_(new QPushButton("Reconectar", bar_)),
      cancelButton_(new QPushButton("Cancelar transferência", bar_)),
      microphone_(new QCheckBox("Microfone", bar_)) {
    setWindowTitle(title + " — Halvex Viewer");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* fullScreen = new QPushButton("Tela cheia", bar_);
    fullScreen->setFocusPolicy(Qt::NoFocus);
    reconnectButton_->setFocusPolicy(Qt::NoFocus);
    reconnectButton_->hide();
    cancelButton_->setFocusPolicy(Qt::NoFocus);
    cancelButton_->hide();
    microphone_->setFocusPolicy(Qt::NoFocus);
    microphoneOffered(false);
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(8, 2, 8, 2);
    barLayout->addWidget(status_, 1);
    barLayout->addWidget(files_);
    barLayout->addWidget(cancelButton_);
    barLayout->addWidget(microphone_);
    barLayout->addWidget(reconnectButton_);
    barLayout->addWidget(fullScreen);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(bar_);
    QObject::connect(fullScreen, &QPushButton::clicked, this, [this] { toggleFullScreen(); });
    QObject::connect(reconnectButton_, &QPushButton::clicked, this, [this] {
        reconnectButton_->hide();
        cancelButton_->setFocusPolicy(Qt::NoFocus);
        cancelButton_->hide();
        status_->setText("Conectando…");
        reconnect_(*this);
    });
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (session_) {
            session_->cancelFile();
        }
    });
    QObject::connect(microphone_, &QCheckBox::toggled, this, [this](bool on) {
        if (session_) {
            session_->setMicrophone(on);
        }
    });
    auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    f11->setContext(Qt::WindowShortcut);
    QObject::connect(f11, &QShortcut::activated, this, [this] { toggleFullScreen(); });
    // The local clipboard goes to the host when it changes; the host's comes back through `events`.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        auto text = QGuiApplication::clipboard()->text();
        if (session_ && text != fromClipboard_) {
            session_->setClipboard(text.toStdString());
        }
    });
    resize(1024, 680);
}

SessionWindow::~SessionWindow() {
    if (session_) {
        session_->stop();
    }
}

WindowSession::Events SessionWindow::events() {
    QPointer<SessionWindow> self(this);
    // Runs `work` with this window on its thread, or not at all once the window is gone or serves a newer
    // session.
    auto later = [self, generation = ++generation_](auto work) {
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, work = std::move(work)] {
                if (self && self->generation_ == generation) {
                    work(*self);
                }
            },
            Qt::QueuedConnection);
    };
    return {
        .display =
            [later](const Control::Display& display) {
                later([size = QSize(int(display.width), int(display.height))](SessionWindow& window) {
                    window.view_->setDisplay(size);
                });
            },
        .picture = [later] { later([](SessionWindow& window) { window.view_->showPicture(); }); },
        .clipboard =
            [later](const std::string& text) {
                later([text = QString::fromStdString(text)](SessionWindow& window) {
                    window.fromClipboard_ = text;
                    QGuiApplication::clipboard()->setText(text);
                });
            },
        .stats =
            [later](const WindowSession::Stats& stats) {
                later([stats](SessionWindow& window) { window.showStats(stats); });
            },
        .files =
            [later](const std::string& message) {
                later([text = QString::fromStdString(message)](SessionWindow& window) {
                    window.transferEnded(text);
                });
            },
        .fileOffered =
            [later](const FileOffer& offer) {
                later([offer](SessionWindow& window) { window.askWhereToSave(offer); });
            },
        .fileProgress =
            [later](std::int64_t done, std::int64_t size) {
                later([done, size](SessionWindow& window) { window.showProgress(done, size); });
            },
        .microphoneAvailable =
            [later](bool available) {
                later([available](SessionWindow& window) { window.microphoneOffered(available); });
            },
        .microphoneFailed =
            [later](const std::string& reason) {
                later([text = QString::fromStdString(reason)](SessionWindow& window) {
                    QSignalBlocker quiet(window.microphone_);
                    window.microphone_->setChecked(false);
                    window.files_->setText(text);
                });
            },
        .ended =
            [later](const std::string& reason) {
                later([text = QString::fromStdString(reason)](SessionWindow& window) { window.ended(text); });
            },
    };
}

void SessionWindow::attach(std::shared_ptr<WindowSession> session, std::shared_ptr<FrameSlot> slot) {
    session_ = session;
    microphoneOffered(false);
    view_->attach(std::move(session), std::move(slot));
    view_->setFocus();
    status_->setText("Conectado");
}

void SessionWindow::ended(const QString& reason) {
    view_->detach();
    session_.reset();
    microphoneOffered(false);
    status_->setText(shown(reason.toStdString()));
    reconnectButton_->show();
    bar_->show();
}

void SessionWindow::showStats(const WindowSession::Stats& stats) {
    if (!session_) {
        return;
    }
    auto text = decimal(stats.framesPerSecond, 0) + " quadros/s · " + decimal(stats.bitsPerSecond / 1e6, 1) +
                " Mbit/s";
    if (stats.roundTripMilliseconds) {
        text += " · ida e volta " + decimal(*stats.roundTripMilliseconds, 0) + " ms";
    }
    if (stats.audio) {
        text += " · áudio até " +
                QString::number(std::chrono::milliseconds(ViewerAudio::bufferBound).count()) + " ms";
        if (stats.audioDropped > 0) {
            text += ", " + QString::number(stats.audioDropped) + " pacotes descartados";
        }
    }
    status_->setText(text);
}

void SessionWindow::askWhereToSave(const FileOffer& offer) {
    auto* dialog = new QFileDialog(
        this,
        QString::fromStdString("Salvar “" + offer.name + "” (") +
            QLocale(QLocale::Portuguese, QLocale::Brazil).formattedDataSize(offer.size) + ") em…",
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, "Salvar aqui");
    QObject::connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (session_) {
            session_->acceptFile(folder.toStdString());
            files_->setText("Recebendo…");
            cancelButton_->show();
        }
    });
    QObject::connect(dialog, &QFileDialog::rejected, this, [this] {
        if (session_) {
            session_->refuseFile();
        }
    });
    dialog->open();
}

void SessionWindow::showProgress(std::int64_t done, std::int64_t size) {
    auto now = std::chrono::steady_clock::now();
    if (!transferStarted_) {
        transferStarted_ = now;
    }
    cancelButton_->show();
    auto seconds = std::chrono::duration<double>(now - *transferStarted_).count();
    auto text = decimal(size > 0 ? 100.0 * double(done) / double(size) : 100, 0) + "%";
    if (seconds > 0.2 && done > 0) {
        auto speed = double(done) / seconds;
        text += " · " + decimal(speed / 1e6, 1) + " MB/s · faltam " +
                decimal(double(size - done) / speed, 0) + " s";
    }
    files_->setText(text);
}

void SessionWindow::transferEnded(const QString& message) {
    transferStarted_.reset();
    cancelButton_->hide();
    files_->setText(message);
}

void SessionWindow::microphoneOffered(bool available) {
    // Off whenever the host cannot take it (the session has stopped sending it); switching it on again is
    // the person's choice.
    if (!available) {
        QSignalBlocker quiet(microphone_);
        microphone_->setChecked(false);
    }
    microphone_->setEnabled(available);
    microphone_->setToolTip(available ? "Enviar o microfone deste computador ao computador remoto"
                                      : "O computador remoto não tem microfone virtual");
}

void SessionWindow::toggleFullScreen() {
    if (isFullScreen()) {
        bar_->show();
        showNormal();
    } else {
        bar_->hide();
        // The screen's size also where no window manager takes the full-screen state.
        setGeometry(screen()->geometry());
        showFullScreen();
    }
}

void SessionWindow::closeEvent(QCloseEvent* event) {
    if (session_) {
        view_->detach();
        session_->stop();
        session_.reset();
    }
    event->accept();
}

}  // namespace halvex::viewer
