// The Qt main dialog driven through its widgets, found by their command ids.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/qt/qt_main_dialog.h"
#include "app/resource_ids.h"
#include "app/window_handoff.h"
#include "platform/platform.h"
#include "tests/line_flood.h"
#include "tests/qt/wait_for.h"
#include "tests/read_queue.h"

// Readable failure messages for Qt strings.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kelvask {
namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    return test::waitFor(condition, timeoutMs);
}

// Start without a worker: notes the request and finishes at once, on the UI
// thread, as a scan that found nothing would. Start comes back once the UI
// thread has taken the end from the relay.
struct FakeStarts {
    int count = 0;
    ScanRequest request = {};
    bool fail = false;
} fakeStarts;

bool fakeStartThread(void (*)(void*), void* context, platform::ThreadHandle* joinable) {
    if (fakeStarts.fail) return false;
    // No thread: the flood's join finds none to wait for.
    if (joinable != nullptr) *joinable = test::floodHandle;
    ++fakeStarts.count;
    fakeStarts.request = static_cast<const MainDialog*>(context)->lastRequest();
    fakeStarts.request.progress->scanFinished();
    return true;
}

using test::flood;
using test::floodStartThread;
using test::LineFlood;

QStringList expectedFlood(int count) {
    QStringList all;
    for (int i = 0; i < count; ++i) all << QString::fromStdString(LineFlood::line(i));
    return all;
}

// Counts Start's returns to the enabled state and the log's rows at each.
class EnableWatch final : public QObject {
  public:
    EnableWatch(QWidget* button, std::function<int()> rows) : rows_(std::move(rows)) {
        button->installEventFilter(this);
    }
    std::vector<int> rowsAtEnable;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled())
            rowsAtEnable.push_back(rows_());
        return false;
    }

  private:
    std::function<int()> rows_;
};

struct FakeChooser {
    int calls = 0;
    QString title;
    QString start;
    QString answer;  // empty: cancelled
} fakeChooser;

QString fakeChooseFolder(QWidget*, const QString& title, const QString& start) {
    ++fakeChooser.calls;
    fakeChooser.title = title;
    fakeChooser.start = start;
    return fakeChooser.answer;
}

// Holds the worker in openInput until the test lets each call through.
struct InputGate {
    std::mutex mutex;
    std::condition_variable changed;
    int permits = 0;
    std::vector<std::string> requests;

    std::size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    std::string request(std::size_t index) {
        std::lock_guard lock(mutex);
        return requests.at(index);
    }
    void release(int count) {
        {
            std::lock_guard lock(mutex);
            permits += count;
        }
        changed.notify_all();
    }
} gate;

platform::InputFile gatedOpenInput(platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
    {
        std::unique_lock lock(gate.mutex);
        gate.requests.emplace_back(path);
        gate.changed.wait(lock, [] { return gate.permits > 0; });
        --gate.permits;
    }
    return platform::nativeCalls.openInput(directory, entry, path);
}

platform::LocalTime fixedTime() {
    return {2004, 2, 3, 9, 5, 7};
}

