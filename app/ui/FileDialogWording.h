#pragma once

#include <QFileDialog>
#include <QIdentityProxyModel>

namespace halvex {

// What Qt's own file dialog shows in English whatever its translations: the size column ("300000 bytes",
// from the system's locale) and the type of a folder ("Folder"). Sizes read as everywhere else on this
// computer and folders as "Pasta".
class FileDialogWording : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Puts the wording on `dialog`, which must be Qt's own dialog (not the desktop's).
    static void apply(QFileDialog& dialog);

    QVariant data(const QModelIndex& index, int role) const override;
};

}  // namespace halvex
