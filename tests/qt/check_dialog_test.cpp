// The Qt check window driven through its widgets, found by their ids, with a
// check engine of the test's own behind it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/check_ids.h"
#include "app/check_session.h"
#include "app/digest_ticks.h"
#include "app/digest_verify.h"
#include "app/listing_survey.h"
#include "app/qt/check_list.h"
#include "app/qt/qt_check_dialog.h"
#include "app/window_handoff.h"
#include "core/algorithms/algorithm_names.h"
#include "core/algorithms/algorithm_table.h"
#include "platform/platform.h"
#include "tests/check_tree_fixture.h"
#include "tests/qt/wait_for.h"
#include "tests/quiet_check_controls.h"

namespace kelvask {
namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return test::waitFor(condition, timeoutMs);
}

struct FakeRecord {
    std::string name;
    RecordState state;
    std::uint64_t size;
    const char* cause = nullptr;
    std::string expected = {};
    std::string found = {};
};

// What the fake engine reports for every listing, and what it was asked.
// Written by the check's thread, read by the test once the check is over.
class FakeEngine final : public CheckEngine {
  public:
    CheckResult check(const CheckRequest& request) override;
    // As the engine's own: the window's bar is no part of the fake.
    ListingSurvey survey(const char* listing, std::uint64_t sizeLimit) override {
        return surveyListing(reader_, listing, sizeLimit);
    }

    std::vector<std::pair<std::uint64_t, std::string>> formatErrors;
    std::vector<FakeRecord> records;
    int flood = 0;  // records after those, every thousandth FAILED
    CheckEnd end = CheckEnd::checked;
    platform::OpenFailure failure = platform::OpenFailure::none;
    const char* problem = "";
    bool signatureNotVerified = false;
    const AlgorithmEntry* entry = nullptr;    // of every record
    const AlgorithmEntry* guessed = nullptr;  // told by the digests' length
    std::vector<std::string> listings;
    std::vector<bool> reportUnlisted;

  private:
    ListingReader reader_;
};

// Tells what the engine would, and counts it as the engine does.
CheckResult FakeEngine::check(const CheckRequest& request) {
    FakeEngine& fake = *this;
    fake.listings.emplace_back(request.listing);
    fake.reportUnlisted.push_back(request.reportUnlisted);
    CheckResult result;
    result.end = fake.end;
    result.listingFailure = fake.failure;
    result.problem = fake.problem;
    result.signatureNotVerified = fake.signatureNotVerified;
    result.guessed = fake.guessed;
    if (fake.end == CheckEnd::listingNotOpened) return result;
    CheckCounts& counts = result.counts;
    for (const auto& [line, message] : fake.formatErrors) {
        request.sink->formatError(line, message.c_str());
        ++counts.formatErrors;
    }
    const auto tell = [&](std::string_view name, RecordState state, std::uint64_t size,
                          const FakeRecord* record = nullptr) {
        // Copies gone once the call returns, as the engine's digests are.
        const std::string expected = record != nullptr ? record->expected : "";
        const std::string found = record != nullptr ? record->found : "";
        RecordResult result{};
        result.name = name;
        result.state = state;
        result.size = size;
        result.line = 1;
        result.entry = record != nullptr ? fake.entry : nullptr;
        result.cause = record != nullptr ? record->cause : nullptr;
        result.expected = expected;
        result.found = found;
        request.sink->recordChecked(result);
        ++(state == RecordState::ok           ? counts.ok
           : state == RecordState::failed     ? counts.failed
           : state == RecordState::missing    ? counts.missing
           : state == RecordState::unreadable ? counts.unreadable
                                              : counts.unlisted);
        counts.bytes += size;
    };
    for (const FakeRecord& record : fake.records)
        tell(record.name, record.state, record.size, &record);
    for (int i = 0; i < fake.flood; ++i) {
        // Gone once the call returns: the relay must have copied it.
        const std::string name = "file-" + std::to_string(i);
        tell(name, i % 1000 == 7 ? RecordState::failed : RecordState::ok, 10);
    }
    if (request.reportUnlisted) tell("stray", RecordState::unlisted, 0);
    return result;
}

class QtCheckDialogTest : public ::testing::Test {
  protected:
    QtCheckDialogTest() {
        // As a first run finds them, whatever a test before left.
        writeDigestTicks(defaultDigestTicks());
        dialog_ = std::make_unique<QtCheckDialog>(fake);
        dialog_->show();
        [[maybe_unused]] bool exposed = QTest::qWaitForWindowExposed(dialog_.get());
    }

    ~QtCheckDialogTest() override {
        EXPECT_TRUE(waitFor([&] { return !dialog_->logic().checking(); }, 60000));
    }

    template <typename Widget>
    Widget* control(int id) {
        auto* widget = dialog_->findChild<Widget*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    QAbstractItemView* list() { return control<QAbstractItemView>(IDC_CHECK_LIST); }

    // Checks these paths, as if the program had been started with them.
    void check(std::vector<std::string> paths) {
        dialog_->begin(std::move(paths));
        ASSERT_TRUE(waitFor([&] { return !dialog_->logic().checking(); }, 60000));
    }
    void checkAgain() {
        control<QPushButton>(IDC_CHECK_AGAIN)->click();
        ASSERT_TRUE(waitFor([&] { return !dialog_->logic().checking(); }, 60000));
    }

    // The rows as copied: "NAME: STATE", or the text of other rows.
    QStringList shownRows() {
        QStringList rows;
        QAbstractItemModel* model = list()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            rows << model->index(i, 0).data(Qt::AccessibleTextRole).toString();
        return rows;
    }
    QString title() { return dialog_->windowTitle(); }

    FakeEngine fake;  // outlives the dialog's checks
    std::unique_ptr<QtCheckDialog> dialog_;
};

TEST(CheckVerdict, SaysWhatTheCommandLineSays) {
    const struct {
        CheckTotals totals;
        const char* verdict;
    } cases[] = {
        {{{.ok = 3}}, "All 3 files OK"},
        {{{.ok = 1}}, "All 1 file OK"},
        {{}, "No files to check"},
        {{{.ok = 5, .failed = 2, .missing = 1, .unreadable = 1, .unlisted = 3}},
         "2 FAILED, 1 missing, 1 unreadable, 3 NEW"},
        {{{.ok = 5, .unlisted = 1}}, "1 NEW"},
        {{{.missing = 2, .formatErrors = 1}}, "2 missing, 1 bad line"},
        {{{.formatErrors = 4}, 1}, "4 bad lines, 1 listing not checked"},
        {{{}, 2}, "2 listings not checked"},
    };
    for (const auto& each : cases) EXPECT_EQ(verdictText(each.totals), each.verdict);
}

TEST(CheckSummary, NamesTheAlgorithmsAndTheGuess) {
    const auto bit = [](const char* name) {
        return 1u << (findAlgorithm(name) - algorithmTable.data());
    };
    const struct {
        std::uint32_t used, guessed;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {bit("sha256"), 0, "SHA-256"},
        {bit("crc32") | bit("md5"), 0, "CRC-32 and MD5"},
        {bit("crc32") | bit("md5") | bit("sha512"), bit("md5"),
         "CRC-32, MD5 (guessed from the digest length) and SHA-512"},
    };
    for (const auto& each : cases) EXPECT_EQ(algorithmsText(each.used, each.guessed), each.text);
}

// Every state in its row, failures easy to find, the verdict in the title,
// the rows copied as the command line prints them; Escape ends with 1.
TEST_F(QtCheckDialogTest, ShowsEveryStateAndCopiesTheSelectedRows) {
    fake.formatErrors = {{7, "digest of `x` has 3 characters, expected 64"}};
    fake.records = {{"good", RecordState::ok, 10},
                    {"bad", RecordState::failed, 20},
                    {"gone", RecordState::missing, 0},
                    {"locked", RecordState::unreadable, 0},
                    {"tab\there", RecordState::ok, 5}};
    check({"/somewhere/kelvask.sha256"});

    EXPECT_EQ(fake.listings, std::vector<std::string>{"/somewhere/kelvask.sha256"});
    EXPECT_EQ(shownRows(), (QStringList{"line 7: digest of `x` has 3 characters, expected 64",
                                        "good: OK", "bad: FAILED", "gone: missing",
                                        "locked: unreadable", "\\tab\\x09here: OK"}));
    EXPECT_EQ(title(),
              "1 FAILED, 1 missing, 1 unreadable, 1 bad line - kelvask.sha256 - Kelvask check");
    EXPECT_EQ(dialog_->logic().exitStatus(), 1);
    EXPECT_EQ(control<QProgressBar>(IDC_CHECK_PROGRESS)->value(), 10000);
    EXPECT_TRUE(control<QLabel>(IDC_CHECK_STATUS)->text().startsWith("5 files, 35 B, checked in"));

    // Enter in the list presses no button; Open has no picker to show here.
    dialog_->setListingChooser([](QWidget*, const QString&, const QString&) -> QStringList {
        ADD_FAILURE() << "Enter opened the picker";
        return {};
    });
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Return);