constexpr char fixedHeader[] =
    "//\r\n// This file was created by kelvask v1.50\r\n// (02/03/2004 09:05:07)\r\n//\r\n";

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class QtDialogTest : public ::testing::Test {
  protected:
    QtDialogTest() {
        fakeStarts = {};
        fakeChooser.calls = 0;
        fakeChooser.title.clear();
        fakeChooser.start.clear();
        fakeChooser.answer.clear();
        {
            std::lock_guard lock(gate.mutex);
            gate.permits = 0;
            gate.requests.clear();
        }
        flood.lines = 0;
        flood.pause = {};
        flood.holdFrom = -1;
        flood.released = false;
        platform::calls.joinThread = test::floodJoinThread;
        dialog_ = std::make_unique<QtMainDialog>();
        dialog_->setFolderChooser(fakeChooseFolder);
        dialog_->show();
        [[maybe_unused]] bool exposed = QTest::qWaitForWindowExposed(dialog_.get());
    }

    ~QtDialogTest() override {
        // Never leave a worker blocked on a dialog that is going away.
        gate.release(1000);
        EXPECT_TRUE(waitFor([&] { return start()->isEnabled(); }, 60000));
        // Its scan joined through the stand-ins it was started with.
        dialog_.reset();
        platform::calls = platform::nativeCalls;
    }

    template <typename Widget>
    Widget* control(int id) {
        auto* widget = dialog_->findChild<Widget*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    QLineEdit* edit() { return control<QLineEdit>(IDC_DIRECTORY_EDIT); }
    QPushButton* select() { return control<QPushButton>(IDC_SELECT_BUTTON); }
    QAbstractItemView* log() { return control<QAbstractItemView>(IDC_PROGRESS_LOG); }
    QComboBox* combo() { return control<QComboBox>(IDC_ALGORITHM_COMBO); }
    QPushButton* start() { return control<QPushButton>(IDC_START_BUTTON); }
    QAction* action(int id) { return control<QAction>(id); }

    int logCount() { return log()->model()->rowCount(); }
    QStringList logLines() {
        QStringList lines;
        for (int i = 0; i < logCount(); ++i) lines << log()->model()->index(i, 0).data().toString();
        return lines;
    }

    void useFakeStarts() { platform::calls.startThread = fakeStartThread; }

    // Start with the edit holding exactly these bytes; returns what the worker
    // would have been handed.
    QByteArray startWith(const QByteArray& text) {
        edit()->setText(QFile::decodeName(text));
        const int before = fakeStarts.count;
        start()->click();
        EXPECT_EQ(fakeStarts.count, before + 1) << text.constData();
        EXPECT_TRUE(waitFor([&] { return start()->isEnabled(); }));
        return QByteArray(fakeStarts.request.workingDirectory);
    }

    std::unique_ptr<QtMainDialog> dialog_;
};

TEST_F(QtDialogTest, FirstDisplay) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(edit()->text(), QFile::decodeName(cwd));
    EXPECT_EQ(QByteArray(dialog_->logic().workingDirectory()), QByteArray(cwd));

    const QStringList names = {"CRC-32",          "MD5",     "RIPEMD-128", "RIPEMD-160",
                               "SHA-160 (sha-1)", "SHA-256", "SHA-384",    "SHA-512"};
    QStringList items;
    for (int i = 0; i < combo()->count(); ++i) items << combo()->itemText(i);
    EXPECT_EQ(items, names);
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_FALSE(combo()->isEditable());

    // Qt draws an empty box beside any checkable item; the Windows menu
    // shows nothing while the option is off.
    EXPECT_FALSE(action(IDM_SAVE_FULL_PATH)->isCheckable());
    EXPECT_FALSE(action(IDM_SAVE_FULL_PATH)->isChecked());
    EXPECT_FALSE(dialog_->logic().fullPathOption());
    EXPECT_FALSE(action(IDM_RECURSE)->isEnabled());
    EXPECT_EQ(logCount(), 0);
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_FALSE(start()->isDefault() || start()->autoDefault());
    EXPECT_FALSE(select()->isDefault() || select()->autoDefault());

    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral(KELVASK_CAPTION));
    EXPECT_FALSE(dialog_->windowIcon().isNull());
    EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
    auto* credit = dialog_->findChild<QLabel*>(QStringLiteral("credit"));
    ASSERT_NE(credit, nullptr);
    EXPECT_FALSE(credit->isEnabled());

    const struct {
        int id;
        const char* text;
    } items_[] = {{IDM_EXIT, "&Exit"},
                  {IDM_SAVE_FULL_PATH, "Save full path info"},
                  {IDM_RECURSE, "Recurse directory"},
                  {IDM_ABOUT, "&About"}};
    for (const auto& item : items_) EXPECT_EQ(action(item.id)->text(), item.text);
    QStringList menus;
    for (QAction* menu : dialog_->findChild<QMenuBar*>()->actions()) menus << menu->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Option", "&Help"}));

    // Tab runs through the template order and passes over the log.
    QApplication::setActiveWindow(dialog_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    EXPECT_EQ(QApplication::focusWidget(), edit());
    const QList<QWidget*> order = {select(), combo(), start(), edit()};
    for (QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
}

// A directory given on the command line (a file manager's "Create checksum
// listing") fills the field and starts nothing; one the field cannot hold, an
// option, or none, leaves the current directory there.
TEST_F(QtDialogTest, DirectoryGivenFillsTheFieldAlone) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string fits(MainDialog::textLimit - 1, 'd');
    const std::string tooLong(MainDialog::textLimit, 'd');
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {{"/home/me/my photos", "/home/me/my photos"},
                 {fits.c_str(), fits.c_str()},
                 {tooLong.c_str(), cwd},
                 {"", cwd},
                 {"-reverse", cwd},
                 {nullptr, cwd}};
    for (const auto& c : cases) {
        const std::string label = c.given == nullptr ? "(none)" : c.given;
        const auto given = std::make_unique<QtMainDialog>(nullptr, c.given);
        auto* field = given->findChild<QLineEdit*>(QString::number(IDC_DIRECTORY_EDIT));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), QFile::decodeName(c.shown)) << label;
        EXPECT_EQ(QByteArray(given->logic().workingDirectory()), QByteArray(c.shown)) << label;
        EXPECT_EQ(given->findChild<QAbstractItemView*>(QString::number(IDC_PROGRESS_LOG))
                      ->model()
                      ->rowCount(),
                  0)
            << label;
    }
}

