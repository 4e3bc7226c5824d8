#pragma once

#include <QDialog>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/check_dialog.h"
#include "app/deferred_controls.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kelvask {

class CheckRowsModel;
class ProgressLogView;

// Shows the picker behind Open, at startIn (empty: the working directory);
// returns the chosen paths, or none when the user cancels.
using ListingChooser = QStringList (*)(QWidget* parent, const QString& title,
                                       const QString& startIn);

// A file and folder tree with a path edit, OK and Cancel, which keeps no
// record of what was browsed.
QStringList chooseListingsWithDialog(QWidget* parent, const QString& title, const QString& startIn);

// The check window's widgets, bound to the shared logic. Every control
// carries its command id as objectName, so it can be found from outside.
class QtCheckDialog final : public QDialog, private CheckControls {
    Q_OBJECT

  public:
    // With logic of its own, its checks run on the owner's engine.
    explicit QtCheckDialog(CheckEngine& engine, QWidget* parent = nullptr);
    // For logic made, and maybe a check started, before Qt was: `controls`
    // are the logic's, and the window attaches itself to them.
    QtCheckDialog(CheckDialog& logic, DeferredControls& controls, QWidget* parent = nullptr);
    ~QtCheckDialog() override;

    // Shows the title and starts checking the paths, if any.
    void begin(std::vector<std::string> paths);

    const CheckDialog& logic() const { return logic_; }
    // Tests put their own here to answer without a modal loop.
    void setListingChooser(ListingChooser chooser) { chooser_ = chooser; }

    // Whatever asks the dialog to cancel goes the way of Escape.
    void reject() override;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void setTitle(const char* title) override;
    void setStatus(const char* text) override;
    void setDetail(const char* text) override;
    void setProgress(int permyriad) override;
    void rowsReset() override;
    void rowsAppended(std::size_t first, std::size_t count) override;
    void setChecking(bool checking) override;
    void setProblemsOnlyChecked(bool checked) override;
    void setReportNewChecked(bool checked) override;
    std::vector<std::size_t> selectedRows() override;
    void copyToClipboard(const std::string& text) override;
    bool chooseListings(const std::string& startIn, std::vector<std::string>& paths) override;
    void wakeForDelivery() override;
    void scheduleDelivery(std::uint32_t milliseconds) override;
    void endDialog(int exitStatus) override;
    void setDigestMode(bool on) override;
    void setDigestChoice(const std::vector<const char*>& names, std::size_t selected) override;
    void setDigestDetail(const char* text) override;
    void setDigestVerdict(RowMark verdict) override;
    void setDigestTicks(const std::vector<const char*>& names, std::uint32_t ticked) override;
    void setDigestRows(const std::vector<DigestRow>& rows) override;

    // Logic of the window's own.
    struct Owned {
        explicit Owned(CheckEngine& engine) : logic(controls, engine) {}
        DeferredControls controls;
        CheckDialog logic;
    };
    QtCheckDialog(std::unique_ptr<Owned> owned, QWidget* parent);

    void buildControls();
    QWidget* buildDigestPanel();
    // The ticks, and the rows of digests with their Copy buttons.
    QWidget* buildDigestRows(QWidget* panel);
    // Where the keyboard starts: the digest field, the rows, or Open.
    void focusFirst();
    // F8, Shift+F8: the next or previous problem becomes the current row.
    void goToProblem(bool forward);

    std::unique_ptr<Owned> owned_;
    DeferredControls& controls_;
    CheckDialog& logic_;
    QTimer deliveryTimer_;
    ListingChooser chooser_ = chooseListingsWithDialog;

    ProgressLogView* list_ = nullptr;
    CheckRowsModel* model_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QCheckBox* problemsOnly_ = nullptr;
    QCheckBox* reportNew_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* filesLabel_ = nullptr;

    // Digest mode.
    QWidget* digestPanel_ = nullptr;
    QLineEdit* digestEdit_ = nullptr;
    QComboBox* algorithm_ = nullptr;
    QPlainTextEdit* digestDetail_ = nullptr;
    QLabel* digestMark_ = nullptr;
    RowMark digestVerdict_ = RowMark::none;
    QIcon programIcon_;
    QSize openedSize_;  // as fitted at the start, to tell whether the user resized it
    std::vector<QCheckBox*> digestTicks_;
    struct DigestRowWidgets {
        QLabel* name;
        QLineEdit* text;
        QPushButton* copy;
        QLabel* mark;
    };
    std::vector<DigestRowWidgets> digestRows_;
};

}  // namespace kelvask