    // Problems only, from the keyboard: the list, the detail under it, then
    // the box, and Space.
    list()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control<QPlainTextEdit>(IDC_CHECK_DETAIL));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control<QCheckBox>(IDC_PROBLEMS_ONLY));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(shownRows(), (QStringList{"line 7: digest of `x` has 3 characters, expected 64",
                                        "bad: FAILED", "gone: missing", "locked: unreadable"}));

    // Two rows picked with the keys, copied with Ctrl+C.
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Home);
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "bad: FAILED\ngone: missing\n");
    // Copy with nothing selected takes every shown row.
    list()->clearSelection();
    control<QPushButton>(IDC_COPY)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().count('\n'), 4);

    QSignalSpy finished(dialog_.get(), &QDialog::finished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.front().front().toInt(), 1);
}

// Each state at a glance: the style's own icon beside it, its word in red
// (errors) or amber (warnings). F8 and Shift+F8 walk the problems, going
// round, and the current row's detail says why, with both digests; the
// summary names the algorithm, and that its digests' length told it.
TEST_F(QtCheckDialogTest, MarksEveryStateAndDetailsTheCurrentRow) {
    const std::string listed = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const std::string other = "60303AE22B998861BCE3B28F33EEC1BE758A213C86C93C076DBE9F558C11C752";
    const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    fake.formatErrors = {{7, "digest of `x` has 3 characters, expected 64"}};
    fake.records = {{"good", RecordState::ok, 4, nullptr, listed, upper},
                    {"bad", RecordState::failed, 5, nullptr, listed, other},
                    {"gone", RecordState::missing, 0, "No such file or directory", listed, ""},
                    {"locked", RecordState::unreadable, 0, "Permission denied", listed, ""}};
    fake.signatureNotVerified = true;
    fake.entry = fake.guessed = findAlgorithm("sha256");
    control<QCheckBox>(IDC_REPORT_NEW)->click();
    check({"SUMS"});

    QAbstractItemModel* model = list()->model();
    const struct {
        const char* row;
        QStyle::StandardPixmap icon;
        bool red, amber;
    } marks[] = {
        {"line 7: digest of `x` has 3 characters, expected 64", QStyle::SP_MessageBoxWarning, false,
         true},
        {"good: OK", QStyle::SP_DialogApplyButton, false, false},
        {"bad: FAILED", QStyle::SP_MessageBoxCritical, true, false},
        {"gone: missing", QStyle::SP_MessageBoxWarning, false, true},
        {"locked: unreadable", QStyle::SP_MessageBoxCritical, true, false},
        {"stray: NEW", QStyle::SP_MessageBoxWarning, false, true},
        {"SUMS: PGP signature not verified", QStyle::SP_MessageBoxInformation, false, false},
        {"SUMS: algorithm SHA-256 guessed from the digest length (64 hex digits)",
         QStyle::SP_MessageBoxInformation, false, false},
    };
    ASSERT_EQ(model->rowCount(), static_cast<int>(std::size(marks)));
    const QImage shown = list()->viewport()->grab().toImage();
    // At the largest size the icon has: smaller ones it makes and keeps as
    // it is painted.
    const auto image = [](const QIcon& icon) {
        QSize largest;
        for (const QSize& size : icon.availableSizes()) largest = largest.expandedTo(size);
        return icon.pixmap(largest).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), marks[i].row);
        EXPECT_EQ(image(index.data(Qt::DecorationRole).value<QIcon>()),
                  image(list()->style()->standardIcon(marks[i].icon)))
            << marks[i].row;
        // The state word, at the right of its row.
        const QRect row = list()->visualRect(index).intersected(shown.rect());
        bool red = false;
        bool amber = false;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left() + row.width() * 2 / 3; x <= row.right(); ++x) {
                const QColor pixel = shown.pixelColor(x, y);
                red = red || (pixel.red() > 160 && pixel.green() < 40 && pixel.blue() < 40);
                amber = amber || (pixel.red() > 120 && pixel.red() < 190 && pixel.green() > 60 &&
                                  pixel.green() < 115 && pixel.blue() < 30);
            }
        }
        EXPECT_EQ(red, marks[i].red) << marks[i].row;
        EXPECT_EQ(amber, marks[i].amber) << marks[i].row;
    }
    EXPECT_TRUE(control<QLabel>(IDC_CHECK_STATUS)
                    ->text()
                    .contains("checked with SHA-256 (guessed from the digest length) in"))
        << control<QLabel>(IDC_CHECK_STATUS)->text().toStdString();

    auto* detail = control<QPlainTextEdit>(IDC_CHECK_DETAIL);
    const auto press = [&](Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8, modifiers);
        return detail->toPlainText();
    };
    const QString failed =
        QString::fromStdString("bad: FAILED (SHA-256)\nExpected: " + listed + "\nFound:    " +
                               QString::fromStdString(other).toLower().toStdString());
    const QString unreadable = QString::fromStdString(
        "locked: unreadable (SHA-256)\nWhy:      Permission denied\nExpected: " + listed);
    const QString badLine = "line 7: digest of `x` has 3 characters, expected 64";
    // From anywhere in the window.
    control<QPushButton>(IDC_COPY)->setFocus();
    EXPECT_EQ(press(Qt::NoModifier), badLine);
    EXPECT_EQ(QApplication::focusWidget(), list());
    EXPECT_EQ(press(Qt::NoModifier), failed);
    EXPECT_EQ(press(Qt::NoModifier),
              "gone: missing (SHA-256)\nWhy:      No such file or "
              "directory\nExpected: " +
                  QString::fromStdString(listed));
    EXPECT_EQ(press(Qt::NoModifier), unreadable);
    EXPECT_EQ(press(Qt::NoModifier), "stray: NEW\nWhy:      no record in the listing");
    EXPECT_EQ(press(Qt::NoModifier), badLine);
    EXPECT_EQ(press(Qt::ShiftModifier), "stray: NEW\nWhy:      no record in the listing");
    // The rows' own detail, moved to with the arrows.
    QTest::keyClick(list(), Qt::Key_Home);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(detail->toPlainText(), "good: OK (SHA-256)");
    QTest::keyClick(list(), Qt::Key_End);
    EXPECT_EQ(detail->toPlainText(), marks[7].row);

    // Problems only: the notes stay, but F8 passes them by.
    control<QCheckBox>(IDC_PROBLEMS_ONLY)->click();
    EXPECT_EQ(detail->toPlainText(), "");
    EXPECT_EQ(press(Qt::ShiftModifier), "stray: NEW\nWhy:      no record in the listing");
    EXPECT_EQ(press(Qt::ShiftModifier), unreadable);
}