// The caption and the static name the same author, and the static holds its
// text on one line.
TEST_F(QtDialogTest, CaptionAndStaticCarryOneCreditThatFits) {
    auto* credit = dialog_->findChild<QLabel*>(QStringLiteral("credit"));
    ASSERT_NE(credit, nullptr);
    const QString caption = dialog_->windowTitle();
    const QString captionPrefix = QStringLiteral("Kelvask v1.50 - by ");
    const QString staticPrefix = QStringLiteral("Written by ");
    ASSERT_TRUE(caption.startsWith(captionPrefix)) << caption.toStdString();
    ASSERT_TRUE(credit->text().startsWith(staticPrefix)) << credit->text().toStdString();
    EXPECT_EQ(caption.mid(captionPrefix.size()), credit->text().mid(staticPrefix.size()));
    EXPECT_LE(QFontMetrics(credit->font()).horizontalAdvance(credit->text()),
              credit->contentsRect().width());
}

TEST_F(QtDialogTest, StartWithEmptyTextOnlyComplains) {
    useFakeStarts();
    edit()->clear();
    // Twice, to see the log emptied at each Start.
    start()->click();
    start()->click();
    EXPECT_EQ(logLines(), QStringList{"ERROR : Please select a target directory"});
    EXPECT_EQ(fakeStarts.count, 0);
    EXPECT_TRUE(start()->isEnabled());
}

TEST_F(QtDialogTest, StartDropsOneTrailingSeparator) {
    useFakeStarts();
    const struct {
        const char* typed;
        const char* handed;
    } cases[] = {{"/x/", "/x"}, {"/", ""}, {"/x//", "/x/"}, {"/x", "/x"}};
    for (const auto& c : cases) {
        EXPECT_EQ(startWith(c.typed), QByteArray(c.handed)) << c.typed;
        EXPECT_TRUE(logLines().isEmpty());
        EXPECT_TRUE(start()->isEnabled());
    }
}

// Cut to 258 bytes, a longer text would name another directory: typed as
// "<dir>////...////child", it named <dir> itself and the listing landed there.
TEST_F(QtDialogTest, TextTooLongToScanStartsNothing) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QByteArray dir = QFile::encodeName(parent.path());
    ASSERT_LT(dir.size(), 250);
    edit()->setText(QFile::decodeName(dir + QByteArray(259 - dir.size(), '/') + "child"));
    start()->click();
    EXPECT_TRUE(start()->isEnabled());
    QTest::qWait(100);
    EXPECT_EQ(logLines(), QStringList{"ERROR : Can't create output file, aborted"});
    EXPECT_TRUE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    useFakeStarts();
    const QByteArray e = "\xC3\xA9";  // U+00E9, two bytes
    const struct {
        QByteArray typed;
        QByteArray handed;  // empty: refused
    } cases[] = {
        {"/" + QByteArray(257, 'a'), "/" + QByteArray(257, 'a')},
        // The separator dropped, 258 bytes are left.
        {"/" + QByteArray(257, 'a') + "/", "/" + QByteArray(257, 'a')},
        {"/" + QByteArray(255, 'a') + e, "/" + QByteArray(255, 'a') + e},
        {"/" + QByteArray(258, 'a'), ""},
        {"/" + QByteArray(256, 'a') + e, ""},
        {"/" + QByteArray(257, 'a') + "//", ""},
        {"/" + QByteArray(5000, 'a'), ""},
    };
    for (const auto& c : cases) {
        if (!c.handed.isEmpty()) {
            EXPECT_EQ(startWith(c.typed), c.handed) << c.typed.size() << " bytes typed";
            continue;
        }
        const int before = fakeStarts.count;
        edit()->setText(QFile::decodeName(c.typed));
        start()->click();
        EXPECT_EQ(fakeStarts.count, before) << c.typed.size() << " bytes typed";
        EXPECT_EQ(logLines(), QStringList{"ERROR : Can't create output file, aborted"});
        EXPECT_TRUE(start()->isEnabled());
    }
}

