/*
 * Builds the guest access dialog once and then refreshes it through update(), which derives texts,
 * visibility and enabled buttons from the host's current values. update() is the callback given to
 * the host observation, and it also runs after typing in the default password field and after a
 * copy. The buttons ask the host to invite, revoke or change the default password; what the dialog
 * shows of the invitation is read back from the host. Its own memory is the copy feedback and the
 * code that feedback belongs to.
 */
#include "app/ui/GuestAccessSheet.h"

#include <QAccessible>
#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/LinuxWording.h"
#include "app/ui/WindowStyle.h"

namespace halvex {

// The first matching reason wins, so the order matters: a host that is still starting passes the
// second check and, with the relay offline, gets the third text instead of being told to make the
// computer available.
std::optional<std::string> GuestAccessSheet::inviteUnavailable(const Host& host) {
    if (host.connected()) {
        return "Desconecte o iPad para gerar outro convite.";
    }
    if (!*host.listening && !*host.starting) {
        return "Disponibilize este Mac para gerar um convite.";
    }
    if (!*host.relayOnline) {
        return "Aguarde o Mac ficar disponível pela internet.";
    }
    return std::nullopt;
}

// substr stops at the end of the code, so the last group may be shorter: "ABCDEFGHIJ" gives "ABCD
// EFGH IJ", and an empty code gives an empty text.
std::string GuestAccessSheet::groupedCode(const std::string& code) {
    constexpr std::size_t group = 4;
    std::string grouped;
    for (std::size_t at = 0; at < code.size(); at += group) {
        grouped += (at == 0 ? "" : " ") + code.substr(at, group);
    }
    return grouped;
}

// Uses the code as the invitation holds it, without the spaces groupedCode() adds.
std::string GuestAccessSheet::copiedText(const Invitation& invitation) {
    return "Halvex Remote\nCódigo: " + invitation.code + "\nSenha: " + invitation.password;
}

std::string GuestAccessSheet::expiryText(const Invitation& invitation) {
    // The time is in the computer's local time zone. A missing expiry counts as the clock's epoch
    // instead of throwing.
    auto expires = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(
            invitation.expiresAt.value_or(std::chrono::system_clock::time_point{}).time_since_epoch())
            .count());
    return QLocale(QLocale::Portuguese, QLocale::Brazil)
        .toString(expires.time(), QLocale::ShortFormat)
        .toStdString();
}

// observation_ is initialised last because its callback runs update(), which uses the labels and
// buttons created before it. Members are initialised in the order the class declares them, so it
// must stay last there too.
GuestAccessSheet::GuestAccessSheet(HostAppDelegate& delegate, QWidget* parent)
    : QDialog(parent),
      delegate_(delegate),
      ready_(new QWidget),
      code_(selectable()),
      password_(selectable()),
      expiry_(new QLabel),
      feedback_(callout(QString(), false)),
      generate_(prominent("Gerar convite")),
      unavailable_(callout(QString(), false)),
      defaultPassword_(new QLineEdit),
      saveDefault_(new QPushButton("Salvar senha padrão")),
      randomPasswords_(new QPushButton("Usar senhas aleatórias")),
      inviteMessage_(callout(QString(), true)),
      observation_(*delegate.host, *delegate.account, [this] { update(); }) {
    setObjectName("guestAccessSheet");
    setWindowTitle("Acesso para convidados");
    setModal(true);
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);
    column->addWidget(heading("Acesso para convidados", 17));
    buildReady();
    column->addWidget(ready_);
    column->addWidget(generate_);
    column->addWidget(unavailable_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(defaultPasswordSection());
    column->addWidget(inviteMessage_);
    auto* close = new QPushButton("Fechar");
    column->addLayout(row({close}, true));

    QObject::connect(generate_, &QPushButton::clicked, [this] {
        // A second click while an invitation is being requested does nothing; otherwise it would
        // replace the running task in invite_.
        if (!invite_.running()) {
            invite_ = Task::spawn(delegate_.executors.main, delegate_.host->inviteGuest(), "inviteGuest");
        }
    });
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Comes after the layouts have given the widgets their parent: showing one without a parent
    // would open it as a separate window.
    update();
}

