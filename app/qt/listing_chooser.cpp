// Behind Open: a path edit over a tree of folders and files, with OK and
// Cancel. Qt's own file dialog is not used because it saves the folders it
// visited in a settings file, and this window writes nothing at all.

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/qt/qt_check_dialog.h"

namespace kelvask {

QStringList chooseListingsWithDialog(QWidget* parent, const QString& title,
                                     const QString& startIn) {
    const QString start = startIn.isEmpty() ? QDir::currentPath() : startIn;
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("listingChooser"));
    dialog.setWindowTitle(title);

    QFileSystemModel files;
    files.setReadOnly(true);
    files.setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    files.setRootPath(QDir::rootPath());

    // Typed, or filled from the tree: a listing, a checksum file, or a
    // directory for its listings.
    auto* path = new QLineEdit(&dialog);
    path->setObjectName(QStringLiteral("path"));
    path->setText(start);

    auto* tree = new QTreeView(&dialog);
    tree->setModel(&files);
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int column = 1; column < files.columnCount(); ++column) tree->hideColumn(column);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(path, &QLineEdit::textChanged, ok,
                     [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, path,
                     [&files, tree, path] {
                         const QModelIndexList chosen = tree->selectionModel()->selectedRows();
                         if (chosen.size() == 1) path->setText(files.filePath(chosen.front()));
                     });

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(path);
    layout->addWidget(tree);
    layout->addWidget(buttons);
    dialog.resize(dialog.fontMetrics().averageCharWidth() * 64, dialog.fontMetrics().height() * 26);

    const QModelIndex initial = files.index(start);
    if (initial.isValid()) {
        tree->setCurrentIndex(initial);
        tree->scrollTo(initial);
        tree->expand(initial);
    }
    path->setFocus();
    path->selectAll();

    if (dialog.exec() != QDialog::Accepted) return {};
    const QModelIndexList chosen = tree->selectionModel()->selectedRows();
    if (chosen.size() > 1) {
        QStringList paths;
        for (const QModelIndex& index : chosen) paths.append(files.filePath(index));
        return paths;
    }
    return path->text().isEmpty() ? QStringList() : QStringList{path->text()};
}

}  // namespace kelvask