TEST_F(QtDialogTest, ThreadThatCannotStartLeavesStartUsable) {
    useFakeStarts();
    fakeStarts.fail = true;
    edit()->setText(QStringLiteral("/x"));
    start()->click();
    EXPECT_EQ(logLines(), QStringList{"ERROR : Can't start the scan, aborted"});
    EXPECT_TRUE(start()->isEnabled());
}

TEST_F(QtDialogTest, SelectCancelledRefillsFromStoredDirectory) {
    useFakeStarts();
    const QString stored = edit()->text();
    edit()->clear();
    QTest::keyClicks(edit(), QStringLiteral("/typed/but/not/started"));
    QTest::mouseClick(select(), Qt::LeftButton);

    EXPECT_EQ(fakeChooser.calls, 1);
    EXPECT_EQ(fakeChooser.title, QStringLiteral("Select a directory"));
    EXPECT_EQ(fakeChooser.start, stored);
    EXPECT_EQ(edit()->text(), stored);
    EXPECT_EQ(fakeStarts.count, 0);
}

TEST_F(QtDialogTest, SelectConfirmedShowsFolderAndStartsNothing) {
    useFakeStarts();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    fakeChooser.answer = folder.path();
    QTest::mouseClick(select(), Qt::LeftButton);

    EXPECT_EQ(edit()->text(), folder.path());
    EXPECT_EQ(QFile::decodeName(dialog_->logic().workingDirectory()), folder.path());
    EXPECT_EQ(fakeStarts.count, 0);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(start()->isEnabled());

    // The next browse starts from the folder chosen last.
    fakeChooser.answer.clear();
    QTest::mouseClick(select(), Qt::LeftButton);
    EXPECT_EQ(fakeChooser.start, folder.path());
}

// A folder too long to scan is still shown whole; Start then refuses it
// rather than scan a cut path.
TEST_F(QtDialogTest, SelectShowsFolderTooLongToScanAndStartRefusesIt) {
    useFakeStarts();
    fakeChooser.answer = QStringLiteral("/") + QString(300, QLatin1Char('d'));
    QTest::mouseClick(select(), Qt::LeftButton);
    EXPECT_EQ(edit()->text(), fakeChooser.answer);
    EXPECT_EQ(QFile::decodeName(dialog_->logic().workingDirectory()), fakeChooser.answer);

    start()->click();
    EXPECT_EQ(fakeStarts.count, 0);
    EXPECT_EQ(logLines(), QStringList{"ERROR : Can't create output file, aborted"});
    EXPECT_TRUE(start()->isEnabled());
}

TEST_F(QtDialogTest, FullPathToggleMirrorsOption) {
    QAction* toggle = action(IDM_SAVE_FULL_PATH);
    toggle->trigger();
    EXPECT_TRUE(toggle->isCheckable() && toggle->isChecked());
    EXPECT_TRUE(dialog_->logic().fullPathOption());
    toggle->trigger();
    EXPECT_FALSE(toggle->isCheckable() || toggle->isChecked());
    EXPECT_FALSE(dialog_->logic().fullPathOption());
}

