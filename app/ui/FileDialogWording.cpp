/*
 * Rewords two columns of Qt's file dialog by sitting as a proxy between its file system model and
 * its views; everything else passes through unchanged.
 */
#include "app/ui/FileDialogWording.h"

#include <QFileSystemModel>

#include "app/ui/DataSize.h"

namespace halvex {

namespace {

constexpr int sizeColumn = 1;
constexpr int typeColumn = 2;

}  // namespace

void FileDialogWording::apply(QFileDialog& dialog) {
    // A proxy model takes effect only on Qt's own dialog, so this option comes first.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new FileDialogWording(&dialog));
}

QVariant FileDialogWording::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || (index.column() != sizeColumn && index.column() != typeColumn)) {
        return QIdentityProxyModel::data(index, role);
    }
    const auto info = files->fileInfo(mapToSource(index));
    if (index.column() == typeColumn && info.isDir()) {
        return QStringLiteral("Pasta");
    }
    // A folder's size and a file's type fall through to Qt's own text.
    if (index.column() == sizeColumn && info.isFile()) {
        return QString::fromStdString(dataSizeText(info.size()));
    }
    return QIdentityProxyModel::data(index, role);
}

}  // namespace halvex
