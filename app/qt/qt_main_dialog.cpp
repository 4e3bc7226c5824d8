#include "app/qt/qt_main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <cstring>

#include "app/qt/progress_log.h"
#include "app/resource_ids.h"

namespace kelvask {
namespace {

// Positions in the dialog's own units, scaled by its font the way the
// template's units are: x by a quarter of the average character width, y by
// an eighth of the character height.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int alphabet = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX_ = std::max(1, (alphabet / 26 + 1) / 2);
        baseY_ = std::max(1, metrics.height());
    }
    int x(int units) const { return (units * baseX_ + 2) / 4; }
    int y(int units) const { return (units * baseY_ + 4) / 8; }
    QRect rect(int left, int top, int width, int height, int offsetY) const {
        return QRect(x(left), y(top) + offsetY, x(width), y(height));
    }

  private:
    int baseX_ = 1;
    int baseY_ = 1;
};

constexpr int clientWidthUnits = 204;
constexpr int clientHeightUnits = 180;
constexpr int comboDropHeightUnits = 65;

QString idName(int id) {
    return QString::number(id);
}

// The wait cursor lasts until the mouse next moves over the application,
// like a cursor set once and never held.
class WaitCursor final : public QObject {
  public:
    void show() {
        if (shown_) return;
        shown_ = true;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (shown_ && (type == QEvent::MouseMove || type == QEvent::NonClientAreaMouseMove)) {
            shown_ = false;
            qApp->removeEventFilter(this);
            QGuiApplication::restoreOverrideCursor();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool shown_ = false;
};

WaitCursor& waitCursor() {
    static WaitCursor cursor;
    return cursor;
}

const QEvent::Type deliveryEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

QtMainDialog::QtMainDialog(QWidget* parent, const char* directory)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);
    setWindowTitle(QStringLiteral(KELVASK_CAPTION));
    setWindowIcon(QIcon(QStringLiteral(":/kelvask.png")));
    setObjectName(idName(IDD_MAIN_DIALOG));
    setAcceptDrops(true);

    buildMenu();
    buildControls();
    deliveryTimer_.setSingleShot(true);
    connect(&deliveryTimer_, &QTimer::timeout, this, [this] { logic_.deliver(); });

    const DialogUnits units(font);
    setFixedSize(units.x(clientWidthUnits), units.y(clientHeightUnits) + menuHeight_);

    logic_.initialise(directory);
    directoryEdit_->setFocus();
}

// The scan's thread wakes this window to its end: it goes first.
QtMainDialog::~QtMainDialog() {
    logic_.waitForScan();
}

namespace {

// A local file or folder, the first of a drop; empty for anything else.
QByteArray droppedPath(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) return {};
    const QByteArray path = QFile::encodeName(urls.front().toLocalFile());
    // A NUL would end the path early, naming another folder.
    return path.contains('\0') ? QByteArray() : path;
}

}  // namespace

void QtMainDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedPath(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void QtMainDialog::dropEvent(QDropEvent* event) {
    const QByteArray path = droppedPath(event->mimeData());
    if (path.isEmpty()) return;
    logic_.dropped(path.constData());
    event->acceptProposedAction();
}

void QtMainDialog::buildMenu() {
    auto* bar = new QMenuBar(this);
    auto addCommand = [this](QMenu* menu, const char* text, int id) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(idName(id));
        connect(action, &QAction::triggered, this, [this, id] { logic_.command(id); });
        return action;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    addCommand(file, "&Exit", IDM_EXIT);

    QMenu* option = bar->addMenu(QStringLiteral("&Option"));
    fullPathAction_ = addCommand(option, "Save full path info", IDM_SAVE_FULL_PATH);
    QAction* recurse = option->addAction(QStringLiteral("Recurse directory"));
    recurse->setObjectName(idName(IDM_RECURSE));
    recurse->setEnabled(false);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    addCommand(help, "&About", IDM_ABOUT);

    menuHeight_ = bar->sizeHint().height();
    bar->setGeometry(0, 0, DialogUnits(font()).x(clientWidthUnits), menuHeight_);
}

void QtMainDialog::buildControls() {
    const DialogUnits units(font());
    auto place = [&](QWidget* widget, int x, int y, int width, int height) {
        widget->setGeometry(units.rect(x, y, width, height, menuHeight_));
    };
    auto button = [&](const char* text, int id) {
        auto* push = new QPushButton(QString::fromLatin1(text), this);
        push->setObjectName(idName(id));
        // No default button; Enter is handled by the dialog.
        push->setAutoDefault(false);
        push->setDefault(false);
        connect(push, &QPushButton::clicked, this, [this, id] { logic_.command(id); });
        return push;
    };

    // The template places its controls for a frame whose title sits on the
    // top line, not above it as some styles draw a group box.
    const QString groupStyle =
        QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: %1px; }"
            "QGroupBox::title { subcontrol-origin: margin; left: %2px; padding: 0 2px; }")
            .arg(QFontMetrics(font()).height() / 2)
            .arg(units.x(3));
    auto group = [&](const char* text, const char* name) {
        auto* box = new QGroupBox(QString::fromLatin1(text), this);
        box->setObjectName(QString::fromLatin1(name));
        box->setStyleSheet(groupStyle);
        return box;
    };

    // Created in template order, which Qt also takes as the tab order.
    place(group("Working directory", "workingDirectoryGroup"), 3, 1, 198, 26);

    directoryEdit_ = new QLineEdit(this);
    directoryEdit_->setObjectName(idName(IDC_DIRECTORY_EDIT));
    place(directoryEdit_, 7, 11, 155, 12);

    selectButton_ = button("Select", IDC_SELECT_BUTTON);
    place(selectButton_, 166, 11, 30, 12);

    place(group("Work in progress...", "progressGroup"), 3, 28, 198, 123);

    progressLines_ = new ProgressLogModel(this);
    progressLog_ = new ProgressLogView(this);
    progressLog_->setObjectName(idName(IDC_PROGRESS_LOG));
    progressLog_->setFocusPolicy(Qt::ClickFocus);
    progressLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    progressLog_->setModel(progressLines_);
    place(progressLog_, 7, 40, 190, 120);

    algorithmCombo_ = new QComboBox(this);
    algorithmCombo_->setObjectName(idName(IDC_ALGORITHM_COMBO));
    algorithmCombo_->setEditable(false);
    algorithmCombo_->setInsertPolicy(QComboBox::InsertAtBottom);
    // The template's height includes the dropped-down list; the closed box
    // is as tall as the style wants it.
    const int comboHeight = algorithmCombo_->sizeHint().height();
    algorithmCombo_->setGeometry(units.x(77), units.y(160) + menuHeight_, units.x(69), comboHeight);
    const int itemHeight = std::max(1, QFontMetrics(font()).height() + 2);
    algorithmCombo_->setMaxVisibleItems(
        std::max(1, (units.y(comboDropHeightUnits) - comboHeight) / itemHeight));

    startButton_ = button("Start", IDC_START_BUTTON);
    place(startButton_, 155, 160, 46, 14);

    auto* credit = new QLabel(QStringLiteral(KELVASK_CREDIT), this);
    credit->setObjectName(QStringLiteral("credit"));
    credit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Breaks between words, as a left-aligned static does, rather than
    // cutting a word.
    credit->setWordWrap(true);
    credit->setEnabled(false);
    place(credit, 1, 171, 68, 11);

    setTabOrder(directoryEdit_, selectButton_);
    setTabOrder(selectButton_, algorithmCombo_);
    setTabOrder(algorithmCombo_, startButton_);
}

void QtMainDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            if (event->modifiers() == Qt::NoModifier) {
                logic_.command(ID_ESCAPE);
                return;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A focused push button takes Enter as the default button does;
            // anywhere else Enter is IDOK, which has no action.
            auto* button = qobject_cast<QPushButton*>(focusWidget());
            if (button != nullptr && button->isEnabled()) button->click();
            event->accept();
            return;
        }
        default:
            break;
    }
    QDialog::keyPressEvent(event);
}

void QtMainDialog::reject() {
    logic_.command(ID_ESCAPE);
}

void QtMainDialog::closeEvent(QCloseEvent* event) {
    logic_.close();
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

bool QtMainDialog::event(QEvent* event) {
    if (event->type() == deliveryEvent) {
        logic_.deliver();
        return true;
    }
    return QDialog::event(event);
}

void QtMainDialog::setDirectoryText(const char* text) {
    directoryEdit_->setText(QFile::decodeName(text));
}

bool QtMainDialog::getDirectoryText(char* buffer, std::size_t limit) {
    const QByteArray bytes = QFile::encodeName(directoryEdit_->text());
    // A NUL would end the path early, naming another directory.
    if (static_cast<std::size_t>(bytes.size()) >= limit || bytes.contains('\0')) return false;
    std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return true;
}

void QtMainDialog::addAlgorithmName(const char* name) {
    algorithmCombo_->addItem(QString::fromLatin1(name));
}

void QtMainDialog::selectAlgorithm(int index) {
    algorithmCombo_->setCurrentIndex(index);
}

int QtMainDialog::selectedAlgorithm() {
    return algorithmCombo_->currentIndex();
}

void QtMainDialog::resetProgressLog() {
    progressLines_->clear();
}

void QtMainDialog::addProgressLine(const char* line) {
    progressLines_->append(line);
}

void QtMainDialog::addProgressLines(const ProgressBatch& lines) {
    progressLines_->append(lines);
}

void QtMainDialog::wakeForDelivery() {
    // Posted, never sent: the worker must not wait for this thread.
    QCoreApplication::postEvent(this, new QEvent(deliveryEvent));
}

void QtMainDialog::scheduleDelivery(std::uint32_t milliseconds) {
    deliveryTimer_.start(static_cast<int>(milliseconds));
}

void QtMainDialog::setStartEnabled(bool enabled) {
    startButton_->setEnabled(enabled);
}

void QtMainDialog::setFullPathChecked(bool checked) {
    // Checkable only while on: Qt draws an empty box beside a checkable
    // item, the Windows menu draws nothing.
    fullPathAction_->setCheckable(checked);
    fullPathAction_->setChecked(checked);
}

void QtMainDialog::showWaitCursor() {
    waitCursor().show();
}

void QtMainDialog::focusDirectoryEdit() {
    directoryEdit_->setFocus();
}

bool QtMainDialog::browseForFolder(char* buffer, std::size_t limit) {
    const QString chosen =
        chooser_(this, QStringLiteral(KELVASK_BROWSE_TITLE), QFile::decodeName(buffer));
    if (chosen.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(QDir::toNativeSeparators(chosen));
    // Kept whole even when too long to scan; Start then refuses it.
    if (static_cast<std::size_t>(path.size()) >= limit || path.contains('\0')) return false;
    std::memcpy(buffer, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    return true;
}

void QtMainDialog::showAbout() {
    QMessageBox box(this);
    box.setObjectName(idName(IDM_ABOUT));
    box.setWindowTitle(QStringLiteral(KELVASK_ABOUT_CAPTION));
    box.setTextFormat(Qt::PlainText);
    // The Windows box breaks the line once at its LF CR; Qt would break at
    // each of them and show a blank line.
    box.setText(QString::fromLatin1(KELVASK_ABOUT_TEXT)
                    .replace(QStringLiteral("\n\r"), QStringLiteral("\n")));
    box.setIconPixmap(QPixmap(QStringLiteral(":/kelvask.png")));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void QtMainDialog::endDialog() {
    done(0);
}

}  // namespace kelvask