// As under the Windows dialog manager, a focused push button is the default
// one; elsewhere Enter means IDOK, which does nothing.
TEST_F(QtDialogTest, EnterPressesOnlyAFocusedButton) {
    useFakeStarts();
    edit()->setText(QStringLiteral("/x"));
    for (QWidget* focus : QList<QWidget*>{edit(), combo()}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            focus->setFocus();
            QTest::keyClick(focus, key);
            EXPECT_TRUE(dialog_->isVisible()) << focus->objectName().toStdString();
        }
    }
    EXPECT_EQ(fakeStarts.count, 0);
    EXPECT_EQ(fakeChooser.calls, 0);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(edit()->text(), QStringLiteral("/x"));

    select()->setFocus();
    QTest::keyClick(select(), Qt::Key_Return);
    EXPECT_EQ(fakeChooser.calls, 1);
    edit()->setText(QStringLiteral("/x"));  // the cancelled browse refilled it
    start()->setFocus();
    QTest::keyClick(start(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(fakeStarts.count, 1);
    EXPECT_EQ(QByteArray(fakeStarts.request.workingDirectory), QByteArray("/x"));
}

TEST_F(QtDialogTest, EscapeExitAndCloseBoxEndTheDialogWithZero) {
    const std::function<void()> ways[] = {
        [&] { QTest::keyClick(edit(), Qt::Key_Escape); },
        [&] { QTest::keyClick(start(), Qt::Key_Escape); },
        [&] { action(IDM_EXIT)->trigger(); },
        [&] { dialog_->close(); },
    };
    for (const auto& end : ways) {
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        QSignalSpy finished(dialog_.get(), &QDialog::finished);
        end();
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
        EXPECT_FALSE(dialog_->isVisible());
    }
}

TEST_F(QtDialogTest, AboutBoxShowsTextIconAndOneButton) {
    QString title;
    QString text;
    int textHeight = 0;
    int lineSpacing = 1;
    qsizetype buttons = -1;
    QSize iconSize;
    // Polls, since the box only exists once its own event loop runs; a box
    // of another kind is closed so the test cannot hang on it.
    QTimer poll;
    int polls = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr) {
            title = box->windowTitle();
            text = box->text();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                textHeight = label->sizeHint().height();
                lineSpacing = QFontMetrics(label->font()).lineSpacing();
            }
            buttons = box->buttons().size();
            iconSize = box->iconPixmap().size();
            box->button(QMessageBox::Ok)->click();
        } else if (modal != nullptr && modal != dialog_.get() && ++polls > 500) {
            modal->close();
        }
    });
    poll.start(10);
    action(IDM_ABOUT)->trigger();

    EXPECT_EQ(title, QStringLiteral("About..."));
    // Two lines, as in the Windows box: Qt would make a blank line of the CR.
    EXPECT_EQ(text.split(QRegularExpression(QStringLiteral("[\r\n]"))),
              QStringList({"Thanks for using this little proggy ;)", "(08-21-01)"}));
    EXPECT_GT(textHeight, lineSpacing);
    EXPECT_LT(textHeight, lineSpacing * 5 / 2);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(iconSize, QSize(32, 32));
    EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(QtDialogTest, WaitCursorLastsUntilTheMouseMoves) {
    useFakeStarts();
    QTest::mouseMove(dialog_.get(), QPoint(5, 5));
    QTest::mouseMove(dialog_.get(), QPoint(6, 6));
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);

    edit()->setText(QStringLiteral("/x"));
    start()->click();
    ASSERT_TRUE(waitFor([&] { return start()->isEnabled(); }));
    start()->click();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // One move brings the normal cursor back, however often Start was pressed.
    QTest::mouseMove(dialog_.get(), QPoint(20, 20));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // An empty text starts nothing and shows no wait cursor.
    edit()->clear();
    start()->click();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(QtDialogTest, ScanOfMissingDirectoryReportsAndFreesStart) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    edit()->setText(parent.path() + QStringLiteral("/missing/"));
    start()->click();
    ASSERT_TRUE(waitFor([&] { return start()->isEnabled(); }));
    EXPECT_EQ(logLines(), QStringList{"ERROR : Can't create output file, aborted"});
    EXPECT_FALSE(QFile::exists(parent.path() + QStringLiteral("/missing")));
}