// The report-new box counts from the next check; all OK ends with 0.
TEST_F(QtCheckDialogTest, ReportNewTakesEffectOnCheckAgain) {
    fake.records = {{"a", RecordState::ok, 1}, {"b", RecordState::ok, 1}};
    check({"listing.md5"});
    EXPECT_EQ(title(), "All 2 files OK - listing.md5 - Kelvask check");
    EXPECT_EQ(dialog_->logic().exitStatus(), 0);

    control<QCheckBox>(IDC_REPORT_NEW)->click();
    EXPECT_TRUE(control<QCheckBox>(IDC_REPORT_NEW)->isChecked());
    checkAgain();
    EXPECT_EQ(fake.reportUnlisted, (std::vector<bool>{false, true}));
    EXPECT_EQ(shownRows(), (QStringList{"a: OK", "b: OK", "stray: NEW"}));
    EXPECT_EQ(title(), "1 NEW - listing.md5 - Kelvask check");
    EXPECT_EQ(dialog_->logic().exitStatus(), 1);
}

// A directory stands for its listings, in the algorithms' order, each under
// a row of its own; one without listings is a listing not checked.
TEST_F(QtCheckDialogTest, DirectoryGivesItsListings) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dir = root.path();
    for (const char* name : {"kelvask.sha256", "kelvask.crc32", "notes.txt"}) {
        QFile file(dir + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir).mkdir("empty"));
    fake.records = {{"a", RecordState::ok, 1}};
    const std::string base = QFile::encodeName(dir).toStdString();
    check({base, base + "/empty"});

    EXPECT_EQ(fake.listings,
              (std::vector<std::string>{base + "/kelvask.crc32", base + "/kelvask.sha256"}));
    EXPECT_EQ(
        shownRows(),
        (QStringList{QString::fromStdString(base) + "/empty: no kelvask listing in this directory",
                     QString::fromStdString(base) + "/kelvask.crc32", "a: OK",
                     QString::fromStdString(base) + "/kelvask.sha256", "a: OK"}));
    EXPECT_EQ(title(), "1 listing not checked - 2 listings - Kelvask check");
}

// What the last Open gave the chooser, and what the chooser answers.
QString chooserStart;
QString chooserAnswer;
QStringList recordingChooser(QWidget*, const QString&, const QString& startIn) {
    chooserStart = startIn;
    return chooserAnswer.isEmpty() ? QStringList{} : QStringList{chooserAnswer};
}

// The size the user leaves the window at is kept for the next window,
// fitted to the screen; a window left alone writes nothing, so a kept size
// larger than this screen survives it; a kept value that is no size is not
// taken.
TEST_F(QtCheckDialogTest, TheSizeTheUserLeavesIsKeptForTheNextWindow) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const auto kept = [] {
        char text[64] = "";
        return platform::calls.readSetting("check.window-size", text, sizeof text)
                   ? std::string(text)
                   : std::string("(none)");
    };
    const auto closeBy = [](QtCheckDialog& window) {
        window.findChild<QPushButton*>(QString::number(IDC_CHECK_CLOSE))->click();
    };
    const QSize first = QtCheckDialog(fake).size();
    const QSize chosen = first - QSize(60, 40);
    {
        QtCheckDialog window(fake);
        window.show();
        closeBy(window);
        EXPECT_EQ(kept(), "(none)") << "not resized: nothing written";
    }
    {
        QtCheckDialog window(fake);
        window.show();
        window.resize(chosen);
        closeBy(window);
    }
    EXPECT_EQ(kept(), std::to_string(chosen.width()) + "x" + std::to_string(chosen.height()));
    EXPECT_EQ(QtCheckDialog(fake).size(), chosen);

    const char* huge = "20000x20000";
    ASSERT_TRUE(platform::calls.writeSetting("check.window-size", huge, std::strlen(huge)));
    {
        QtCheckDialog window(fake);
        window.show();
        const QSize room = window.screen()->availableSize();
        EXPECT_TRUE(window.width() <= room.width() && window.height() <= room.height());
        closeBy(window);
    }
    EXPECT_EQ(kept(), huge);

    for (const char* notSize :
         {"12x", "x40", "-5x300", "0x300", "640x480x2", "640 480", "640x4z"}) {
        ASSERT_TRUE(
            platform::calls.writeSetting("check.window-size", notSize, std::strlen(notSize)));
        EXPECT_EQ(QtCheckDialog(fake).size(), first) << notSize;
    }
    qputenv("XDG_CONFIG_HOME", saved);
}

// Open starts where the user last opened something (a listing's directory,
// or a directory chosen), kept in the user's settings across windows; a
// directory gone since leaves the chooser its own start.
TEST_F(QtCheckDialogTest, OpenStartsWhereTheLastOpenWas) {
    QTemporaryDir config;
    QTemporaryDir root;
    ASSERT_TRUE(config.isValid() && root.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString photos = root.path() + "/photos";
    ASSERT_TRUE(QDir(root.path()).mkdir("photos"));
    QFile listing(photos + "/kelvask.sha256");
    ASSERT_TRUE(listing.open(QIODevice::WriteOnly));
    listing.close();
    fake.records = {{"a", RecordState::ok, 1}};
    dialog_->setListingChooser(recordingChooser);
    const auto openWith = [&](const QString& answer) {
        chooserAnswer = answer;
        control<QPushButton>(IDC_OPEN)->click();
        EXPECT_TRUE(waitFor([&] { return !dialog_->logic().checking(); }, 60000));
        return chooserStart;
    };
    EXPECT_EQ(openWith(photos + "/kelvask.sha256"), "") << "nothing kept yet";
    EXPECT_EQ(openWith(""), photos);
    EXPECT_EQ(openWith(root.path()), photos) << "a cancel keeps nothing anew";
    EXPECT_EQ(openWith(photos + "/kelvask.sha256"), root.path());
    {
        // Another window starts there too.
        QtCheckDialog other(fake);
        other.setListingChooser(recordingChooser);
        chooserAnswer.clear();
        other.findChild<QPushButton*>(QString::number(IDC_OPEN))->click();
        EXPECT_EQ(chooserStart, photos);
    }
    ASSERT_TRUE(QDir(photos).removeRecursively());
    EXPECT_EQ(openWith(""), "");
    qputenv("XDG_CONFIG_HOME", saved);
}

TEST_F(QtCheckDialogTest, ListingThatCannotBeOpenedIsNotChecked) {
    fake.end = CheckEnd::listingNotOpened;
    fake.failure = platform::OpenFailure::missing;
    check({"gone.sha1"});
    EXPECT_EQ(shownRows(), QStringList{"gone.sha1: No such file or directory"});
    EXPECT_EQ(title(), "1 listing not checked - gone.sha1 - Kelvask check");
    EXPECT_EQ(dialog_->logic().exitStatus(), 1);
}

// What a check says beside its results is a note, no failure; a file of an
// algorithm we lack is a listing not checked.
TEST_F(QtCheckDialogTest, NotesAndRefusalsOfPublishedFiles) {
    fake.records = {{"a", RecordState::ok, 1}};
    fake.signatureNotVerified = true;
    check({"SHA256SUMS"});
    EXPECT_EQ(shownRows(), (QStringList{"a: OK", "SHA256SUMS: PGP signature not verified"}));
    EXPECT_EQ(title(), "All 1 file OK - SHA256SUMS - Kelvask check");
    EXPECT_EQ(dialog_->logic().exitStatus(), 0);

    fake.records = {};
    fake.signatureNotVerified = false;
    fake.end = CheckEnd::algorithmUnsupported;
    fake.problem = "unsupported algorithm BLAKE2b";
    check({"B2SUMS"});
    EXPECT_EQ(shownRows(), QStringList{"B2SUMS: unsupported algorithm BLAKE2b"});
    EXPECT_EQ(title(), "1 listing not checked - B2SUMS - Kelvask check");
}

// A listing of bad lines (a binary file, say) shows the first thousand and
// counts the rest.
TEST_F(QtCheckDialogTest, BadLinesPastTheFirstThousandAreCounted) {
    for (std::uint64_t line = 1; line <= 1003; ++line)
        fake.formatErrors.emplace_back(line, "not a record");
    check({"noise.md5"});
    const QStringList rows = shownRows();
    ASSERT_EQ(rows.size(), 1001);
    EXPECT_EQ(rows[999], "line 1000: not a record");
    EXPECT_EQ(rows[1000], "... and 3 more bad lines");
    EXPECT_EQ(title(), "1003 bad lines - noise.md5 - Kelvask check");
}

// Listings dropped on the window are checked; a drop during a check is
// refused.
TEST_F(QtCheckDialogTest, DroppedListingsAreChecked) {
    fake.records = {{"a", RecordState::ok, 1}};
    check({});
    EXPECT_EQ(title(), "Kelvask check");
    EXPECT_TRUE(fake.listings.empty());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/data/SHA256SUMS"), QUrl::fromLocalFile("/data/x.sfv")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog_.get(), &drop);
    ASSERT_TRUE(waitFor([&] { return !dialog_->logic().checking(); }));
    EXPECT_EQ(fake.listings, (std::vector<std::string>{"/data/SHA256SUMS", "/data/x.sfv"}));
    EXPECT_EQ(title(), "All 2 files OK - 2 listings - Kelvask check");

    QMimeData web;
    web.setUrls({QUrl("https://example.org/SHA256SUMS")});
    QDragEnterEvent remote(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog_.get(), &remote);
    EXPECT_FALSE(remote.isAccepted());
}

// A check started before the window exists, as the program starts it while
// Qt starts, is shown whole once the window comes.
TEST(QtCheckDialogEarly, ChecksStartedBeforeTheWindowAreShownWhole) {
    FakeEngine fake;
    fake.records = {{"a", RecordState::ok, 1}, {"b", RecordState::failed, 2}};
    DeferredControls controls;
    CheckDialog logic(controls, fake);
    logic.initialise({"early.md5"});
    QThread::msleep(200);  // the whole check, its end posted to no window yet
    QtCheckDialog dialog(logic, controls);
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return !logic.checking(); }));
    QAbstractItemModel* model = dialog.findChild<QAbstractItemView*>("5100")->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data(Qt::AccessibleTextRole).toString(), "b: FAILED");
    EXPECT_EQ(dialog.windowTitle(), "1 FAILED - early.md5 - Kelvask check");
    EXPECT_TRUE(dialog.findChild<QPushButton*>("5106")->isEnabled());
}

