/*
 * Builds the check dialog's Qt widgets and serves as its view: user actions go to the CheckDialog
 * logic, either as control ids through command() or through calls such as digestEntered and
 * digestTicked, and the logic calls back into the setters here to show rows, detail, progress,
 * status and the digest panel. The window has two modes that setDigestMode swaps: a file list with
 * its detail pane, or a panel for comparing a file's digest against one the user enters. Results
 * from the checking thread come back through a posted event or a single-shot timer, and each ends
 * in logic_.deliver() on the UI thread. The constructor builds every widget before attaching the
 * deferred controls and setting the first focus, and endDialog stores the window size for the next
 * opening.
 */
#include "app/qt/qt_check_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "app/check_ids.h"
#include "app/qt/check_list.h"
#include "app/qt/progress_log.h"

namespace kelvask {
namespace {

QString idName(int id) {
    // Every widget's object name is its control id written in decimal.
    return QString::number(id);
}

// Registered once, so event() can tell the wake-up posted by wakeForDelivery from any other event.
const QEvent::Type deliveryEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The local files of a drag, if that is all it carries.
QStringList localFiles(const QMimeData* data) {
    QStringList files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        // One non-local URL rejects the whole drag, not just that entry.
        if (!url.isLocalFile()) return {};
        files.append(url.toLocalFile());
    }
    return files;
}

std::vector<std::string> encodedPaths(const QStringList& paths) {
    std::vector<std::string> encoded;
    for (const QString& path : paths) {
        const QByteArray bytes = QFile::encodeName(path);
        // A NUL would end the path early, naming another file.
        if (!bytes.isEmpty() && !bytes.contains('\0')) encoded.push_back(bytes.toStdString());
    }
    return encoded;
}

}  // namespace

// The dialog owns its logic and controls here; the other constructor leaves them to the caller.
QtCheckDialog::QtCheckDialog(CheckEngine& engine, QWidget* parent)
    : QtCheckDialog(std::make_unique<Owned>(engine), parent) {}

QtCheckDialog::QtCheckDialog(std::unique_ptr<Owned> owned, QWidget* parent)
    : QtCheckDialog(owned->logic, owned->controls, parent) {
    owned_ = std::move(owned);
}

