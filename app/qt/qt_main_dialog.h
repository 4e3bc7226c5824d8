#pragma once

#include <QDialog>
#include <QString>

#include "app/main_dialog.h"

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kelvask {

// Shows the folder chooser behind Select and returns the chosen directory, or
// an empty string when the user cancels.
using FolderChooser = QString (*)(QWidget* parent, const QString& title, const QString& start);

// The platform's own directory chooser.
QString chooseFolderWithDialog(QWidget* parent, const QString& title, const QString& start);

// The main dialog's widgets, bound to the shared command logic. Every control
// carries its command id as objectName, so it can be found from outside.
class QtMainDialog final : public QDialog, private DialogControls {
    Q_OBJECT

  public:
    explicit QtMainDialog(QWidget* parent = nullptr);
    ~QtMainDialog() override;

    const MainDialog& logic() const { return logic_; }
    // The modal chooser cannot be driven headless; tests put their own here.
    void setFolderChooser(FolderChooser chooser) { chooser_ = chooser; }

    // Whatever asks the dialog to cancel goes the way of Escape.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Carries the worker's notifications onto the UI thread and waits there,
    // so the worker may reuse its text buffer as soon as a call returns.
    class Sink final : public ProgressSink {
      public:
        explicit Sink(QtMainDialog& owner) : owner_(owner) {}
        void addProgressLine(const char* line) override;
        void scanFinished() override;

      private:
        QtMainDialog& owner_;
    };

    void setDirectoryText(const char* text) override;
    void getDirectoryText(char* buffer, std::size_t limit) override;
    void addAlgorithmName(const char* name) override;
    void selectAlgorithm(int index) override;
    int selectedAlgorithm() override;
    void resetProgressLog() override;
    void addProgressLine(const char* line) override;
    void setStartEnabled(bool enabled) override;
    void setFullPathChecked(bool checked) override;
    void showWaitCursor() override;
    void focusDirectoryEdit() override;
    bool browseForFolder(char* buffer, std::size_t limit) override;
    void showAbout() override;
    void endDialog() override;

    template <typename Function>
    void runOnUiThread(Function&& function);
    void buildMenu();
    void buildControls();

    Sink sink_{*this};
    MainDialog logic_{*this, sink_};
    FolderChooser chooser_ = chooseFolderWithDialog;
    int menuHeight_ = 0;

    QLineEdit* directoryEdit_ = nullptr;
    QPushButton* selectButton_ = nullptr;
    QListWidget* progressLog_ = nullptr;
    QComboBox* algorithmCombo_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QAction* fullPathAction_ = nullptr;
};

}  // namespace kelvask
