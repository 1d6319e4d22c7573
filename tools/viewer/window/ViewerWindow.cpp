/*
 * Shows either a sign-in page or the account's table of computers, with a guest form below both,
 * and opens a separate session window for each connection. Account changes arrive through
 * subscriptions that switch the page and fill or empty the table, and a timer repeats the listing.
 * Table buttons, the guest form and the start-up options all lead to `connectTo`, which opens a
 * window and hands it to `start`. Requests run as coroutines whose completion handlers must first
 * check that their window still exists. `service_` is passed to them by reference, so it has to
 * outlive every request.
 */
#include "tools/viewer/window/ViewerWindow.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <iostream>
#include <map>

#include "app/base/FailureReason.h"
#include "app/ui/LinuxWording.h"
#include "tools/viewer/RelayBridge.h"
#include "tools/viewer/ServiceRefusal.h"

namespace halvex::viewer {

namespace asio = boost::asio;

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    auto font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The sentence of a failure, its system's or service's own words on standard error: the account's errors
// are already in words.
QString failureText(std::exception_ptr error) {
    // Rethrowing lets the catch clauses choose the wording by type. `system_error` is itself a
    // `std::exception`, so its clause has to stand before the general one. The pointer must not be
    // null, which callers check first. `refresh` and `remove` replace the words “Não foi possível
    // conectar” in the result, so changing them here means changing them there too.
    try {
        std::rethrow_exception(error);
    } catch (const ServiceRefusal& refusal) {
        std::cerr << "halvex-viewer: " << refusal.what() << std::endl;
        return "Não foi possível conectar: " + QString::fromStdString(refusal.reason()) + ".";
    } catch (const boost::system::system_error& failure) {
        std::cerr << "halvex-viewer: " << failure.what() << std::endl;
        return "Não foi possível conectar: " + QString::fromStdString(failureReason(failure.code())) + ".";
    } catch (const std::exception& failure) {
        return "Não foi possível conectar: " + QString::fromUtf8(failure.what());
    }
}

// A session's ticket and the relay's end (optional: a spawned coroutine's result must have a default).
struct Joined {
    SessionTicket ticket;
    std::optional<asio::ip::tcp::socket> connection;
};

// `session` and `access` are taken by value because the coroutine runs on another executor and
// keeps its own copies in its frame.
asio::awaitable<std::optional<asio::ip::tcp::socket>> relay(const TabletService& service, std::string session,
                                                            std::optional<std::string> access) {
    co_return co_await joinRelay(service.account(), std::move(session), std::move(access));
}

// Asks the service for a session (an owner's to `mac`, or a guest's with `invite`) and joins its relay.
asio::awaitable<Joined> join(Executor io, std::shared_ptr<HalvexAccount> account,
                             const TabletService& service, std::string mac,
                             std::optional<std::string> invite) {
    // Stays empty for a guest, who joins the relay with the ticket's session alone. An owner's
    // value is used twice, for the session request and again for the relay.
    std::optional<std::string> access;
    Joined joined;
    if (invite) {
        auto asking = service.guestSession(*invite);
        joined.ticket = co_await std::move(asking);
    } else {
        auto fresh = account->access();
        access = co_await std::move(fresh);
        auto asking = service.ownerSession(*access, mac, "owner");
        joined.ticket = co_await std::move(asking);
    }
    // The relay's bridge runs on the I/O thread, away from the window's.
    auto joining = asio::co_spawn(io, relay(service, joined.ticket.session, access), asio::use_awaitable);
    // Only the joining runs on `io`. This coroutine resumes on its own executor, so the caller's
    // handler stays on the one it was spawned on.
    joined.connection = co_await std::move(joining);
    co_return joined;
}

// "agora" while online, else the day and time the service last heard of it.
QString lastSeenText(const MacEntry& mac) {
    if (mac.online) {
        return "agora";
    }
    if (!mac.lastSeen) {
        return "nunca";
    }
    // Days are counted by local calendar date, not by 24 hours: seen at 23:50 and read at 00:10,
    // the difference is 1 and the text is “ontem às 23:50”. A time dated after today gives a
    // negative count and falls through to the full date.
    auto seen = QDateTime::fromSecsSinceEpoch(*mac.lastSeen);
    auto time = seen.toString("HH:mm");
    auto days = seen.date().daysTo(QDate::currentDate());
    if (days == 0) {
        return "hoje às " + time;
    }
    if (days == 1) {
        return "ontem às " + time;
    }
    return seen.toString("dd/MM/yyyy") + " às " + time;
}

// The shared pointer is a parameter, so the coroutine's frame keeps the account alive across both
// waits.
asio::awaitable<std::vector<MacEntry>> list(std::shared_ptr<HalvexAccount> account,
                                            const TabletService& service) {
    auto access = co_await account->access();
    co_return co_await service.macs(std::move(access));
}

}  // namespace

