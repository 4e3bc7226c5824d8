#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include "app/main_dialog.h"

class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace kelvask {

class ProgressLogModel;
class ProgressLogView;

// Shows the folder chooser behind Select and returns the chosen directory, or
// an empty string when the user cancels.
using FolderChooser = QString (*)(QWidget* parent, const QString& title, const QString& start);

// A folder tree with OK and Cancel, which keeps no record of what was browsed.
QString chooseFolderWithDialog(QWidget* parent, const QString& title, const QString& start);

// The main dialog's widgets, bound to the shared command logic. Every control
// carries its command id as objectName, so it can be found from outside.
class QtMainDialog final : public QDialog, private DialogControls {
    Q_OBJECT

  public:
    explicit QtMainDialog(QWidget* parent = nullptr, const char* directory = nullptr);
    ~QtMainDialog() override;

    const MainDialog& logic() const { return logic_; }
    // Tests put their own here to answer without a modal loop.
    void setFolderChooser(FolderChooser chooser) { chooser_ = chooser; }

    // Whatever asks the dialog to cancel goes the way of Escape.
    void reject() override;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void setDirectoryText(const char* text) override;
    bool getDirectoryText(char* buffer, std::size_t limit) override;
    void addAlgorithmName(const char* name) override;
    void selectAlgorithm(int index) override;
    int selectedAlgorithm() override;
    void resetProgressLog() override;
    void addProgressLine(const char* line) override;
    void addProgressLines(const ProgressBatch& lines) override;
    void wakeForDelivery() override;
    void scheduleDelivery(std::uint32_t milliseconds) override;
    void setStartEnabled(bool enabled) override;
    void setFullPathChecked(bool checked) override;
    void showWaitCursor() override;
    void focusDirectoryEdit() override;
    bool browseForFolder(char* buffer, std::size_t limit) override;
    void showAbout() override;
    void endDialog() override;

    void buildMenu();
    void buildControls();

    MainDialog logic_{*this};
    QTimer deliveryTimer_;
    FolderChooser chooser_ = chooseFolderWithDialog;
    int menuHeight_ = 0;

    QLineEdit* directoryEdit_ = nullptr;
    QPushButton* selectButton_ = nullptr;
    ProgressLogView* progressLog_ = nullptr;
    ProgressLogModel* progressLines_ = nullptr;
    QComboBox* algorithmCombo_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QAction* fullPathAction_ = nullptr;
};

}  // namespace kelvask
