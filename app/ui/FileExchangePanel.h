#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/base/Observable.h"
#include "app/files/FileExchange.h"
#include "app/platform/linux/qt/QtWorkspace.h"
#include "app/ui/TransferWatch.h"

namespace halvex {

// The window's file rows: send a file, answer an incoming offer, follow or cancel a transfer, show the
// last received file. It holds no transfer state; everything it shows lives in the exchange.
class FileExchangePanel : public QWidget {
  public:
    static constexpr const char* refusedText = "Arquivo recusado.";
    static constexpr const char* cancelledText = "Transferência cancelada.";

    // `watch` follows the exchange's pace across panels; without one the panel follows it itself.
    FileExchangePanel(std::shared_ptr<FileExchange> exchange, std::shared_ptr<QtWorkspace> workspace,
                      std::shared_ptr<TransferWatch> watch = nullptr);

    // The open file chooser, if any.
    QFileDialog* chooser() const { return chooser_; }

  private:
    void render();
    void addOffer(QVBoxLayout* rows, const FileOffer& offer);
    // The transfer under way: its name, progress and pace, and its cancel button.
    void addTransfer(QVBoxLayout* rows, const std::string& name);
    void scheduleRender();
    void chooseFile();

    std::shared_ptr<FileExchange> exchange_;
    std::shared_ptr<QtWorkspace> workspace_;
    std::shared_ptr<TransferWatch> watch_;
    QWidget* content_ = nullptr;
    QPointer<QFileDialog> chooser_;
    bool renderScheduled_ = false;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
