// A directory opened in the check window's logic checks its whole tree, the
// real check engine behind it: the rows grouped by listing, each named from
// the directory opened, and F8 and Problems only across the groups.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/check_dialog.h"
#include "app/check_ids.h"
#include "app/check_session.h"
#include "tests/check_tree_fixture.h"
#include "tests/quiet_check_controls.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;

// The window without a window: this thread stands in for the UI thread and
// takes the relay's batches when woken, until the check has ended.
class Controls final : public QuietCheckControls {
  public:
    void wakeForDelivery() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    void scheduleDelivery(std::uint32_t milliseconds) override {
        delay_ = std::chrono::milliseconds(milliseconds);
        wakeForDelivery();
    }
    void setTitle(const char* text) override { title = text; }
    void setChecking(bool on) override { checking = on; }

    // Shows the batches as they come until the check's end is shown.
    void waitForEnd(CheckDialog& dialog) {
        while (checking) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return woken_; });
                woken_ = false;
            }
            // The hand-off's own pacing of batches, as a window's timer keeps it.
            std::this_thread::sleep_for(std::exchange(delay_, {}));
            dialog.deliver();
        }
    }

    std::string title;
    bool checking = false;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    std::chrono::milliseconds delay_{0};  // this thread's only
};

class CheckTree : public ::testing::Test {
  protected:
    CheckTree() {
        char pattern[] = "/tmp/kelvask-check-tree-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        tree = std::make_unique<test::ListingTree>(root);
    }

    // The rows as copied, in order.
    std::vector<std::string> check(const fs::path& path) {
        dialog.open({path.string()});
        controls.waitForEnd(dialog);
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < dialog.rows().shownCount(); ++i)
            rows.push_back(dialog.rows().copyLine(dialog.rows().shownRow(i)));
        return rows;
    }

    fs::path root;
    std::unique_ptr<test::ListingTree> tree;
    Controls controls;
    std::unique_ptr<CoreCheckEngine> engine = std::make_unique<CoreCheckEngine>();
    CheckDialog dialog{controls, *engine};
};

TEST_F(CheckTree, RowsAreGroupedByListingNamedFromTheDirectoryOpened) {
    const std::vector<std::string> rows = check(root);
    // Sub-directories come in the order the system lists them; each group
    // follows its header, the top's first.
    std::map<std::string, std::vector<std::string>> groups;
    std::vector<std::string> others;
    std::string header;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowKind kind = dialog.rows().kind(i);
        if (kind == RowKind::listing) {
            header = rows[i];
            EXPECT_EQ(groups.count(header), 0u) << header;
            groups[header];
        } else if (kind == RowKind::directoryError) {
            header.clear();
            others.push_back(rows[i]);
        } else {
            ASSERT_FALSE(header.empty()) << rows[i];
            groups[header].push_back(rows[i]);
        }
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "kelvask.sha256");
    EXPECT_EQ(groups, (std::map<std::string, std::vector<std::string>>{
                          {"kelvask.sha256", {"a.txt: OK", "b.txt: OK"}},
                          {"one/two/kelvask.md5", {"c.txt: OK"}},
                          {"photos/kelvask.crc32", {"x/y.txt: OK", "x/deep/z.txt: FAILED"}}}));
    EXPECT_EQ(others, (std::vector<std::string>{"locked: not checked: Permission denied"}));
    EXPECT_EQ(controls.title, "1 FAILED, 1 directory not checked - " + root.filename().string() +
                                  " - Kelvask check");
    EXPECT_EQ(dialog.totals().files(), 5u);
    EXPECT_EQ(dialog.exitStatus(), 1);
}

// F8 goes from problem to problem whatever group each is in, round at the
// end, with every row shown and with the problems only.
TEST_F(CheckTree, NextProblemCrossesTheGroups) {
    check(root);
    for (const bool problemsOnly : {false, true}) {
        if (problemsOnly) dialog.command(IDC_PROBLEMS_ONLY);
        const CheckRows& rows = dialog.rows();
        std::vector<std::string> visited;
        std::size_t at = CheckRows::npos;
        for (int i = 0; i < 3; ++i) {
            at = rows.nextProblem(at, true);
            ASSERT_NE(at, CheckRows::npos);
            visited.push_back(rows.copyLine(rows.shownRow(at)));
        }
        EXPECT_EQ(visited[2], visited[0]) << "round at the end";
        std::sort(visited.begin(), visited.begin() + 2);
        EXPECT_EQ(std::vector<std::string>(visited.begin(), visited.begin() + 2),
                  (std::vector<std::string>{"locked: not checked: Permission denied",
                                            "x/deep/z.txt: FAILED"}));
        EXPECT_EQ(rows.nextProblem(rows.nextProblem(at, true), false), at);
    }
    // The groups' headers stay with their problems; OK rows go.
    const CheckRows& rows = dialog.rows();
    ASSERT_EQ(rows.shownCount(), 5u);
    for (std::size_t i = 0; i < rows.shownCount(); ++i)
        EXPECT_NE(rows.kind(rows.shownRow(i)), RowKind::ok) << rows.text(rows.shownRow(i));
}

// A directory whose listings are all its own reads as it did before trees:
// no header rows, the names as the listing has them.
TEST_F(CheckTree, DirectoryWithoutListingsBelowIsCheckedAsBefore) {
    EXPECT_EQ(check(root / "one" / "two"), (std::vector<std::string>{"c.txt: OK"}));
    EXPECT_EQ(check(root / "photos"),
              (std::vector<std::string>{"x/y.txt: OK", "x/deep/z.txt: FAILED"}));
    EXPECT_EQ(controls.title, "1 FAILED - photos - Kelvask check");
}

}  // namespace
}  // namespace kelvask