QtCheckDialog::QtCheckDialog(CheckDialog& logic, DeferredControls& controls, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      controls_(controls),
      logic_(logic) {
    setObjectName(idName(IDD_CHECK_DIALOG));
    programIcon_ = QIcon(QStringLiteral(":/kelvask.png"));
    setWindowIcon(programIcon_);
    setAcceptDrops(true);
    buildControls();
    deliveryTimer_.setSingleShot(true);
    connect(&deliveryTimer_, &QTimer::timeout, this, [this] { logic_.deliver(); });
    const QFontMetrics metrics(font());
    // Room for a SHA-256 digest on one line of the detail.
    resize(metrics.averageCharWidth() * 100, metrics.height() * 32);
    // The size the user last left, within the screen and no smaller than the
    // controls need.
    if (const WindowSize kept = keptWindowSize(); kept.width != 0) {
        // The screen bound is applied last, so on a small screen it wins over the controls'
        // minimum size; a kept width of 0 means no size was kept.
        QSize fitted = QSize(kept.width, kept.height).expandedTo(minimumSizeHint());
        if (const QScreen* shown = screen()) fitted = fitted.boundedTo(shown->availableSize());
        resize(fitted);
    }
    // The size before any user resizing, later passed to keepWindowSize beside the final one.
    openedSize_ = size();
    // Called only once every widget exists and the size is settled.
    controls_.attach(*this);
    focusFirst();
}

QtCheckDialog::~QtCheckDialog() = default;

void QtCheckDialog::begin(std::vector<std::string> paths) {
    // Initialising may switch to digest mode or load a subject, which changes where focus belongs.
    logic_.initialise(std::move(paths));
    focusFirst();
}

void QtCheckDialog::focusFirst() {
    // The digest field comes first, then the list when there is something checked, otherwise the
    // Open button.
    if (logic_.digestMode())
        digestEdit_->setFocus();
    else if (logic_.hasSubject())
        list_->setFocus();
    else
        open_->setFocus();
}

QWidget* QtCheckDialog::buildDigestPanel() {
    auto* panel = new QWidget(this);
    // Hidden until setDigestMode shows it.
    panel->setVisible(false);

    digestEdit_ = new QLineEdit(panel);
    digestEdit_->setObjectName(idName(IDC_DIGEST_EDIT));
    digestEdit_->setPlaceholderText(QStringLiteral("the digest published for the file"));
    // The user's edits only: the logic empties the field itself.
    connect(digestEdit_, &QLineEdit::textEdited, this,
            [this](const QString& text) { logic_.digestEntered(text.toUtf8().toStdString()); });
    auto* label = new QLabel(QStringLiteral("&Digest:"), panel);
    label->setObjectName(idName(IDC_DIGEST_LABEL));
    label->setBuddy(digestEdit_);

    // The verdict at a glance, marked as the list marks a row's state.
    digestMark_ = new QLabel(panel);
    digestMark_->setObjectName(idName(IDC_DIGEST_MARK));
    const int markSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    digestMark_->setFixedSize(markSize, markSize);

    algorithm_ = new QComboBox(panel);
    algorithm_->setObjectName(idName(IDC_DIGEST_ALGORITHM));
    algorithm_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Enabled by setDigestChoice only when there is more than one algorithm to choose from.
    algorithm_->setEnabled(false);
    // activated fires only on the user's choice, so setDigestChoice setting the current item does
    // not echo back to the logic.
    connect(algorithm_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) logic_.digestChosen(static_cast<std::size_t>(index));
    });

    digestDetail_ = new QPlainTextEdit(panel);
    digestDetail_->setObjectName(idName(IDC_DIGEST_DETAIL));
    digestDetail_->setReadOnly(true);
    digestDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    digestDetail_->setTabChangesFocus(true);

    auto* entry = new QHBoxLayout;
    entry->addWidget(label);
    entry->addWidget(digestEdit_, 1);
    entry->addWidget(digestMark_);
    entry->addWidget(algorithm_);
    QWidget* rows = buildDigestRows(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(entry);
    layout->addWidget(rows);
    layout->addWidget(digestDetail_, 1);
    return panel;
}

QWidget* QtCheckDialog::buildDigestRows(QWidget* panel) {
    auto* area = new QWidget(panel);
    auto* ticks = new QGridLayout;
    ticks->setContentsMargins(0, 0, 0, 0);
    // Two lines of four: the eight names fit a window of a digest's width.
    constexpr int perLine = 4;
    for (std::size_t i = 0; i < std::tuple_size_v<AlgorithmTable>; ++i) {
        auto* box = new QCheckBox(area);
        box->setObjectName(idName(IDC_DIGEST_TICK_FIRST + static_cast<int>(i)));
        connect(box, &QCheckBox::clicked, this, [this, i](bool on) { logic_.digestTicked(i, on); });
        ticks->addWidget(box, static_cast<int>(i) / perLine, static_cast<int>(i) % perLine);
        digestTicks_.push_back(box);
    }

    // Fixed-width, so that digests of one length line up.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const int markSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    auto* rows = new QGridLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    // The digest text column takes the spare width; mark, name and Copy keep their own.
    rows->setColumnStretch(2, 1);
    for (int i = 0; i < DIGEST_ROW_COUNT; ++i) {
        DigestRowWidgets row{};
        row.mark = new QLabel(area);
        row.mark->setObjectName(idName(IDC_DIGEST_ROW_MARK_FIRST + i));
        row.mark->setFixedSize(markSize, markSize);
        row.name = new QLabel(area);
        row.name->setObjectName(idName(IDC_DIGEST_ROW_NAME_FIRST + i));
        row.text = new QLineEdit(area);
        row.text->setObjectName(idName(IDC_DIGEST_ROW_TEXT_FIRST + i));
        row.text->setReadOnly(true);
        row.text->setFont(fixed);
        // A SHA-256 digest whole; longer ones scroll.
        row.text->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(65, u'0')) +
                                  2 * row.text->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
        row.name->setBuddy(row.text);
        row.copy = new QPushButton(QStringLiteral("Copy"), area);
        row.copy->setObjectName(idName(IDC_DIGEST_ROW_COPY_FIRST + i));
        // Like the dialog's buttons, Enter presses it only through keyPressEvent when it has
        // focus.
        row.copy->setAutoDefault(false);
        connect(row.copy, &QPushButton::clicked, this,
                [this, i] { logic_.digestCopy(static_cast<std::size_t>(i)); });
        rows->addWidget(row.mark, i, 0);
        rows->addWidget(row.name, i, 1);
        rows->addWidget(row.text, i, 2);
        rows->addWidget(row.copy, i, 3);
        for (QWidget* widget : {static_cast<QWidget*>(row.mark), static_cast<QWidget*>(row.name),
                                static_cast<QWidget*>(row.text), static_cast<QWidget*>(row.copy)})
            widget->setVisible(false);
        digestRows_.push_back(row);
    }

    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(ticks);
    layout->addLayout(rows);
    return area;
}