// A folder dropped fills the directory field, as one given on the command
// line does; a file stands for its folder; what is not a local path is
// refused. Nothing else changes, and no scan starts.
TEST_F(QtDialogTest, DropsFillTheDirectory) {
    QTemporaryDir folder;
    ASSERT_TRUE(writeFile(folder.path() + "/photo.jpg", "x"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_.get(), &event);
        return event.isAccepted();
    };
    const struct {
        QList<QUrl> urls;
        bool accepted;
        QString directory;
    } cases[] = {
        {{QUrl::fromLocalFile(folder.path() + "/sub")}, true, folder.path() + "/sub"},
        {{QUrl::fromLocalFile(folder.path() + "/photo.jpg")}, true, folder.path()},
        {{QUrl::fromLocalFile("/")}, true, "/"},
        {{QUrl("https://example.org/a/")}, false, "/"},
        {{}, false, "/"},
    };
    useFakeStarts();
    for (const auto& each : cases) {
        EXPECT_EQ(drop(each.urls), each.accepted) << each.directory.toStdString();
        EXPECT_EQ(edit()->text(), each.directory);
    }
    EXPECT_EQ(fakeStarts.count, 0);
    EXPECT_EQ(logCount(), 0);
    EXPECT_EQ(combo()->currentIndex(), 0);
}

// The scan's thread is the window's: closing and destroying the window
// while a scan runs waits for its end (under ASan, a scan outliving the
// window would show), and every thread started to be joined is.
TEST_F(QtDialogTest, ClosingDuringAScanJoinsItsThread) {
    static std::atomic<int> started{0};
    static std::atomic<int> joined{0};
    started = 0;
    joined = 0;
    platform::calls.startThread = [](void (*entry)(void*), void* context,
                                     platform::ThreadHandle* joinable) {
        const bool ok = platform::nativeCalls.startThread(entry, context, joinable);
        if (ok && joinable != nullptr) ++started;
        return ok;
    };
    platform::calls.joinThread = [](platform::ThreadHandle thread) {
        platform::nativeCalls.joinThread(thread);
        ++joined;
    };
    QTemporaryDir folder;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writeFile(folder.path() + "/file-" + QString::number(i), "data"));
    test::readOneCallAtATime();
    platform::calls.openInput = gatedOpenInput;
    edit()->setText(folder.path());
    start()->click();
    // Held at its first file.
    ASSERT_TRUE(waitFor([&] { return gate.requestCount() > 0; }));
    QTest::keyClick(edit(), Qt::Key_Escape);
    EXPECT_FALSE(dialog_->isVisible());
    // The scan's thread, and its digest workers, still running.
    EXPECT_GT(started, 0);
    EXPECT_LT(joined, started);
    // Let go while the window goes: the scan runs on, and ends, meanwhile.
    gate.release(1000);
    dialog_.reset();
    EXPECT_EQ(joined, started);
    EXPECT_TRUE(QFile::exists(folder.path() + "/kelvask.crc32"));
    dialog_ = std::make_unique<QtMainDialog>();
}