// A window that only notes the mode it is told, as a window made after the
// logic chose it would be.
class ModeNotingControls final : public QuietCheckControls {
  public:
    std::optional<bool> digestMode;

    void setDigestMode(bool on) override { digestMode = on; }
    void setDigestRows(const std::vector<DigestRow>&) override {}
};

// Whichever mode the logic chose before the window was made, the window is
// told it: its controls of the other mode may be showing.
TEST(QtCheckDialogEarly, TheWindowIsToldTheModeChosenBeforeIt) {
    QTemporaryDir dir;
    QFile image(dir.path() + "/setup.exe");
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray("MZ\0\0", 4));
    image.close();
    const struct {
        std::string path;
        bool digestMode;
    } cases[] = {{"early.md5", false}, {QFile::encodeName(image.fileName()).toStdString(), true}};
    for (const auto& each : cases) {
        FakeEngine fake;
        ModeNotingControls window;  // outlives the check, which may still wake it
        DeferredControls controls;
        CheckDialog logic(controls, fake);
        logic.initialise({each.path});
        controls.attach(window);
        EXPECT_EQ(window.digestMode, std::optional<bool>(each.digestMode)) << each.path;
    }
}

// 200,000 records from a check far faster than the window: they arrive in
// order, a batch at a time, each batch one insertion into the list.
TEST_F(QtCheckDialogTest, ManyRecordsArriveInBatches) {
    fake.flood = 200000;
    QSignalSpy batches(list()->model(), &QAbstractItemModel::rowsInserted);
    QElapsedTimer checking;
    checking.start();
    check({"big.sha256"});
    const qint64 elapsed = checking.elapsed();

    const QAbstractItemModel* model = list()->model();
    ASSERT_EQ(model->rowCount(), fake.flood);
    EXPECT_EQ(model->index(0, 0).data().toString(), "file-0");
    EXPECT_EQ(model->index(fake.flood - 1, 0).data().toString(), "file-199999");
    EXPECT_EQ(model->index(7, 0).data(Qt::AccessibleTextRole).toString(), "file-7: FAILED");
    EXPECT_GE(batches.count(), 2);
    // One batch an interval at most, however long the check took, and the end.
    EXPECT_LE(batches.count(), elapsed / (HandOff::batchIntervalMs - 1) + 2);
    EXPECT_EQ(title(), "200 FAILED - big.sha256 - Kelvask check");

    control<QCheckBox>(IDC_PROBLEMS_ONLY)->click();
    EXPECT_EQ(model->rowCount(), 200);
    EXPECT_EQ(model->index(1, 0).data().toString(), "file-1007");
}

// A directory opened checks its tree through the real engine: each listing
// under a header row naming it from the directory, a directory that cannot
// be entered a row of its own marked as an error, and F8 and Problems only
// across the groups.
TEST(QtCheckTree, RowsAreGroupedAndProblemsFoundAcrossThem) {
    char pattern[] = "/tmp/kelvask-qt-tree-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const test::ListingTree tree(pattern);
    const auto engine = std::make_unique<CoreCheckEngine>();
    QtCheckDialog dialog(*engine);
    dialog.resize(640, 480);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.begin({pattern});
    ASSERT_TRUE(waitFor([&] { return !dialog.logic().checking(); }, 60000));

    auto* list = dialog.findChild<QAbstractItemView*>(QString::number(IDC_CHECK_LIST));
    QAbstractItemModel* model = list->model();
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i)
        rows << model->index(i, 0).data(Qt::AccessibleTextRole).toString();
    // The directories below the top come in the order the system lists them.
    ASSERT_EQ(rows.size(), 9) << rows.join('|').toStdString();
    EXPECT_EQ(rows.mid(0, 3), (QStringList{"kelvask.sha256", "a.txt: OK", "b.txt: OK"}));
    const QString sep = QStringLiteral("|");
    const QString shown = rows.join(sep);
    for (const char* group :
         {"one/two/kelvask.md5|c.txt: OK", "photos/kelvask.crc32|x/y.txt: OK|x/deep/z.txt: FAILED",
          "locked: not checked: Permission denied"}) {
        EXPECT_TRUE(shown.contains(QString::fromUtf8(group))) << group;
    }
    EXPECT_EQ(dialog.windowTitle(), QString("1 FAILED, 1 directory not checked - ") +
                                        QFileInfo(QString::fromLocal8Bit(pattern)).fileName() +
                                        " - Kelvask check");

    // As the list paints them: a header row plain, with no mark and no red;
    // the failed file and the directory not entered with the error icon and
    // their state in red.
    const QImage picture = list->viewport()->grab().toImage();
    const auto redIn = [&](const QModelIndex& index) {
        const QRect row = list->visualRect(index).intersected(picture.rect());
        int red = 0;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left(); x <= row.right(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                red += pixel.red() > 160 && pixel.green() < 40 && pixel.blue() < 40;
            }
        }
        return red;
    };
    const QImage error = markIcon(RowMark::error).pixmap(16).toImage();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        const QString row = rows[i];
        const bool header = row.endsWith("kelvask.sha256") || row.endsWith("kelvask.md5") ||
                            row.endsWith("kelvask.crc32");
        const bool problem = row.endsWith("FAILED") || row.startsWith("locked:");
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        EXPECT_EQ(icon.isNull(), header) << row.toStdString();
        if (problem) {
            EXPECT_EQ(icon.pixmap(16).toImage(), error) << row.toStdString();
            EXPECT_GT(redIn(index), 0) << row.toStdString();
        } else {
            EXPECT_EQ(redIn(index), 0) << row.toStdString();
        }
    }

    // F8 from the top: the two problems, whichever group comes first, and
    // round; with Problems only, the headers stay and F8 passes them by.
    auto* detail = dialog.findChild<QPlainTextEdit*>(QString::number(IDC_CHECK_DETAIL));
    const auto press = [&] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
        return detail->toPlainText().section('\n', 0, 0);
    };
    const QStringList problems{"locked: not checked: Permission denied",
                               "x/deep/z.txt: FAILED (CRC-32)"};
    for (const bool problemsOnly : {false, true}) {
        if (problemsOnly) {
            dialog.findChild<QCheckBox*>(QString::number(IDC_PROBLEMS_ONLY))->click();
            EXPECT_EQ(model->rowCount(), 5);
        }
        list->setFocus();
        list->setCurrentIndex({});
        QStringList seen{press(), press()};
        EXPECT_EQ(press(), seen.front());
        seen.sort();
        EXPECT_EQ(seen, problems);
    }
}