void QtCheckDialog::buildControls() {
    model_ = new CheckRowsModel(logic_.rows(), this);
    list_ = new ProgressLogView(this);
    list_->setObjectName(idName(IDC_CHECK_LIST));
    list_->setModel(model_);
    list_->setItemDelegate(new CheckRowDelegate(list_));
    // Replaces the single selection the view sets itself, so several rows can be selected for
    // Copy.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Copy takes every selected row, not the current one alone as the view's
    // own Ctrl+C would.
    list_->installEventFilter(this);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // A lost current row is reported as npos.
                logic_.rowFocused(current.isValid() ? static_cast<std::size_t>(current.row())
                                                    : CheckRows::npos);
            });

    // Read-only, yet a tab stop: a digest can be selected and copied from it.
    detail_ = new QPlainTextEdit(this);
    detail_->setObjectName(idName(IDC_CHECK_DETAIL));
    detail_->setReadOnly(true);
    detail_->setTabChangesFocus(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A digest goes on beside its label, wrapped only where the line ends.
    detail_->setWordWrapMode(QTextOption::WrapAnywhere);
    detail_->setPlaceholderText(
        QStringLiteral("Select a row for its detail; F8 goes to the next problem."));
    // Fixed-width, so that the two digests of a failed file line up.
    detail_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics detailMetrics(detail_->font());
    // Exactly four lines of the fixed font, plus the document margin on both sides and the frame,
    // so the pane never grows with its text.
    detail_->setFixedHeight(detailMetrics.lineSpacing() * 4 +
                            static_cast<int>(2 * detail_->document()->documentMargin()) +
                            2 * detail_->frameWidth());
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), this);
    connect(previous, &QShortcut::activated, this, [this] { goToProblem(false); });
    auto* next = new QShortcut(QKeySequence(Qt::Key_F8), this);
    connect(next, &QShortcut::activated, this, [this] { goToProblem(true); });

    progress_ = new QProgressBar(this);
    progress_->setObjectName(idName(IDC_CHECK_PROGRESS));
    // Matches setProgress, which is given parts per ten thousand.
    progress_->setRange(0, 10000);
    progress_->setTextVisible(false);

    status_ = new QLabel(this);
    status_->setObjectName(idName(IDC_CHECK_STATUS));
    status_->setTextFormat(Qt::PlainText);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long line (a path, a reason) is cut rather than widening the window,
    // and the summary takes a second line when it needs one.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setWordWrap(true);

    auto checkBox = [this](const char* text, int id) {
        auto* box = new QCheckBox(QString::fromLatin1(text), this);
        box->setObjectName(idName(id));
        // clicked comes only from the user, so setProblemsOnlyChecked and setReportNewChecked do
        // not send the command back.
        connect(box, &QCheckBox::clicked, this, [this, id] { logic_.command(id); });
        return box;
    };
    problemsOnly_ = checkBox("&Problems only", IDC_PROBLEMS_ONLY);
    reportNew_ = checkBox("Also report files without a &record", IDC_REPORT_NEW);

    auto button = [this](const char* text, int id) {
        auto* push = new QPushButton(QString::fromLatin1(text), this);
        push->setObjectName(idName(id));
        // No default button: Enter presses the focused button only (below).
        push->setAutoDefault(false);
        push->setDefault(false);
        connect(push, &QPushButton::clicked, this, [this, id] { logic_.command(id); });
        return push;
    };
    open_ = button("&Open...", IDC_OPEN);
    checkAgain_ = button("Check &again", IDC_CHECK_AGAIN);
    copy_ = button("&Copy", IDC_COPY);
    close_ = button("Close", IDC_CHECK_CLOSE);

    auto* boxes = new QHBoxLayout;
    boxes->addWidget(problemsOnly_);
    boxes->addWidget(reportNew_);
    boxes->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_);
    buttons->addWidget(checkAgain_);
    buttons->addWidget(copy_);
    buttons->addStretch();
    buttons->addWidget(close_);
    // Alt+F takes the keyboard to the list, wherever it is.
    filesLabel_ = new QLabel(QStringLiteral("&Files:"), this);
    filesLabel_->setObjectName(idName(IDC_FILES_LABEL));
    filesLabel_->setBuddy(list_);
    digestPanel_ = buildDigestPanel();
    detailLabel_ = new QLabel(QStringLiteral("&Detail:"), this);
    detailLabel_->setBuddy(detail_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(digestPanel_, 1);
    layout->addWidget(filesLabel_);
    layout->addWidget(list_, 1);
    layout->addWidget(detailLabel_);
    layout->addWidget(detail_);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addLayout(boxes);
    layout->addLayout(buttons);

    // Chains digest panel, list, detail, the two boxes and the buttons in the order they are laid
    // out, so Tab follows the screen top to bottom.
    setTabOrder(digestEdit_, algorithm_);
    QWidget* last = algorithm_;
    for (QCheckBox* box : digestTicks_) {
        setTabOrder(last, box);
        last = box;
    }
    for (const DigestRowWidgets& row : digestRows_) {
        setTabOrder(last, row.text);
        setTabOrder(row.text, row.copy);
        last = row.copy;
    }
    setTabOrder(last, digestDetail_);
    setTabOrder(digestDetail_, list_);
    setTabOrder(list_, detail_);
    setTabOrder(detail_, problemsOnly_);
    setTabOrder(problemsOnly_, reportNew_);
    setTabOrder(reportNew_, open_);
    setTabOrder(open_, checkAgain_);
    setTabOrder(checkAgain_, copy_);
    setTabOrder(copy_, close_);
}