ViewerWindow::ViewerWindow(Executors executors, std::shared_ptr<HalvexAccount> account,
                           const TabletService& service, WindowOptions options)
    : executors_(executors),
      account_(std::move(account)),
      service_(service),
      options_(std::move(options)),
      pages_(new QStackedWidget),
      message_(new QLabel),
      who_(new QLabel),
      computers_(new QTableWidget(0, 5)),
      code_(new QLineEdit),
      password_(new QLineEdit) {
    setWindowTitle("Halvex Viewer");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    // The order fixes the page numbers: 0 is sign-in and 1 is the computers, as the profile
    // subscription below expects.
    pages_->addWidget(signInPage());
    pages_->addWidget(computersPage());
    layout->addWidget(pages_, 1);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    layout->addWidget(guestBox());
    setCentralWidget(central);
    resize(560, 520);

    subscriptions_.push_back(account_->profile.subscribe([this](const std::optional<HalvexProfile>& profile) {
        pages_->setCurrentIndex(profile ? 1 : 0);
        who_->setText(profile ? QString::fromStdString("Conectado como " + profile->email) : QString());
        if (profile) {
            // Lists at once on a profile change instead of leaving the table to wait for the next
            // timer tick.
            refresh();
        } else {
            computers_->setRowCount(0);
        }
    }));
    subscriptions_.push_back(account_->message.subscribe(
        [this](const std::string& text) { message_->setText(QString::fromStdString(text)); }));
    subscriptions_.push_back(account_->waitingForBrowser.subscribe([this](bool waiting) {
        // When the wait ends, the account's current message comes back in place of the browser
        // hint.
        message_->setText(waiting ? QString("Conclua a entrada no navegador.")
                                  : shown(account_->message.get()));
    }));
    refreshTimer_.setInterval(refreshMilliseconds);
    QObject::connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    // The timer also runs while signed out, since `refresh` returns at once without a profile.
    refreshTimer_.start();
    if (options_.invite) {
        // Put off until the event loop runs, so the constructor has finished before a session
        // window opens. An invite needs no profile, so this does not wait for a sign-in.
        QTimer::singleShot(0, this, [this] {
            connectTo({"Convidado", "", options_.invite, options_.password});
        });
    }
}

ViewerWindow::~ViewerWindow() {
    // Session windows are built without a parent, so Qt does not delete them along with this one.
    // Their callbacks hold a bare `this` and must not outlive it.
    for (auto& session : sessions_) {
        delete session.data();
    }
}

QWidget* ViewerWindow::signInPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(heading("Halvex Viewer", page), 0, Qt::AlignHCenter);
    auto* text = new QLabel("Entre com sua conta Halvex OS para ver e usar seus computadores.", page);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    auto* signIn = new QPushButton("Entrar com Halvex OS…", page);
    signIn->setDefault(true);
    layout->addWidget(signIn, 0, Qt::AlignHCenter);
    layout->addStretch();
    QObject::connect(signIn, &QPushButton::clicked, this, [this] {
        // The completion handler ignores the error. What the window shows of a login comes through
        // the profile, message and browser subscriptions.
        asio::co_spawn(executors_.main, account_->login(), [](std::exception_ptr) {});
    });
    return page;
}

QWidget* ViewerWindow::computersPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    top->addWidget(heading("Seus computadores", page), 1);
    auto* signOut = new QPushButton("Sair", page);
    top->addWidget(signOut);
    layout->addLayout(top);
    layout->addWidget(who_);
    // The last two columns hold the connect and remove buttons and so have no heading. The five
    // labels match the column count given in the constructor.
    computers_->setHorizontalHeaderLabels({"Computador", "Estado", "Visto por último", "", ""});
    computers_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    computers_->verticalHeader()->hide();
    computers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    computers_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(computers_, 1);
    QObject::connect(signOut, &QPushButton::clicked, this, [this] { account_->signOut(); });
    return page;
}