// A real scan, held at each file so the test can act while it runs: Start
// stays disabled, a new algorithm does not reach the running scan, and the
// full-path option counts from the next file opened.
TEST_F(QtDialogTest, ScanThroughTheDialog) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dir = folder.path();
    const QByteArray dirBytes = QFile::encodeName(dir);
    ASSERT_TRUE(writeFile(dir + "/one", "123456789"));
    ASSERT_TRUE(writeFile(dir + "/two", "abc"));
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("sub")));
    const QMap<QString, QByteArray> digests = {{"one", "CBF43926"}, {"two", "352441C2"}};

    platform::calls.localTime = fixedTime;
    test::readOneCallAtATime();
    platform::calls.openInput = gatedOpenInput;
    edit()->setText(dir + "/");
    start()->click();

    QStringList dataFilesOpened;
    for (std::size_t released = 0;; ++released) {
        // Wait until the worker is held at its next file, or has finished.
        ASSERT_TRUE(
            waitFor([&] { return gate.requestCount() > released || start()->isEnabled(); }));
        if (gate.requestCount() == released) break;
        EXPECT_FALSE(start()->isEnabled());
        EXPECT_TRUE(waitFor([&] { return logCount() > 0; }));
        EXPECT_EQ(logLines().value(0), QStringLiteral("********** Computing..."));

        const QString name =
            QFileInfo(QFile::decodeName(gate.request(released).c_str())).fileName();
        if (digests.contains(name)) {
            dataFilesOpened << name;
            // Between the first data file and the second.
            if (dataFilesOpened.size() == 2) action(IDM_SAVE_FULL_PATH)->trigger();
        }
        if (released == 0) combo()->setCurrentIndex(1);
        gate.release(1);
    }
    ASSERT_EQ(dataFilesOpened.size(), 2);

    QStringList lines = logLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("********** Computing..."));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^\*{10} Computation time : \d+\.\d{3} seconds$)"))
            .match(lines.takeLast())
            .hasMatch());
    EXPECT_EQ(lines.takeLast(), QStringLiteral("********** Done :)"));
    QStringList entries = lines;
    entries.sort();
    EXPECT_EQ(entries, QStringList({"adding...one", "adding...two", "fail...kelvask.crc32",
                                    "skip directory...sub"}));

    // The option is read as each record is written, after its digest: the
    // second record has the full path, the first whichever the option was
    // when its digest came (the workers may have reached the second file by
    // then).
    QByteArray firstBare = fixedHeader;
    QByteArray bothFull = fixedHeader;
    int added = 0;
    for (const QString& line : lines) {
        if (!line.startsWith(QStringLiteral("adding..."))) continue;
        const QString name = line.mid(9);
        const QByteArray bare = QFile::encodeName(name);
        const QByteArray full = dirBytes + "/" + bare;
        firstBare += (added++ == 0 ? bare : full) + "\r\n" + digests[name] + "\r\n";
        bothFull += full + "\r\n" + digests[name] + "\r\n";
    }
    const QByteArray listing = readFile(dir + "/kelvask.crc32");
    EXPECT_TRUE(listing == firstBare || listing == bothFull) << listing.toStdString();
    EXPECT_FALSE(QFile::exists(dir + "/kelvask.md5"));
    EXPECT_EQ(QByteArray(dialog_->logic().lastRequest().workingDirectory), dirBytes);
    EXPECT_EQ(combo()->currentIndex(), 1);
}

// A worker far faster than the UI thread fills the queue again and again; it
// waits for room, and every line still arrives, in order, a batch at a time.
// Start comes back once, after the last line.
TEST_F(QtDialogTest, RelayKeepsEveryLineInOrderWhenTheQueueFills) {
    platform::calls.startThread = floodStartThread;
    flood.lines = 40000;
    ASSERT_GT(LineFlood::bytes(flood.lines), 4 * ProgressRelay::capacity);

    EnableWatch watch(start(), [&] { return logCount(); });
    QSignalSpy batches(log()->model(), &QAbstractItemModel::rowsInserted);
    QElapsedTimer flooding;
    flooding.start();
    edit()->setText(QStringLiteral("/x"));
    start()->click();
    ASSERT_TRUE(waitFor([&] { return start()->isEnabled(); }, 60000));
    const qint64 elapsed = flooding.elapsed();
    QTest::qWait(100);  // time for a second, wrong return of Start to show

    EXPECT_EQ(watch.rowsAtEnable, std::vector<int>{flood.lines});
    EXPECT_TRUE(logLines() == expectedFlood(flood.lines));
    EXPECT_GE(batches.count(), 4);
    // One batch an interval at most, however long the flood took, and the end.
    EXPECT_LE(batches.count(), elapsed / (HandOff::batchIntervalMs - 1) + 2);
}

// Lines that keep coming are held for the interval between batches, the
// last ones are not: with the clock standing still, only the end of the
// scan can let them through.
TEST_F(QtDialogTest, TheEndOfTheScanIsNotHeldBackByTheInterval) {
    platform::calls.tickCount = [] { return std::uint32_t{1000}; };
    platform::calls.startThread = floodStartThread;
    flood.lines = 50;
    flood.pause = std::chrono::milliseconds(1);
    edit()->setText(QStringLiteral("/x"));
    start()->click();
    ASSERT_TRUE(waitFor([&] { return start()->isEnabled(); }, 5000));
    EXPECT_TRUE(logLines() == expectedFlood(flood.lines));
}