// A digest's verdicts as the title words them, the verdict's mark first.
const char* const digestOk = "\u2713 Digest OK";
const char* const digestFailed = "\u2717 Digest FAILED";

// Files verified against a digest: written here, their digests from Qt's
// own hashes or published test vectors.
class QtDigestTest : public QtCheckDialogTest {
  protected:
    std::string write(const char* name, const QByteArray& content) {
        const QString path = dir_.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return QFile::encodeName(path).toStdString();
    }
    QLineEdit* edit() { return control<QLineEdit>(IDC_DIGEST_EDIT); }
    QComboBox* choice() { return control<QComboBox>(IDC_DIGEST_ALGORITHM); }
    // A window of its own, made with these digests ticked, as a run after
    // the user left them so.
    void reopenTicked(std::uint32_t ticks) {
        writeDigestTicks(ticks);
        dialog_ = std::make_unique<QtCheckDialog>(fake);
        dialog_->show();
        [[maybe_unused]] bool exposed = QTest::qWaitForWindowExposed(dialog_.get());
    }
    // The rows shown, "NAME: DIGEST" each.
    QStringList digestRows() {
        QStringList rows;
        for (int i = 0; i < DIGEST_ROW_COUNT; ++i) {
            auto* name = control<QLabel>(IDC_DIGEST_ROW_NAME_FIRST + i);
            if (!name->isVisibleTo(dialog_.get())) continue;
            rows << name->text() + " " + control<QLineEdit>(IDC_DIGEST_ROW_TEXT_FIRST + i)->text();
        }
        return rows;
    }
    // The name of the row marked as the digest entered, or empty.
    QString markedRow() {
        for (int i = 0; i < DIGEST_ROW_COUNT; ++i) {
            auto* mark = control<QLabel>(IDC_DIGEST_ROW_MARK_FIRST + i);
            if (mark->isVisibleTo(dialog_.get()) && !mark->pixmap().isNull())
                return control<QLabel>(IDC_DIGEST_ROW_NAME_FIRST + i)->text();
        }
        return {};
    }
    bool rowsMade() {
        return waitFor([&] {
            const QStringList rows = digestRows();
            return !rows.isEmpty() &&
                   std::none_of(rows.begin(), rows.end(),
                                [](const QString& row) { return row.endsWith("digesting..."); });
        });
    }
    QString detail() { return control<QPlainTextEdit>(IDC_DIGEST_DETAIL)->toPlainText(); }
    // Ctrl+V in the digest field, as from a web page.
    void paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    }
    bool titled(const QString& verdict, const char* name) {
        const QString expected = verdict + " - " + name + " - Kelvask check";
        return waitFor([&] { return title() == expected; });
    }
    // Whether the mark beside the field and the window's icon are this
    // one's: the rows' icon of that state, or for none, no mark and the
    // program's icon.
    bool marked(RowMark mark) {
        const auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
        const QPixmap shown = control<QLabel>(IDC_DIGEST_MARK)->pixmap();
        if (mark == RowMark::none) {
            return shown.isNull() &&
                   image(dialog_->windowIcon()) == image(QIcon(QStringLiteral(":/kelvask.png")));
        }
        const QIcon expected = markIcon(mark);
        return !shown.isNull() && shown.toImage() == expected.pixmap(shown.size()).toImage() &&
               image(dialog_->windowIcon()) == image(expected);
    }

    QTemporaryDir dir_;
};

TEST(EnteredDigest, ReadsDigestsAsPeopleCopyThem) {
    using Kind = EnteredDigest::Kind;
    const std::string sha256(64, 'a');
    const std::vector<const char*> of64 = {"SHA-256",     "SHA-512/256", "SHA3-256",
                                           "BLAKE2b-256", "BLAKE2s-256", "BLAKE3"};
    const struct {
        std::string text;
        Kind kind;
        std::vector<const char*> candidates;
    } cases[] = {
        {"", Kind::empty, {}},
        {" \t\r\n", Kind::empty, {}},
        {"  " + sha256 + "\n", Kind::digest, of64},
        {"SHA256:" + sha256, Kind::digest, {"SHA-256"}},
        {"sha-256: " + sha256, Kind::digest, {"SHA-256"}},
        {"sha256:", Kind::empty, {}},
        {"0123456789abcdefABCDEF0123456789", Kind::digest, {"MD5", "RIPEMD-128"}},
        {std::string(40, 'F'), Kind::digest, {"RIPEMD-160", "SHA-160 (sha-1)"}},
        // A prefix settles what the length alone does not.
        {"sha1:" + std::string(40, 'f'), Kind::digest, {"SHA-160 (sha-1)"}},
        {"RIPEMD-160:" + std::string(40, 'f'), Kind::digest, {"RIPEMD-160"}},
        {"md5:" + sha256, Kind::lengthNotNamed, {}},
        // A family's name takes its other lengths, as b2sum -l writes them.
        {"blake2b:" + sha256, Kind::digest, {"BLAKE2b-256"}},
        {"BLAKE2b:" + std::string(32, 'a'), Kind::digest, {"BLAKE2b-128"}},
        {"BLAKE2b-160 (image.iso) = " + std::string(40, 'a'), Kind::digest, {"BLAKE2b-160"}},
        {"blake2s:" + std::string(128, 'a'), Kind::lengthNotNamed, {}},
        {"blake3:" + sha256, Kind::digest, {"BLAKE3"}},
        {"sm3:" + sha256, Kind::notOurs, {}},
        {std::string(56, 'a'), Kind::digest, {"SHA-224", "SHA-512/224", "SHA3-224"}},
        {std::string(128, 'a'), Kind::digest, {"SHA-512", "SHA3-512", "BLAKE2b-512"}},
        {"https://example.org/" + sha256, Kind::notOurs, {}},
        {std::string(63, 'a') + "g", Kind::notHex, {}},
        {std::string(31, 'a') + " a", Kind::notHex, {}},
        {std::string(36, '0'), Kind::noSuchLength, {}},
        {"blake3:" + std::string(36, '0'), Kind::digest, {"BLAKE3-144"}},
        // Whole lines, as sums files and pages give them; a tag names the
        // algorithm.
        {sha256 + "  image.iso", Kind::digest, of64},
        {"SHA256 (image.iso) = " + sha256, Kind::digest, {"SHA-256"}},
        {"SHA2-256(image.iso)= " + sha256, Kind::digest, {"SHA-256"}},
        {"MD5 (image.iso) = " + sha256, Kind::lengthNotNamed, {}},
        {"BLAKE2b (image.iso) = " + std::string(128, 'a'), Kind::digest, {"BLAKE2b-512"}},
        {"SHAKE256 (image.iso) = " + sha256, Kind::notOurs, {}},
        {"SHA256          " + sha256 + "  C:\\image.iso", Kind::digest, {"SHA-256"}},
        // Digits in groups, as gpg and older certutil space them.
        {"image.iso: 5D 41 40 2A BC 4B 2A 76  B9 71 9D 91 10 17 C5 92",
         Kind::digest,
         {"MD5", "RIPEMD-128"}},
        {"SHA1: AAF4 C61D DCC5 E8A2 DABE  DE0F 3B48 2CD9 AEA9 434D",
         Kind::digest,
         {"SHA-160 (sha-1)"}},
        {"aa f4 c6 1d dc c5 e8 a2 da be de 0f 3b 48 2c d9 ae a9 43 4d",
         Kind::digest,
         {"RIPEMD-160", "SHA-160 (sha-1)"}},
    };
    for (const auto& each : cases) {
        const EnteredDigest entered = readEnteredDigest(each.text);
        EXPECT_EQ(entered.kind, each.kind) << each.text;
        std::vector<std::string> names;
        for (const AlgorithmEntry* entry : entered.candidates)
            names.emplace_back(entry->displayName);
        EXPECT_EQ(names, std::vector<std::string>(each.candidates.begin(), each.candidates.end()))
            << each.text;
    }
    EXPECT_EQ(readEnteredDigest("  sha256:" + std::string(64, 'c')).hex, std::string(64, 'C'));
    EXPECT_EQ(readEnteredDigest("\\" + sha256 + "  dir/a\\\\b").lineName, "dir/a\\b");
    EXPECT_EQ(readEnteredDigest("SHA1: AAF4 C61D DCC5 E8A2 DABE  DE0F 3B48 2CD9 AEA9 434D").hex,
              "AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D");
}

