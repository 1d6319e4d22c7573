/*
 * Draws the state of a FileExchange as rows of widgets and turns clicks back into calls on it. An
 * observed change leads through scheduleRender() to render(), which rebuilds the whole content
 * from the exchange's current values instead of updating single widgets. Accepting, refusing and
 * cancelling therefore touch no widget: they call the exchange, and the panel follows when its
 * values change. The file chooser stands apart, since it belongs to the window and can outlive the
 * panel.
 */
#include "app/ui/FileExchangePanel.h"

#include "app/ui/DataSize.h"
#include "app/ui/FileDialogWording.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/LinuxWording.h"
#include "app/ui/StatusPresentation.h"
#include "app/ui/WindowStyle.h"

namespace halvex {

namespace {

QWidget* column(int spacing) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

}  // namespace

// The fallback watch is built from exchange_, not from the parameter, which has been moved from by
// then; this relies on exchange_ being declared before watch_.
FileExchangePanel::FileExchangePanel(std::shared_ptr<FileExchange> exchange,
                                     std::shared_ptr<QtWorkspace> workspace,
                                     std::shared_ptr<TransferWatch> watch)
    : exchange_(std::move(exchange)),
      workspace_(std::move(workspace)),
      watch_(watch ? std::move(watch) : std::make_shared<TransferWatch>(exchange_)) {
    setObjectName("fileExchangePanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto changed = [this](const auto&) { scheduleRender(); };
    subscriptions_.emplace_back(exchange_->available.subscribe(changed, true));
    subscriptions_.emplace_back(exchange_->request.subscribe(changed, true));
    subscriptions_.emplace_back(exchange_->name.subscribe(changed, true));
    subscriptions_.emplace_back(exchange_->progress.subscribe(changed, true));
    subscriptions_.emplace_back(exchange_->message.subscribe(changed, true));
    subscriptions_.emplace_back(exchange_->receivedFile.subscribe(changed, true));
    render();
}

// Joins changes that arrive together into one render on a later turn of the event loop. The timer
// has the panel as its context, so a pending render is dropped when the panel goes.
void FileExchangePanel::scheduleRender() {
    // Never inside the click of one of the panel's own buttons, which the render replaces.
    if (!renderScheduled_) {
        renderScheduled_ = true;
        QTimer::singleShot(0, this, [this] { render(); });
    }
}

void FileExchangePanel::render() {
    // Cleared first, so a change arriving from here on schedules another render.
    renderScheduled_ = false;
    const auto& files = *exchange_;
    auto* content = column(10);
    auto* rows = static_cast<QVBoxLayout*>(content->layout());
    // An offer takes the place of a transfer, and either takes the place of the send button.
    if (const auto& offer = *files.request) {
        addOffer(rows, *offer);
    } else if (const auto& name = *files.name) {
        addTransfer(rows, *name);
    } else {
        auto* send = new QPushButton(
            themeIcon({"document-send-symbolic", "document-send", "go-up-symbolic"}, QStyle::SP_ArrowUp),
            "Enviar arquivo");
        send->setEnabled(*files.available);
        QObject::connect(send, &QPushButton::clicked, [this] { chooseFile(); });
        rows->addLayout(row({send}));
    }
    if (const auto& message = *files.message) {
        auto* text = callout(shown(*message), true);
        text->setWordWrap(true);
        rows->addWidget(text);
    }
    if (const auto& received = *files.receivedFile) {
        auto* show = new QPushButton(themeIcon({"folder-symbolic", "folder"}, QStyle::SP_DirIcon),
                                     shown("Mostrar no Finder"));
        // The path is copied into the click handler, so the button keeps to the file named beside
        // it even if the exchange's value changes before the next render.
        QObject::connect(show, &QPushButton::clicked, [this, file = *received] { workspace_->reveal(file); });
        auto* fileName = callout(QString::fromStdString(received->filename().string()), true);
        rows->addLayout(row({show, fileName}));
    }
    // The old rows go only after the new ones are built; on the first render content_ is null and
    // the delete does nothing.
    delete content_;
    content_ = content;
    layout()->addWidget(content);
}

void FileExchangePanel::addOffer(QVBoxLayout* rows, const FileOffer& offer) {
    auto* question = heading("Receber " + QString::fromStdString(offer.name) + "?", 12);
    question->setWordWrap(true);
    rows->addWidget(question);
    rows->addWidget(callout(QString::fromStdString(dataSizeText(offer.size)), true));
    auto* accept = prominent("Aceitar");
    auto* refuse = new QPushButton("Recusar");
    QObject::connect(accept, &QPushButton::clicked, [this] { exchange_->accept(); });
    QObject::connect(refuse, &QPushButton::clicked, [this] { exchange_->abort(refusedText); });
    rows->addLayout(row({accept, refuse}));
}

void FileExchangePanel::addTransfer(QVBoxLayout* rows, const std::string& name) {
    auto* label = new QLabel;
    label->setObjectName("transferName");
    // One line: a long name is cut in the middle, the whole name stays in the tool tip.
    auto text = QString::fromStdString(name);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, 420));
    label->setToolTip(text);
    rows->addWidget(label);
    if (const auto& progress = *exchange_->progress) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 1000);
        // The bar moves in thousandths, the text in whole percents: 0.4567 puts the bar at 456 and
        // reads "45 %". Both casts cut, so 0.999 still reads "99 %".
        bar->setValue(static_cast<int>(*progress * 1000));
        bar->setFormat(QString::number(static_cast<int>(*progress * 100)) + " %");
        rows->addWidget(bar);
    }
    if (auto pace = watch_->paceText()) {
        auto* paceLabel = callout(QString::fromStdString(*pace), true);
        paceLabel->setObjectName("transferPace");
        rows->addWidget(paceLabel);
    }
    auto* cancel = new QPushButton("Cancelar transferência");
    QObject::connect(cancel, &QPushButton::clicked, [this] { exchange_->abort(cancelledText); });
    rows->addLayout(row({cancel}));
}