QWidget* ViewerWindow::guestBox() {
    auto* box = new QGroupBox("Entrar como convidado");
    auto* form = new QFormLayout(box);
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(64);
    form->addRow("Código do convite", code_);
    form->addRow("Senha", password_);
    auto* join = new QPushButton("Conectar como convidado", box);
    form->addRow(join);
    QObject::connect(join, &QPushButton::clicked, this, [this] {
        // Spaces around a pasted code are cut, so “ abc ” is sent as “abc” and a code of spaces
        // alone counts as empty. The password is taken exactly as typed, spaces included.
        auto code = code_->text().trimmed().toStdString();
        if (code.empty()) {
            message_->setText("Digite o código do convite.");
            return;
        }
        connectTo({"Convidado", "", code, password_->text().toStdString()});
    });
    return box;
}

void ViewerWindow::refresh() {
    // One listing at a time: a tick that comes while a request is still running is skipped, not
    // queued.
    if (listing_ || !account_->profile.get()) {
        return;
    }
    listing_ = true;
    QPointer<ViewerWindow> self(this);
    asio::co_spawn(executors_.main, list(account_, service_),
                   [self](std::exception_ptr error, std::vector<MacEntry> macs) {
                       if (!self) {
                           return;
                       }
                       // Cleared before the error is looked at, since otherwise one failed listing
                       // would block all later ones. After a failure the table keeps its previous
                       // rows.
                       self->listing_ = false;
                       if (error) {
                           self->message_->setText(failureText(error).replace(
                               "Não foi possível conectar", "Não foi possível listar os computadores"));
                           return;
                       }
                       self->showComputers(macs);
                   });
}

void ViewerWindow::showComputers(const std::vector<MacEntry>& macs) {
    // Kept for `online`, which session windows ask long after this call.
    macs_ = macs;
    // Names are counted before any row is built, so the first of two equal names is marked as
    // well. Two computers called “Studio” with identifiers starting “a1b2c3d4” and “e5f6a7b8”
    // become “Studio (a1b2c3d4)” and “Studio (e5f6a7b8)”. The session window gets the same title.
    std::map<std::string, int> named;
    for (const auto& mac : macs) {
        ++named[mac.name];
    }
    computers_->setRowCount(static_cast<int>(macs.size()));
    for (int row = 0; row < static_cast<int>(macs.size()); ++row) {
        const auto& mac = macs[row];
        auto title = QString::fromStdString(mac.name);
        // Computers of one name told apart by the start of their identifiers.
        if (named[mac.name] > 1) {
            title += " (" + QString::fromStdString(mac.id.substr(0, 8)) + ")";
        }
        computers_->setItem(row, 0, new QTableWidgetItem(title));
        computers_->setItem(row, 1, new QTableWidgetItem(mac.online ? "Disponível" : "Indisponível"));
        computers_->setItem(row, 2, new QTableWidgetItem(lastSeenText(mac)));
        // Both buttons are made anew on each listing and replace the old ones, so the computer
        // each captured by value always matches its row.
        auto* button = new QPushButton("Conectar");
        button->setEnabled(mac.online);
        Target target{title, mac.id, std::nullopt, ""};
        QObject::connect(button, &QPushButton::clicked, this, [this, target] { connectTo(target); });
        computers_->setCellWidget(row, 3, button);
        auto* removal = new QPushButton("Remover");
        QObject::connect(removal, &QPushButton::clicked, this, [this, mac] { remove(mac); });
        computers_->setCellWidget(row, 4, removal);
        // Connects by itself at most once, or every later listing would open another window.
        // Without `options_.mac` the first online row is taken; with it, the first online row
        // whose name or identifier matches. If none qualifies the flag stays unset and the next
        // listing tries again.
        if (options_.connect && !autoConnected_ && mac.online &&
            (!options_.mac || mac.name == *options_.mac || mac.id == *options_.mac)) {
            autoConnected_ = true;
            connectTo(target);
        }
    }
    computers_->resizeColumnsToContents();
    computers_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    if (computers_->rowCount() == 0) {
        message_->setText("Nenhum computador nesta conta ainda.");
    }
}