// A digest from Qt's own hashes, in lower case as the window shows it.
QByteArray hexOf(const QByteArray& content, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(content, algorithm).toHex();
}

// CRC-32 (the zip one) bit by bit: slow, plain, independent.
std::uint32_t crc32Of(const QByteArray& content) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : content) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A window that notes what digest mode shows it and puts on the clipboard,
// and counts the file's opens: one read feeds every digest of a pass.
class DigestRowsControls final : public QuietCheckControls {
  public:
    std::vector<DigestRow> rows;
    std::uint32_t ticks = 0;
    std::string status;
    std::string clipboard;

    void setDigestRows(const std::vector<DigestRow>& shown) override { rows = shown; }
    void setDigestTicks(const std::vector<const char*>& names, std::uint32_t ticked) override {
        EXPECT_EQ(names.size(), algorithmTable.size());
        ticks = ticked;
    }
    void copyToClipboard(const std::string& text) override { clipboard = text; }
    void setStatus(const char* text) override { status = text; }
    void setDigestVerdict(RowMark) override {}
};

std::atomic<int> inputOpens{0};

platform::InputFile countedOpenInput(platform::DirectoryHandle directory,
                                     const platform::DirectoryEntry& entry, const char* path) {
    ++inputOpens;
    return platform::nativeCalls.openInput(directory, entry, path);
}

std::uint32_t ticksOf(std::initializer_list<const char*> names) {
    std::uint32_t ticks = 0;
    for (const char* name : names) ticks |= 1u << algorithmIndex(findAlgorithm(name));
    return ticks;
}

// Every ticked digest from one read, over sizes from none to several of the
// read's windows, each as an engine of Qt's makes it; a digest entered of an
// algorithm not ticked is made too, with a read of its own, and its row is
// the one marked; Copy takes a row's text as shown.
TEST(DigestRows, TickedDigestsFromOneReadAndTheEntrysOwn) {
    QTemporaryDir dir;
    platform::calls.openInput = countedOpenInput;
    const std::uint32_t ticks = ticksOf({"md5", "sha1", "sha256", "sha384"});
    for (const qsizetype size : {qsizetype{0}, qsizetype{3}, qsizetype{(5 << 20) + 77}}) {
        QByteArray content(size, '\0');
        for (qsizetype i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
        const QString path = dir.path() + "/image-" + QString::number(size);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        inputOpens = 0;
        DigestRowsControls window;
        DigestVerify verify(window, QFile::encodeName(path).toStdString(), "image", ticks);
        verify.begin();
        EXPECT_EQ(window.ticks, ticks);
        const auto made = [&] {
            verify.deliver();
            return !window.rows.empty() &&
                   std::all_of(window.rows.begin(), window.rows.end(),
                               [](const DigestRow& row) { return row.made; });
        };
        ASSERT_TRUE(waitFor(made)) << size;
        EXPECT_EQ(inputOpens, 1) << size;
        const struct {
            const char* name;
            QCryptographicHash::Algorithm algorithm;
        } expected[] = {{"MD5", QCryptographicHash::Md5},
                        {"SHA-160 (sha-1)", QCryptographicHash::Sha1},
                        {"SHA-256", QCryptographicHash::Sha256},
                        {"SHA-384", QCryptographicHash::Sha384}};
        ASSERT_EQ(window.rows.size(), std::size(expected)) << size;
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            EXPECT_STREQ(window.rows[i].name, expected[i].name);
            EXPECT_EQ(window.rows[i].text, hexOf(content, expected[i].algorithm).toStdString())
                << expected[i].name << " of " << size;
            EXPECT_EQ(window.rows[i].mark, RowMark::none);
        }

        // A ticked one: no read more, its row marked.
        verify.entered(hexOf(content, QCryptographicHash::Sha256).toUpper().toStdString());
        EXPECT_TRUE(verify.matched());
        EXPECT_EQ(window.rows[2].mark, RowMark::ok);
        EXPECT_EQ(inputOpens, 1);
        // SHA-512, not ticked: made, with a row of its own.
        verify.entered("sha512:" + hexOf(content, QCryptographicHash::Sha512).toStdString());
        ASSERT_TRUE(waitFor([&] {
            verify.deliver();
            return verify.matched();
        })) << size;
        EXPECT_EQ(inputOpens, 2);
        ASSERT_EQ(window.rows.size(), std::size(expected) + 1);
        EXPECT_STREQ(window.rows.back().name, "SHA-512");
        EXPECT_EQ(window.rows.back().mark, RowMark::ok);
        EXPECT_EQ(window.rows[2].mark, RowMark::none);

        verify.copy(1);
        EXPECT_EQ(window.clipboard, hexOf(content, QCryptographicHash::Sha1).toStdString());

        // A length no algorithm has: every length there is named, the
        // companions' too.
        verify.entered(std::string(57, 'a'));
        EXPECT_EQ(window.status,
                  "57 hex digits: no algorithm has digests of that length (8, 32, "
                  "40, 56, 64, 96 or 128).");
    }
    platform::calls = platform::nativeCalls;
}

// A tick added while the file is in the window makes that digest too, and
// is what the next window starts with; a settings file damaged or missing
// gives the defaults, and nothing is written beside the file checked.
TEST(DigestTicks, KeptInTheUsersConfigurationAndDefaultWhenDamaged) {
    QTemporaryDir config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString file = config.path() + "/kelvask/settings";
    const std::uint32_t defaults = ticksOf({"crc32", "md5", "sha1", "sha256"});
    EXPECT_EQ(defaultDigestTicks(), defaults);
    EXPECT_EQ(readDigestTicks(), defaults);  // none kept yet

    writeDigestTicks(ticksOf({"ripemd160", "sha512"}));
    EXPECT_EQ(readDigestTicks(), ticksOf({"ripemd160", "sha512"}));
    // Another setting keeps its line beside it.
    ASSERT_TRUE(platform::calls.writeSetting("other", "x=1", 3));
    writeDigestTicks(0);
    EXPECT_EQ(readDigestTicks(), 0u);
    char other[8] = {};
    ASSERT_TRUE(platform::calls.readSetting("other", other, sizeof other));
    EXPECT_STREQ(other, "x=1");
    // Replaced whole: no temporary file is left beside it.
    EXPECT_EQ(QDir(config.path() + "/kelvask").entryList(QDir::Files | QDir::Hidden),
              QStringList{"settings"});

    for (const QByteArray& damaged :
         {QByteArray("check.digests=md5,sm3\n"), QByteArray("check.digests=md5,,sha1\n"),
          QByteArray("\x00\xff garbage", 11), QByteArray(9000, 'x')}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged);
        out.close();
        EXPECT_EQ(readDigestTicks(), defaults) << damaged.left(40).toStdString();
    }
    // Without XDG_CONFIG_HOME, in the home's .config.
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    writeDigestTicks(ticksOf({"crc32"}));
    EXPECT_TRUE(QFile::exists(home.path() + "/.config/kelvask/settings"));
    EXPECT_EQ(readDigestTicks(), ticksOf({"crc32"}));
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", saved);
}