bool QtCheckDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        logic_.command(IDC_COPY);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void QtCheckDialog::keyPressEvent(QKeyEvent* event) {
    // Accepted even when no enabled button has focus, so QDialog's own Enter handling, which would
    // accept the dialog, never runs.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button != nullptr && button->isEnabled()) button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void QtCheckDialog::reject() {
    // Escape goes to the logic like the Close button, so the logic decides whether and how the
    // dialog ends.
    logic_.command(IDC_CHECK_CLOSE);
}

void QtCheckDialog::closeEvent(QCloseEvent* event) {
    logic_.close();
    // If the logic did not end the dialog the window is still shown, and the close is refused.
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

bool QtCheckDialog::event(QEvent* event) {
    if (event->type() == deliveryEvent) {
        logic_.deliver();
        return true;
    }
    return QDialog::event(event);
}

void QtCheckDialog::dragEnterEvent(QDragEnterEvent* event) {
    // No drop is offered while a check runs, or when the drag carries anything but local files.
    if (!logic_.checking() && !localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void QtCheckDialog::dropEvent(QDropEvent* event) {
    const QStringList files = localFiles(event->mimeData());
    // The drop is left unaccepted when no path survives encoding or the logic refuses to open
    // them.
    if (files.isEmpty() || !logic_.open(encodedPaths(files))) return;
    event->acceptProposedAction();
    focusFirst();
}

void QtCheckDialog::setTitle(const char* title) {
    // The verdict's mark first: many desktops show no window icon in the
    // title bar.
    const QString mark = digestVerdict_ == RowMark::ok      ? QStringLiteral("\u2713 ")
                         : digestVerdict_ == RowMark::error ? QStringLiteral("\u2717 ")
                                                            : QString();
    setWindowTitle(mark + QFile::decodeName(title));
}

void QtCheckDialog::setStatus(const char* text) {
    status_->setText(QFile::decodeName(text));
}

void QtCheckDialog::setDetail(const char* text) {
    detail_->setPlainText(QFile::decodeName(text));
}

void QtCheckDialog::goToProblem(bool forward) {
    const QModelIndex current = list_->currentIndex();
    const std::size_t found = logic_.rows().nextProblem(
        current.isValid() ? static_cast<std::size_t>(current.row()) : CheckRows::npos, forward);
    // A row the logic reports that the model has not yet been told about is skipped, as is none
    // found.
    if (found == CheckRows::npos || found >= static_cast<std::size_t>(model_->rowCount())) return;
    list_->setFocus();
    list_->setCurrentIndex(model_->index(static_cast<int>(found), 0));
}

void QtCheckDialog::setProgress(int permyriad) {
    progress_->setValue(permyriad);
}

void QtCheckDialog::rowsReset() {
    model_->reset();
}

void QtCheckDialog::rowsAppended(std::size_t first, std::size_t count) {
    model_->appended(first, count);
}

void QtCheckDialog::setChecking(bool checking) {
    // The keyboard goes on in the list rather than wherever Qt would move it
    // from a button that is disabled.
    QWidget* focus = focusWidget();
    // Focus is moved before the buttons are disabled, since disabling the focused one would hand
    // focus on first.
    if (checking && (focus == open_ || focus == checkAgain_ || focus == reportNew_))
        list_->setFocus();
    open_->setEnabled(!checking);
    // Checking again needs something already checked.
    checkAgain_->setEnabled(!checking && logic_.hasSubject());
    reportNew_->setEnabled(!checking);
}

void QtCheckDialog::setProblemsOnlyChecked(bool checked) {
    problemsOnly_->setChecked(checked);
}

void QtCheckDialog::setReportNewChecked(bool checked) {
    reportNew_->setChecked(checked);
}

std::vector<std::size_t> QtCheckDialog::selectedRows() {
    std::vector<std::size_t> rows;
    // Rows come out in the order of the selection's ranges, not sorted.
    for (const QItemSelectionRange& range : list_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(static_cast<std::size_t>(row));
    }
    return rows;
}

void QtCheckDialog::copyToClipboard(const std::string& text) {
    // The text is taken in the local 8-bit file-name encoding, like every other string from the
    // logic.
    QGuiApplication::clipboard()->setText(QFile::decodeName(QByteArray::fromStdString(text)));
}

bool QtCheckDialog::chooseListings(const std::string& startIn, std::vector<std::string>& paths) {
    paths = encodedPaths(chooser_(this, QStringLiteral(KELVASK_CHECK_OPEN_TITLE),
                                  QFile::decodeName(QByteArray::fromStdString(startIn))));
    // False both when the user cancels and when no chosen path survives encoding.
    return !paths.empty();
}

void QtCheckDialog::wakeForDelivery() {
    // Posted, never sent: the check's thread must not wait for this one.
    QCoreApplication::postEvent(this, new QEvent(deliveryEvent));
}

void QtCheckDialog::scheduleDelivery(std::uint32_t milliseconds) {
    // Starting an active timer again replaces its pending timeout.
    deliveryTimer_.start(static_cast<int>(milliseconds));
}

void QtCheckDialog::endDialog(int exitStatus) {
    // A maximised window keeps the size it comes back to.
    const QSize now = isMaximized() || isFullScreen() ? normalGeometry().size() : size();
    keepWindowSize({openedSize_.width(), openedSize_.height()}, {now.width(), now.height()});
    done(exitStatus);
}

void QtCheckDialog::setDigestMode(bool on) {
    // The check's own controls give way to the digest's.
    for (QWidget* widget : {static_cast<QWidget*>(filesLabel_), static_cast<QWidget*>(list_),
                            static_cast<QWidget*>(detailLabel_), static_cast<QWidget*>(detail_),
                            static_cast<QWidget*>(problemsOnly_), static_cast<QWidget*>(reportNew_),
                            static_cast<QWidget*>(copy_)}) {
        widget->setVisible(!on);
    }
    digestPanel_->setVisible(on);
    // Only entering digest mode empties the field and takes focus; leaving it keeps the field's
    // text.
    if (!on) return;
    digestEdit_->clear();
    digestEdit_->setFocus();
}

void QtCheckDialog::setDigestChoice(const std::vector<const char*>& names, std::size_t selected) {
    algorithm_->clear();
    for (const char* name : names) algorithm_->addItem(QString::fromUtf8(name));
    // An out-of-range choice leaves the first item current.
    if (selected < names.size()) algorithm_->setCurrentIndex(static_cast<int>(selected));
    algorithm_->setEnabled(names.size() > 1);
}

void QtCheckDialog::setDigestDetail(const char* text) {
    digestDetail_->setPlainText(QFile::decodeName(text));
}

void QtCheckDialog::setDigestVerdict(RowMark verdict) {
    digestVerdict_ = verdict;
    const QIcon mark = markIcon(verdict);
    digestMark_->setPixmap(mark.isNull() ? QPixmap() : mark.pixmap(digestMark_->size()));
    // With no verdict mark the program's own icon returns.
    setWindowIcon(mark.isNull() ? programIcon_ : mark);
}

void QtCheckDialog::setDigestTicks(const std::vector<const char*>& names, std::uint32_t ticked) {
    for (std::size_t i = 0; i < digestTicks_.size(); ++i) {
        digestTicks_[i]->setText(i < names.size() ? QString::fromUtf8(names[i]) : QString());
        // Bit i of ticked sets box i: 0b101 ticks boxes 0 and 2; boxes beyond the given names get
        // no text.
        digestTicks_[i]->setChecked((ticked >> i & 1) != 0);
    }
}

void QtCheckDialog::setDigestRows(const std::vector<DigestRow>& rows) {
    for (std::size_t i = 0; i < digestRows_.size(); ++i) {
        const DigestRowWidgets& widgets = digestRows_[i];
        // Rows beyond the widgets are ignored, and widgets beyond the rows are hidden.
        const bool shown = i < rows.size();
        for (QWidget* widget :
             {static_cast<QWidget*>(widgets.mark), static_cast<QWidget*>(widgets.name),
              static_cast<QWidget*>(widgets.text), static_cast<QWidget*>(widgets.copy)})
            widget->setVisible(shown);
        if (!shown) continue;
        const DigestRow& row = rows[i];
        widgets.name->setText(QString::fromUtf8(row.name) + QLatin1Char(':'));
        // Set only when it differs, which would drop the user's selection.
        const QString text = QFile::decodeName(QByteArray::fromStdString(row.text));
        if (widgets.text->text() != text) {
            widgets.text->setText(text);
            widgets.text->setCursorPosition(0);
        }
        // Copy works only for a row whose digest has been made.
        widgets.copy->setEnabled(row.made);
        const QIcon mark = markIcon(row.mark);
        widgets.mark->setPixmap(mark.isNull() ? QPixmap() : mark.pixmap(widgets.mark->size()));
    }
}

}  // namespace kelvask