// Fills ready_ as one block, so update() shows or hides code, password, expiry and their buttons
// together.
void GuestAccessSheet::buildReady() {
    auto* form = new QFormLayout;
    form->addRow("Código", code_);
    form->addRow("Senha", password_);
    form->addRow("Expira por volta de", expiry_);
    auto* readyColumn = new QVBoxLayout(ready_);
    readyColumn->setContentsMargins(0, 0, 0, 0);
    readyColumn->addLayout(form);
    readyColumn->addWidget(callout(
        shown("O convite dá controle deste Mac. Compartilhe apenas com pessoas de confiança."), true));
    auto* copyButton = new QPushButton("Copiar código e senha");
    auto* revoke = destructive("Revogar convite");
    readyColumn->addLayout(row({copyButton, revoke}));
    readyColumn->addWidget(feedback_);
    QObject::connect(copyButton, &QPushButton::clicked, [this] { copy(); });
    QObject::connect(revoke, &QPushButton::clicked, [this] { delegate_.host->revokeGuest(); });
}

QWidget* GuestAccessSheet::defaultPasswordSection() {
    auto* defaults = new QWidget;
    auto* defaultsColumn = new QVBoxLayout(defaults);
    defaultsColumn->setContentsMargins(0, 8, 0, 0);
    defaultsColumn->setSpacing(8);
    auto* disclosure = new QToolButton;
    disclosure->setText("Senha padrão");
    disclosure->setCheckable(true);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    defaultsColumn->addWidget(disclosure);
    auto* fields = new QWidget;
    auto* fieldsColumn = new QVBoxLayout(fields);
    fieldsColumn->setContentsMargins(0, 0, 0, 0);
    defaultPassword_->setEchoMode(QLineEdit::Password);
    defaultPassword_->setPlaceholderText("Senha padrão para novos convites");
    defaultPassword_->setAccessibleName("Senha padrão para novos convites");
    fieldsColumn->addWidget(defaultPassword_);
    fieldsColumn->addLayout(row({saveDefault_, randomPasswords_}));
    // Closed at first, matching the unchecked button and its right arrow; toggled fires only on a
    // change, so the starting state is set by hand.
    fields->setVisible(false);
    defaultsColumn->addWidget(fields);

    QObject::connect(disclosure, &QToolButton::toggled, [disclosure, fields](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        fields->setVisible(open);
    });
    // Keeps the save button in step with the field, also when saving clears it.
    QObject::connect(defaultPassword_, &QLineEdit::textChanged, [this] { update(); });
    QObject::connect(saveDefault_, &QPushButton::clicked, [this] {
        delegate_.host->setDefaultPassword(defaultPassword_->text().toStdString());
        defaultPassword_->clear();
    });
    QObject::connect(randomPasswords_, &QPushButton::clicked,
                     [this] { delegate_.host->setDefaultPassword(""); });
    return defaults;
}

void GuestAccessSheet::copy() {
    const auto& invitation = *delegate_.host->guestInvite;
    if (!invitation) {
        return;
    }
    bool copied = delegate_.clipboard->setString(copiedText(*invitation));
    copyFeedback_ = copied ? "Código e senha copiados." : "Não foi possível copiar. Tente de novo.";
    // Comes before the alert, so the feedback line already has its new text when a screen reader
    // is told about it.
    update();
    // Qt 6.4 has no announcement event; an alert on the feedback line is what screen readers speak.
    feedback_->setAccessibleName(copyFeedback_);
    QAccessibleEvent announcement(feedback_, QAccessible::Alert);
    QAccessible::updateAccessibility(&announcement);
}

void GuestAccessSheet::update() {
    const auto& host = *delegate_.host;
    const auto& invitation = *host.guestInvite;
    bool ready = invitation && invitation->ready();
    auto code = invitation ? std::optional(invitation->code) : std::nullopt;
    // The feedback speaks of one code: a new code, or none after a revocation, clears it, while
    // other changes of the host leave it standing.
    if (code != shownCode_) {
        shownCode_ = code;
        copyFeedback_.clear();
    }
    ready_->setVisible(ready);
    if (ready) {
        code_->setText(QString::fromStdString(groupedCode(invitation->code)));
        password_->setText(QString::fromStdString(invitation->password));
        expiry_->setText(QString::fromStdString(expiryText(*invitation)));
    }
    feedback_->setText(copyFeedback_);
    feedback_->setVisible(ready && !copyFeedback_.isEmpty());
    auto unavailable = inviteUnavailable(host);
    generate_->setVisible(!ready);
    // An invitation that exists but is not ready yet leaves the button visible but disabled, so no
    // second one can be asked for; a ready one hides it.
    generate_->setEnabled(!invitation && !unavailable);
    unavailable_->setVisible(!ready && unavailable);
    unavailable_->setText(shown(unavailable.value_or("")));
    saveDefault_->setEnabled(!defaultPassword_->text().isEmpty());
    randomPasswords_->setVisible(*host.hasDefaultPassword);
    inviteMessage_->setVisible(!host.inviteMessage->empty());
    inviteMessage_->setText(shown(*host.inviteMessage));
}

}  // namespace halvex