// The log is a list box: rows in order, a scroll bar once they overflow, a
// row picked with the mouse and moved with the keys.
TEST_F(QtDialogTest, LogScrollsAndSelectsLikeAListBox) {
    platform::calls.startThread = floodStartThread;
    flood.lines = 300;
    edit()->setText(QStringLiteral("/x"));
    start()->click();
    ASSERT_TRUE(waitFor([&] { return start()->isEnabled(); }));

    QAbstractItemView* view = log();
    QAbstractItemModel* lines = view->model();
    const QRect first = view->visualRect(lines->index(0, 0));
    ASSERT_GT(first.height(), 0);
    EXPECT_EQ(view->indexAt(first.center()).row(), 0);
    EXPECT_EQ(view->indexAt(first.center() + QPoint(0, first.height())).row(), 1);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    // Shown once the scroll area has laid itself out again, a posted event.
    EXPECT_TRUE(waitFor([&] { return view->verticalScrollBar()->isVisible(); }));

    view->scrollToBottom();
    const QModelIndex last = lines->index(flood.lines - 1, 0);
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(last)));
    EXPECT_FALSE(view->viewport()->rect().intersects(view->visualRect(lines->index(0, 0))));
    EXPECT_EQ(view->indexAt(view->visualRect(last).center()), last);

    const QModelIndex clicked = view->indexAt(QPoint(5, first.height() * 3 / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, first.height() * 3 / 2));
    EXPECT_EQ(view->selectionModel()->selectedIndexes(), QModelIndexList{clicked});
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->currentIndex().row(), clicked.row() + 1);
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
    EXPECT_EQ(view->currentIndex().data().toString(), QStringLiteral("line 0 "));
}

// The About box runs its own event loop; the log goes on filling behind it.
TEST_F(QtDialogTest, LinesKeepArrivingWhileTheAboutBoxIsOpen) {
    platform::calls.startThread = floodStartThread;
    flood.lines = 400;
    flood.pause = std::chrono::milliseconds(2);
    // The second half waits for the box, so that some lines surely come
    // while it is open.
    flood.holdFrom = flood.lines / 2;
    edit()->setText(QStringLiteral("/x"));
    start()->click();
    ASSERT_TRUE(waitFor([&] { return logCount() > 0; }));

    int whenOpened = -1;
    int whenClosed = -1;
    QElapsedTimer open;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        if (whenOpened < 0) {
            whenOpened = logCount();
            flood.released = true;
            open.start();
        } else if (logCount() > whenOpened || open.elapsed() >= 60000) {
            whenClosed = logCount();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    action(IDM_ABOUT)->trigger();
    poll.stop();
    flood.released = true;  // whatever became of the box

    EXPECT_GE(whenOpened, 0);
    EXPECT_GT(whenClosed, whenOpened);
    ASSERT_TRUE(waitFor([&] { return start()->isEnabled(); }));
    EXPECT_TRUE(logLines() == expectedFlood(flood.lines));
}

// Select, cancelled or confirmed, leaves nothing behind: Qt's own file
// dialog kept a settings file under the home directory.
TEST_F(QtDialogTest, SelectWritesNothing) {
    dialog_->setFolderChooser(chooseFolderWithDialog);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString stored = edit()->text();

    bool confirm = false;
    QString title;
    QString startedAt;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* browser = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (browser == nullptr || browser->objectName() != QStringLiteral("folderBrowser")) return;
        auto* tree = browser->findChild<QTreeView*>();
        auto* folders = qobject_cast<QFileSystemModel*>(tree->model());
        title = browser->windowTitle();
        startedAt = folders->filePath(tree->currentIndex());
        if (!confirm) {
            browser->reject();
            return;
        }
        tree->setCurrentIndex(folders->index(folder.path()));
        browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    poll.start(10);

    edit()->setText(QStringLiteral("/typed"));
    QTest::mouseClick(select(), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("Select a directory"));
    EXPECT_EQ(startedAt, stored);
    EXPECT_EQ(edit()->text(), stored);

    confirm = true;
    QTest::mouseClick(select(), Qt::LeftButton);
    EXPECT_EQ(edit()->text(), folder.path());

    QStringList written;
    QDirIterator home(qEnvironmentVariable("HOME"),
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (home.hasNext()) written << home.next();
    EXPECT_TRUE(written.isEmpty()) << written.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
}  // namespace kelvask

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of its own, empty, so that anything written there shows.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qunsetenv(variable);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
