// Behind Select: a tree of folders with OK and Cancel. Qt's own file dialog
// is not used because it saves the folders it visited in a settings file, and
// this tool writes nothing but its listing.

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/qt/qt_main_dialog.h"

namespace kelvask {

// Returns the chosen folder's path as the model gives it, or an empty string on Cancel or when no
// folder is current.
QString chooseFolderWithDialog(QWidget* parent, const QString& title, const QString& start) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("folderBrowser"));
    dialog.setWindowTitle(title);

    QFileSystemModel folders;
    folders.setReadOnly(true);
    // Only directories and drives are listed, without "." and "..", and the read-only model allows
    // no renaming or deleting from the tree.
    folders.setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    folders.setRootPath(QDir::rootPath());

    auto* tree = new QTreeView(&dialog);
    tree->setModel(&folders);
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    // Column 0 holds the name; the model's other columns are hidden.
    for (int column = 1; column < folders.columnCount(); ++column) tree->hideColumn(column);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, ok,
                     [ok](const QModelIndex& current) { ok->setEnabled(current.isValid()); });

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(tree);
    layout->addWidget(buttons);
    dialog.resize(dialog.fontMetrics().averageCharWidth() * 48, dialog.fontMetrics().height() * 24);

    // An empty start, or one the model gives no index for, leaves nothing current, so OK stays
    // disabled until a folder is picked.
    const QModelIndex initial = start.isEmpty() ? QModelIndex() : folders.index(start);
    ok->setEnabled(initial.isValid());
    if (initial.isValid()) {
        tree->setCurrentIndex(initial);
        tree->scrollTo(initial);
    }
    tree->setFocus();

    // The current index is checked again after exec, so an accepted dialog with no folder still
    // returns empty.
    if (dialog.exec() != QDialog::Accepted || !tree->currentIndex().isValid()) return {};
    return folders.filePath(tree->currentIndex());
}

}  // namespace kelvask