void ViewerWindow::remove(const MacEntry& mac) {
    auto* question = new QMessageBox(QMessageBox::Question, "Halvex Viewer",
                                     QString::fromStdString("Remover “" + mac.name + "” desta conta?"),
                                     QMessageBox::NoButton, this);
    question->setInformativeText("Ele volta à lista quando o Halvex Remote dele entrar na conta de novo.");
    auto* confirm = question->addButton("Remover", QMessageBox::DestructiveRole);
    question->addButton(QMessageBox::Cancel);
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ViewerWindow> self(this);
    // `open` returns at once, so the handler runs later and copies the identifier rather than
    // using `mac`, a reference that may be gone by then.
    QObject::connect(
        question, &QMessageBox::buttonClicked, this, [self, confirm, id = mac.id](auto* clicked) {
            if (!self || clicked != confirm) {
                return;
            }
            // The lambda captures nothing on purpose: a coroutine reads captures from the closure,
            // which is destroyed when this handler returns, while parameters live in the
            // coroutine's frame until it ends.
            auto removing = [](std::shared_ptr<HalvexAccount> account, const TabletService& service,
                               std::string id) -> asio::awaitable<void> {
                auto access = co_await account->access();
                co_await service.removeMac(std::move(access), std::move(id));
            };
            asio::co_spawn(self->executors_.main, removing(self->account_, self->service_, id),
                           [self](std::exception_ptr error) {
                               if (!self) {
                                   return;
                               }
                               if (error) {
                                   self->message_->setText(failureText(error).replace(
                                       "Não foi possível conectar", "Não foi possível remover o computador"));
                               }
                               // Lists again after a failure too, so the table follows what the
                               // service holds.
                               self->refresh();
                           });
        });
    question->open();
}

bool ViewerWindow::online(const std::string& mac) const {
    // A guest's target has no identifier and never appears in the list, so it counts as online.
    // Any other computer is judged by the last listing, and one missing from it counts as offline.
    if (mac.empty()) {
        return true;
    }
    auto found = std::ranges::find(macs_, mac, &MacEntry::id);
    return found != macs_.end() && found->online;
}

void ViewerWindow::connectTo(Target target) {
    // The window opens before there is a session, so a failure to connect has a place to be shown.
    // Its reconnect callback keeps its own copy of the target and calls `start` on the same
    // window, which is why `target` may be moved away only in the last line.
    auto* window = new SessionWindow(
        target.title, [this, target](SessionWindow& again) { start(target, &again); },
        [this, mac = target.mac] { return online(mac); });
    sessions_.emplace_back(window);
    window->show();
    if (options_.fullScreen) {
        window->toggleFullScreen();
    }
    start(std::move(target), window);
}

void ViewerWindow::start(Target target, SessionWindow* window) {
    QPointer<SessionWindow> guarded(window);
    WindowSession::Settings settings;
    // A guest sends the password and gets no inbox. An owner gets the inbox and keeps the default
    // kind.
    if (target.invite) {
        settings.kind = "guest";
        settings.password = target.password;
    } else {
        settings.inbox = options_.inbox;
    }
    asio::co_spawn(executors_.main, join(executors_.io, account_, service_, target.mac, target.invite),
                   [guarded, io = executors_.io, settings](std::exception_ptr error, Joined joined) {
                       // If the window was closed during the join, returning here destroys the
                       // joined socket with `joined`.
                       if (!guarded) {
                           return;
                       }
                       // On an error `joined` is only a default value with no connection, so this
                       // check must come before the dereference below. `dropped` is left false
                       // because no running connection was lost.
                       if (error) {
                           guarded->ended(failureText(error));
                           return;
                       }
                       auto slot = std::make_shared<FrameSlot>();
                       auto session =
                           WindowSession::make(io, std::move(*joined.connection), std::move(joined.ticket),
                                               settings, slot, guarded->events());
                       // The window gets the session and the frame slot they share before `start`,
                       // so it is ready when the first events come.
                       guarded->attach(session, slot);
                       session->start();
                   });
}

}  // namespace halvex::viewer