// Which files open as listings, as before, and which are verified.
TEST(FileToVerify, ListingsStayListings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&](const char* name, const QByteArray& content) {
        QFile out(dir.path() + "/" + name);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return QFile::encodeName(out.fileName()).toStdString();
    };
    const QByteArray sha = QByteArray(64, 'a');
    const QByteArray md5Line = QByteArray(32, 'b') + "  a.iso\n";
    QByteArray utf16("\xFF\xFE", 2);
    for (const char c : QByteArray(sha + "  a.iso\r\n")) utf16 += QByteArray(1, c) + '\0';
    const struct {
        std::string path;
        bool verify;
    } cases[] = {
        {file("image.iso", QByteArray("CD001\0\0\x01", 8) + QByteArray(70000, 'x')), true},
        {file("notes.txt", "Some words.\nMore words, no digest.\n"), true},
        {file("empty", ""), true},
        {file("text.dat", QByteArray(200000, 'y')), true},
        // The name tells: whatever the content.
        {file("SHA256SUMS", QByteArray("\0\0\0", 3)), false},
        {file("photos.md5", "not a listing\n"), false},
        {file("B2SUMS", "x"), false},
        // The content tells.
        {file("hashes.txt", sha + "  a.iso\n" + sha + " *b.iso\n"), false},
        {file("sums", md5Line), false},  // no algorithm told, a listing still
        {file("tagged", "SHA256 (a.iso) = " + sha + "\n"), false},
        {file("crc.lst", "a.iso 0123ABCD\n"), false},
        {file("utf16", utf16), false},
        {file("listing",
              "//\r\n// This file was created by kelvask v1.50\r\n"
              "// (01/02/2024 03:04:05)\r\n//\r\n"),
         false},
        // Left to the check, which says what is wrong.
        {QFile::encodeName(dir.path()).toStdString(), false},
        {QFile::encodeName(dir.path() + "/gone.iso").toStdString(), false},
        {"-", false},
    };
    for (const auto& each : cases) EXPECT_EQ(isFileToVerify(each.path), each.verify) << each.path;
}

// The commonest check: a digest copied from the web page pasted with Ctrl+V,
// then a wrong one typed over it; Escape ends with the verdict's status.
TEST_F(QtDigestTest, PastedDigestRightThenWrongByKeyboardAlone) {
    QByteArray content("\0\x01\x02 an image", 11);
    content += QByteArray(3 << 20, 'z');  // some windows of digest
    const std::string path = write("download.iso", content);
    check({path});
    ASSERT_TRUE(dialog_->logic().digestMode());
    EXPECT_EQ(QApplication::focusWidget(), edit());
    EXPECT_EQ(title(), "Awaiting digest - download.iso - Kelvask check");
    EXPECT_TRUE(marked(RowMark::none));
    EXPECT_FALSE(list()->isVisibleTo(dialog_.get()));
    EXPECT_FALSE(choice()->isEnabled());

    const QByteArray sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    paste("  sha256:" + sha256.toUpper() + " \n");
    ASSERT_TRUE(titled(digestOk, "download.iso"));
    EXPECT_TRUE(marked(RowMark::ok));
    EXPECT_EQ(dialog_->logic().exitStatus(), 0);
    EXPECT_EQ(choice()->currentText(), "SHA-256");
    EXPECT_TRUE(digestRows().contains("SHA-256: " + sha256))
        << digestRows().join('|').toStdString();
    EXPECT_TRUE(detail().contains("3.1 MB (3145739 bytes)")) << detail().toStdString();

    // One digit off, typed over it key by key: no verdict while what is
    // typed is no digest yet.
    QByteArray wrong = sha256;
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    QTest::keyClick(edit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit(), QString::fromLatin1(wrong.left(20)));
    EXPECT_TRUE(titled("Awaiting digest", "download.iso"));
    EXPECT_TRUE(marked(RowMark::none));
    QTest::keyClicks(edit(), QString::fromLatin1(wrong.mid(20)));
    ASSERT_TRUE(titled(digestFailed, "download.iso"));
    EXPECT_TRUE(marked(RowMark::error));
    EXPECT_EQ(dialog_->logic().exitStatus(), 1);
    // 64 digits without a prefix: every algorithm of that length was tried.
    EXPECT_EQ(control<QLabel>(IDC_CHECK_STATUS)->text(),
              "None of the file's SHA-256, SHA-512/256, SHA3-256, BLAKE2b-256, BLAKE2s-256 or "
              "BLAKE3 digests is the one entered.");

    QSignalSpy finished(dialog_.get(), &QDialog::finished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.front().front().toInt(), 1);
}