void FileExchangePanel::chooseFile() {
    if (chooser_ || !*exchange_->available) {
        return;
    }
    // The parent is the window, not the panel, so replacing the panel leaves the chooser open.
    chooser_ = new QFileDialog(window(), "Enviar arquivo");
    chooser_->setObjectName("fileChooser");
    chooser_->setFileMode(QFileDialog::ExistingFile);
    // A link is refused by the exchange, so the chooser must hand it over as chosen, not its target.
    chooser_->setOption(QFileDialog::DontResolveSymlinks);
    FileDialogWording::apply(*chooser_);
    // The window redraws its page, this panel included, while the chooser is up: the answer goes to the
    // exchange, which checks again that a file can be sent now.
    QObject::connect(
        chooser_, &QFileDialog::fileSelected, chooser_,
        [exchange = std::weak_ptr<FileExchange>(exchange_), watch = watch_](const QString& chosen) {
            // The handler holds the exchange weakly; if it is gone by now, the choice is dropped.
            if (auto strong = exchange.lock()) {
                if (QFileInfo info(chosen); info.isFile()) {
                    // The watch learns the size before pick() hands the file over.
                    watch->expectSize(static_cast<std::uint64_t>(info.size()));
                }
                // encodeName gives the name's bytes as the file system uses them, and an empty
                // choice is passed on as none.
                strong->pick(chosen.isEmpty() ? std::nullopt
                                              : std::optional(std::filesystem::path(
                                                    QFile::encodeName(chosen).toStdString())));
            }
        });
    // The dialog is still emitting this signal, so its deletion waits for the event loop; chooser_
    // is cleared at once below, which lets chooseFile() open another.
    QObject::connect(chooser_, &QDialog::finished, chooser_, &QObject::deleteLater);
    QObject::connect(chooser_, &QDialog::finished, this, [this] { chooser_ = nullptr; });
    chooser_->open();
}

}  // namespace halvex