// 32 and 40 hex digits fit two algorithms each: the one published most is
// taken first, the other tried before a FAILED, and the choice is offered.
TEST_F(QtDigestTest, AmbiguousLengthOffersTheChoice) {
    check({write("abc.dat", "abc")});
    ASSERT_TRUE(dialog_->logic().digestMode());

    // RIPEMD-128 of "abc": MD5 differs, so RIPEMD-128 is made and matches,
    // shown in a row of its own below the ticked ones.
    paste("c14a12199c66e4ba84636b0f69144c77");
    ASSERT_TRUE(titled(digestOk, "abc.dat"));
    EXPECT_EQ(digestRows().back(), "RIPEMD-128: c14a12199c66e4ba84636b0f69144c77");
    EXPECT_EQ(markedRow(), "RIPEMD-128:");
    EXPECT_TRUE(choice()->isEnabled());
    ASSERT_EQ(choice()->count(), 2);
    EXPECT_EQ(choice()->itemText(0), "MD5");
    EXPECT_EQ(choice()->currentText(), "RIPEMD-128");

    // MD5 chosen from the keyboard: that digest alone counts.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), choice());
    QTest::keyClick(choice(), Qt::Key_Up);
    ASSERT_TRUE(titled(digestFailed, "abc.dat"));
    EXPECT_EQ(choice()->currentText(), "MD5");
    EXPECT_EQ(dialog_->logic().exitStatus(), 1);
    // Another digest of that length keeps the choice.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), edit());
    paste("900150983CD24FB0D6963F7D28E17F72");
    ASSERT_TRUE(titled(digestOk, "abc.dat"));

    // SHA-1 is taken before RIPEMD-160, which is then not made at all.
    paste("a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_TRUE(titled(digestOk, "abc.dat"));
    EXPECT_EQ(choice()->currentText(), "SHA-160 (sha-1)");
    EXPECT_EQ(dialog_->logic().exitStatus(), 0);
    EXPECT_TRUE(digestRows().contains("SHA-160 (sha-1): a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(markedRow(), "SHA-160 (sha-1):");
    EXPECT_FALSE(digestRows().join('|').contains("RIPEMD-160"));
    EXPECT_FALSE(detail().contains("RIPEMD-160")) << detail().toStdString();
}

// BLAKE2b and BLAKE3 digests pasted, as b2sum and b3sum print them of "abc":
// at a length others share, found among the choice; named by a tag or a
// prefix, at any of their lengths.
TEST_F(QtDigestTest, BlakeDigestsOfEveryLengthVerify) {
    check({write("abc.dat", "abc")});
    ASSERT_TRUE(dialog_->logic().digestMode());
    const struct {
        QString pasted;
        QStringList choice;  // the first item, the one matched
        QString matched;
        bool chosen;  // the choice is offered
    } cases[] = {
        {"ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5"
         "de4533cc9518d38aa8dbf1925ab92386edd4009923",
         {"SHA-512", "SHA3-512", "BLAKE2b-512"},
         "BLAKE2b-512",
         true},
        {"6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85  abc.dat",
         {"SHA-256", "SHA-512/256", "SHA3-256", "BLAKE2b-256", "BLAKE2s-256", "BLAKE3"},
         "BLAKE3",
         true},
        {"BLAKE2b-128 (abc.dat) = cf4ab791c62b8d2b2109c90275287816",
         {"BLAKE2b-128"},
         "BLAKE2b-128",
         false},
        {"b3: 6437b3ac38465133ffb63b75273a8db548c558465d79db03",
         {"BLAKE3-192"},
         "BLAKE3-192",
         false},
    };
    for (const auto& each : cases) {
        paste(each.pasted);
        ASSERT_TRUE(titled(digestOk, "abc.dat")) << each.matched.toStdString();
        QStringList items;
        for (int i = 0; i < choice()->count(); ++i) items << choice()->itemText(i);
        EXPECT_EQ(items, each.choice);
        EXPECT_EQ(choice()->currentText(), each.matched);
        EXPECT_EQ(choice()->isEnabled(), each.chosen);
        EXPECT_EQ(markedRow(), each.matched + ":");
    }
    EXPECT_EQ(digestRows().back(), "BLAKE3-192: 6437b3ac38465133ffb63b75273a8db548c558465d79db03");
    EXPECT_EQ(dialog_->logic().exitStatus(), 0);
    paste("blake4: 6437b3ac");
    EXPECT_EQ(control<QLabel>(IDC_CHECK_STATUS)->text(), "\"blake4\" names no algorithm.");
}

// A line copied whole from a checksum file: its tag settles the algorithm,
// and a line for another file is said to be one.
TEST_F(QtDigestTest, WholeLinesPastedTellTheirAlgorithmAndTheirFile) {
    check({write("abc.dat", "abc")});
    ASSERT_TRUE(dialog_->logic().digestMode());
    paste("MD5 (abc.dat) = 900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(titled(digestOk, "abc.dat"));
    EXPECT_FALSE(choice()->isEnabled());
    EXPECT_EQ(choice()->currentText(), "MD5");
    EXPECT_EQ(control<QLabel>(IDC_CHECK_STATUS)->text(),
              "The file's MD5 digest is the one entered.");

    paste("c14a12199c66e4ba84636b0f69144c77  other.dat");
    ASSERT_TRUE(titled(digestOk, "abc.dat"));
    EXPECT_EQ(choice()->currentText(), "RIPEMD-128");
    EXPECT_EQ(control<QLabel>(IDC_CHECK_STATUS)->text(),
              "The file's RIPEMD-128 digest is the one entered. The line pasted is for "
              "other.dat, not for this file.");
}

// SHA-256 is begun at once; a digest of another algorithm entered meanwhile
// stops it and is made instead.
TEST_F(QtDigestTest, DigestNotNeededIsStopped) {
    reopenTicked(0);
    const std::string path = write("zeros.img", "");
    ASSERT_TRUE(QFile::resize(QString::fromStdString(path), qint64{128} << 20));
    check({path});
    paste("00000000");
    ASSERT_TRUE(waitFor(
        [&] { return title() == digestFailed + QString(" - zeros.img - Kelvask check"); }, 120000));
    EXPECT_EQ(control<QProgressBar>(IDC_CHECK_PROGRESS)->value(), 10000);
    ASSERT_EQ(digestRows().size(), 1);
    EXPECT_TRUE(digestRows().front().startsWith("CRC-32: ")) << digestRows().front().toStdString();
    EXPECT_FALSE(detail().contains("SHA-256")) << detail().toStdString();
}

// Copy puts a row's digest on the clipboard as the row shows it; a tick
// set makes that digest at once and is kept for the next window.
TEST_F(QtDigestTest, CopyAndTicksOfTheRows) {
    const QByteArray content("abc");
    const std::string path = write("abc.dat", content);
    check({path});
    ASSERT_TRUE(rowsMade()) << digestRows().join('|').toStdString() << title().toStdString();
    ASSERT_EQ(digestRows().size(), 4);
    QGuiApplication::clipboard()->clear();
    control<QPushButton>(IDC_DIGEST_ROW_COPY_FIRST + 3)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), hexOf(content, QCryptographicHash::Sha256));
    EXPECT_EQ(control<QLineEdit>(IDC_DIGEST_ROW_TEXT_FIRST + 3)->text(),
              hexOf(content, QCryptographicHash::Sha256));

    const int sha512Tick =
        IDC_DIGEST_TICK_FIRST + static_cast<int>(algorithmIndex(findAlgorithm("sha512")));
    auto* sha512 = control<QCheckBox>(sha512Tick);
    EXPECT_EQ(sha512->text(), "SHA-512");
    EXPECT_FALSE(sha512->isChecked());
    sha512->click();
    ASSERT_TRUE(waitFor([&] { return digestRows().size() == 5; }));
    ASSERT_TRUE(rowsMade());
    EXPECT_EQ(digestRows().back(), "SHA-512: " + hexOf(content, QCryptographicHash::Sha512));
    EXPECT_EQ(readDigestTicks(), defaultDigestTicks() | ticksOf({"sha512"}));

    // The next window starts as the user left this one.
    dialog_ = std::make_unique<QtCheckDialog>(fake);
    dialog_->show();
    check({path});
    EXPECT_TRUE(control<QCheckBox>(sha512Tick)->isChecked());
    ASSERT_TRUE(rowsMade());
    EXPECT_EQ(digestRows().size(), 5);
    // Nothing written beside the file.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"abc.dat"});
}

// A file dropped is verified; a listing dropped after it is checked as ever.
TEST_F(QtDigestTest, DropsSwitchBetweenTheModes) {
    fake.records = {{"a", RecordState::ok, 1}};
    check({});
    const auto drop = [&](const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_.get(), &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_.get(), &event);
    };
    const QByteArray setup("MZ\0\0", 4);
    drop(QString::fromStdString(write("setup.exe", setup)));
    ASSERT_TRUE(dialog_->logic().digestMode());
    EXPECT_TRUE(titled("Awaiting digest", "setup.exe"));
    EXPECT_EQ(QApplication::focusWidget(), edit());
    EXPECT_TRUE(fake.listings.empty());
    // Its digests, those ticked by default.
    ASSERT_TRUE(rowsMade());
    EXPECT_EQ(
        digestRows(),
        (QStringList{"CRC-32: " + QByteArray::number(crc32Of(setup), 16).rightJustified(8, '0'),
                     "MD5: " + hexOf(setup, QCryptographicHash::Md5),
                     "SHA-160 (sha-1): " + hexOf(setup, QCryptographicHash::Sha1),
                     "SHA-256: " + hexOf(setup, QCryptographicHash::Sha256)}));
    paste(QCryptographicHash::hash(setup, QCryptographicHash::Sha256).toHex());
    ASSERT_TRUE(titled(digestOk, "setup.exe"));

    drop("/data/SHA256SUMS");
    ASSERT_TRUE(waitFor([&] { return !dialog_->logic().checking(); }));
    EXPECT_FALSE(dialog_->logic().digestMode());
    EXPECT_EQ(fake.listings, std::vector<std::string>{"/data/SHA256SUMS"});
    // The verdict on the digest goes with its mode.
    EXPECT_EQ(title(), "All 1 file OK - SHA256SUMS - Kelvask check");
    EXPECT_TRUE(marked(RowMark::none));
    EXPECT_TRUE(list()->isVisibleTo(dialog_.get()));
    EXPECT_FALSE(edit()->isVisibleTo(dialog_.get()));
}

}  // namespace
}  // namespace kelvask

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of the tests' own, starting from none: the user's stay as
    // they are.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
