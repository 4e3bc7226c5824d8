// The check engine against real files: results in the listing's order at
// every worker count, and the scan's rules for what a bare name may open.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/algorithms/algorithm_names.h"
#include "core/check/listing_check.h"
#include "digest_oracles.h"
#include "digest_test_support.h"
#include "file_contents.h"
#include "platform/platform.h"
#include "read_queue.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

struct Seen {
    std::string name;
    RecordState state;
};

class CollectingCheck final : public CheckSink {
  public:
    void recordChecked(const RecordResult& result) override {
        results.push_back({std::string(result.name), result.state});
        digests.emplace_back(result.expected, result.found);
    }
    void formatError(std::uint64_t line, const char*) override { errorLines.push_back(line); }
    std::vector<Seen> results;
    std::vector<std::pair<std::string, std::string>> digests;  // expected, found
    std::vector<std::uint64_t> errorLines;
};

bool operator==(const Seen& a, const Seen& b) {
    return a.name == b.name && a.state == b.state;
}

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.name << ": state " << static_cast<int>(seen.state);
}

class ListingCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvask-check-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        state.keepWorkers(false);
        platform::calls = platform::nativeCalls;
        if (!returnTo.empty()) {
            EXPECT_EQ(chdir(returnTo.c_str()), 0);
        }
        fs::remove_all(dir);
        if (!outside.empty()) fs::remove_all(outside);
    }

    // outside/secret, a file only its owner (root) may read, in a directory
    // of its own beside the listing's.
    bool makeSecretOutside(const std::string& secret) {
        char pattern[] = "/tmp/kelvask-outside-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        outside = pattern;
        writeFile(outside / "secret", secret);
        fs::permissions(outside / "secret", fs::perms::owner_read | fs::perms::owner_write);
        return true;
    }

    std::string sha256(const std::string& content) const {
        return test::oracleDigest(
            static_cast<int>(&test::entryFor("sha256") - algorithmTable.data()), content);
    }

    // A listing of the given records, as a scan writes it.
    void writeListing(const std::vector<std::pair<std::string, std::string>>& records) {
        std::string text =
            "//\r\n// This file was created by kelvask v1.50\r\n// (01/02/2024 03:04:05)\r\n//\r\n";
        for (const auto& [name, digest] : records) text += name + "\r\n" + digest + "\r\n";
        writeFile(dir / "kelvask.sha256", text);
    }

    CollectingCheck check(unsigned workers, bool reportUnlisted = false) {
        CollectingCheck sink;
        const std::string listing = (dir / "kelvask.sha256").string();
        CheckRequest request;
        request.listing = listing.c_str();
        request.reportUnlisted = reportUnlisted;
        request.workers = workers;
        request.sink = &sink;
        EXPECT_EQ(runCheck(state, request).end, CheckEnd::checked);
        return sink;
    }

    static inline CheckStateWithRoom<> state;
    fs::path dir;
    fs::path outside;
    fs::path returnTo;  // the working directory, when a test has left it
};

TEST_F(ListingCheck, ResultsComeInTheListingsOrderAtEveryWorkerCount) {
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<Seen> expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string content(static_cast<std::size_t>(i) * 131,
                                  static_cast<char>('a' + i % 26));
        writeFile(dir / name, content);
        // Every seventh changed since, every eleventh removed.
        if (i % 11 == 5) {
            fs::remove(dir / name);
            expected.push_back({name, RecordState::missing});
        } else if (i % 7 == 3) {
            writeFile(dir / name, content + "changed");
            expected.push_back({name, RecordState::failed});
        } else {
            expected.push_back({name, RecordState::ok});
        }
        records.emplace_back(name, sha256(content));
    }
    writeListing(records);
    writeFile(dir / "new one", "no record");
    expected.push_back({"new one", RecordState::unlisted});
    for (const unsigned workers : {1u, 2u, 8u}) {
        EXPECT_EQ(check(workers, true).results, expected) << workers << " workers";
    }
}

// Threads started by the pipeline, counted through the platform's call.
std::atomic<unsigned> threadsStarted{0};

// Kept between checks, the workers serve each next check that asks for as
// many, and a check that asks for another count gets its own; every check's
// results stay its own.
TEST_F(ListingCheck, WorkersKeptBetweenChecksServeTheNextOnes) {
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<Seen> expected;
    for (int i = 0; i < 120; ++i) {
        const std::string name = "k" + std::to_string(i);
        const std::string content(static_cast<std::size_t>(i) * 977 + 5, static_cast<char>(i));
        writeFile(dir / name, i % 9 == 4 ? content + "x" : content);
        records.emplace_back(name, sha256(content));
        expected.push_back({name, i % 9 == 4 ? RecordState::failed : RecordState::ok});
    }
    writeListing(records);
    threadsStarted = 0;
    platform::calls.startThread = [](void (*body)(void*), void* context,
                                     platform::ThreadHandle* thread) {
        ++threadsStarted;
        return platform::nativeCalls.startThread(body, context, thread);
    };
    state.keepWorkers(true);
    struct Round {
        unsigned workers;
        unsigned started;  // threads started so far
    };
    for (const Round round : {Round{2, 2}, Round{2, 2}, Round{2, 2}, Round{4, 6}, Round{4, 6},
                              Round{1, 6}, Round{2, 8}}) {
        EXPECT_EQ(check(round.workers).results, expected) << round.workers << " workers";
        EXPECT_EQ(threadsStarted, round.started) << round.workers << " workers";
    }
    state.keepWorkers(false);
    EXPECT_EQ(check(2).results, expected);
    EXPECT_EQ(threadsStarted, 10u) << "workers not kept start for each check";
}

// What a window shows of a record beyond its state: the digest as the
// listing has it (here in lower case, as sha256sum writes it) and, for a file
// that was digested, the file's; at every worker count, so each result's
// digests are its own record's.
TEST_F(ListingCheck, ResultsCarryTheListedDigestAndTheFilesOwn) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    writeFile(dir / "same", "abc");
    writeFile(dir / "changed", "after");
    writeListing(
        {{"same", lower(sha256("abc"))}, {"changed", sha256("before")}, {"gone", sha256("gone")}});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {lower(sha256("abc")), sha256("abc")},
        {sha256("before"), sha256("after")},
        {sha256("gone"), ""},
    };
    for (const unsigned workers : {1u, 4u}) {
        const CollectingCheck sink = check(workers);
        EXPECT_EQ(sink.results, (std::vector<Seen>{{"same", RecordState::ok},
                                                   {"changed", RecordState::failed},
                                                   {"gone", RecordState::missing}}));
        EXPECT_EQ(sink.digests, expected) << workers << " workers";
    }
}

// Files without a record are found through the platform's enumeration of the
// listing's directory: a fault there is a failed check, not a clean one.
TEST_F(ListingCheck, DirectoryThatCannotBeReadForUnlistedFilesFailsTheCheck) {
    writeFile(dir / "a", "abc");
    writeListing({{"a", sha256("abc")}});
    EXPECT_EQ(check(2, true).results, (std::vector<Seen>{{"a", RecordState::ok}}));
    platform::calls.nextEntry = [](platform::DirectoryHandle, platform::DirectoryEntry*) {
        return platform::NextEntry::failed;
    };
    CollectingCheck sink;
    const std::string listing = (dir / "kelvask.sha256").string();
    CheckRequest request;
    request.listing = listing.c_str();
    request.reportUnlisted = true;
    request.sink = &sink;
    EXPECT_EQ(runCheck(state, request).end, CheckEnd::directoryNotRead);
}

// A directory with more names than a round holds is gone through in rounds,
// each reading the listing again: every file without a record is reported
// once, after the records, whether a round ran out of names or of bytes, and
// a listed file met in a later round is still known as listed. Standard
// input cannot be read again, so there the check fails rather than miss any.
TEST_F(ListingCheck, UnlistedFilesBeyondOneRoundAreFoundInFurtherRounds) {
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<Seen> expected;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "listed" + std::to_string(i);
        writeFile(dir / name, name);
        records.emplace_back(name, sha256(name));
        expected.push_back({name, RecordState::ok});
    }
    writeListing(records);
    std::vector<std::string> unlisted;
    for (int i = 0; i < 7; ++i) unlisted.push_back("new" + std::to_string(i));
    // One of these fills most of a round of 300 bytes.
    for (char c : {'x', 'y', 'z'}) unlisted.push_back(std::string(200, c));
    std::sort(unlisted.begin(), unlisted.end());
    for (const std::string& name : unlisted) {
        writeFile(dir / name, "no record");
        expected.push_back({name, RecordState::unlisted});
    }
    // The unlisted ones in name order: the rounds follow the enumeration's.
    const auto byName = [](std::vector<Seen> seen) {
        std::sort(seen.begin() + 5, seen.end(),
                  [](const Seen& a, const Seen& b) { return a.name < b.name; });
        return seen;
    };

    const auto fewNames = std::make_unique<CheckStateWithRoom<2, 4096>>();
    const auto fewBytes = std::make_unique<CheckStateWithRoom<64, 300>>();
    const std::string listing = (dir / "kelvask.sha256").string();
    for (CheckState* small :
         {static_cast<CheckState*>(fewNames.get()), static_cast<CheckState*>(fewBytes.get())}) {
        for (const unsigned workers : {1u, 2u}) {
            CollectingCheck sink;
            CheckRequest request;
            request.listing = listing.c_str();
            request.reportUnlisted = true;
            request.workers = workers;
            request.sink = &sink;
            EXPECT_EQ(runCheck(*small, request).end, CheckEnd::checked);
            EXPECT_EQ(byName(sink.results), expected) << workers << " workers";
        }
    }

    static std::string text;
    static std::size_t given;
    text = readFile(dir / "kelvask.sha256");
    given = 0;
    platform::calls.readStandardInput = [](void* buffer, std::size_t capacity) {
        const std::size_t count = std::min(capacity, text.size() - given);
        std::memcpy(buffer, text.data() + given, count);
        given += count;
        return static_cast<std::ptrdiff_t>(count);
    };
    returnTo = fs::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    CollectingCheck sink;
    CheckRequest request;
    request.listing = "-";
    request.algorithm = &test::entryFor("sha256");
    request.reportUnlisted = true;
    request.sink = &sink;
    EXPECT_EQ(runCheck(*fewNames, request).end, CheckEnd::directoryNotRead);
}

// A name in the listing is opened in the listing's directory by the scan's
// rules: another user's link there is not followed, even when it is put in
// place while the check is busy with an earlier file.
TEST_F(ListingCheck, AnotherUsersLinkIsNeverFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
    const std::string secret = "only root may read this";
    ASSERT_TRUE(makeSecretOutside(secret));
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);

    fs::create_symlink(outside / "secret", dir / "link");
    ASSERT_EQ(lchown((dir / "link").c_str(), nobody, nobody), 0);
    const std::string big(3 << 20, 'b');
    writeFile(dir / "big", big);
    writeFile(dir / "doc", "a document");
    // The guess of the secret's digest, for both.
    writeListing({{"link", sha256(secret)}, {"big", sha256(big)}, {"doc", sha256(secret)}});

    // "doc" becomes such a link once "big" is open (and is not opened before,
    // whichever worker takes it).
    static std::string doc;
    static std::string target;
    static std::atomic<bool> swapped;
    doc = (dir / "doc").string();
    target = (outside / "secret").string();
    test::readOneCallAtATime();
    platform::calls.openInput = [](platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
        const std::string name(entry.name);
        for (int i = 0; name == "doc" && !swapped && i < 5000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const platform::InputFile input = platform::nativeCalls.openInput(directory, entry, path);
        if (name == "big") {
            fs::remove(doc);
            fs::create_symlink(target, doc);
            EXPECT_EQ(lchown(doc.c_str(), 65534, 65534), 0);
            swapped = true;
        }
        return input;
    };
    for (const unsigned workers : {1u, 2u}) {
        swapped = false;
        fs::remove(dir / "doc");
        writeFile(dir / "doc", "a document");
        const std::vector<Seen> expected = {{"link", RecordState::unreadable},
                                            {"big", RecordState::ok},
                                            {"doc", RecordState::unreadable}};
        EXPECT_EQ(check(workers).results, expected) << workers << " workers";
    }
}

TEST_F(ListingCheck, FileUnderManyNamesIsOkUnderEachAtEveryWorkerCount) {
    // Hard links read by several workers at once: our holds never refuse
    // each other, so no name comes out unreadable.
    const std::string content(300000, 'h');
    writeFile(dir / "target", content);
    std::vector<std::pair<std::string, std::string>> records = {{"target", sha256(content)}};
    std::vector<Seen> expected = {{"target", RecordState::ok}};
    for (int i = 0; i < 60; ++i) {
        const std::string name = "l" + std::to_string(i);
        fs::create_hard_link(dir / "target", dir / name);
        records.emplace_back(name, sha256(content));
        expected.push_back({name, RecordState::ok});
    }
    writeListing(records);
    for (const unsigned workers : {1u, 2u, 8u, 16u}) {
        EXPECT_EQ(check(workers).results, expected) << workers << " workers";
    }
}

// Every form a listing's name can take leads only through links of the user
// or root, a directory's as much as the file's: a name with directories, `..`
// or an absolute one must not reach past another user's link either.
TEST_F(ListingCheck, EveryFormOfNameFollowsOnlyTrustedLinks) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
    const passwd* account = getpwnam("nobody");
    if (account == nullptr) GTEST_SKIP() << "no user nobody";
    const uid_t nobody = account->pw_uid;
    const std::string secret = "only root may read this";
    ASSERT_TRUE(makeSecretOutside(secret));
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "d");
    writeFile(dir / "plain", "named only with its directory");

    const std::vector<fs::path> links = {dir / "lnk", dir / "sub" / "lnk", dir / "d" / "up",
                                         outside / "lnk"};
    fs::create_symlink(outside / "secret", links[0]);
    fs::create_symlink(outside / "secret", links[1]);
    fs::create_symlink(outside, links[2]);
    fs::create_symlink(outside / "secret", links[3]);
    // Root's own link, on to the one in the listing's directory.
    fs::create_symlink("../lnk", dir / "sub" / "root-to-lnk");

    // Names with directories are taken from the working directory.
    returnTo = fs::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::vector<std::string> names = {"lnk",
                                            "./lnk",
                                            "sub/lnk",
                                            "d/up/secret",
                                            "../" + outside.filename().string() + "/lnk",
                                            (dir / "lnk").string(),
                                            "sub/root-to-lnk"};
    std::vector<std::pair<std::string, std::string>> records;
    for (const std::string& name : names) records.emplace_back(name, sha256(secret));
    // Still a file of the listing's directory, so not reported as without a record.
    records.emplace_back("./plain", sha256("named only with its directory"));
    writeListing(records);

    for (const uid_t owner : {nobody, uid_t{0}}) {
        for (const fs::path& link : links) {
            ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link;
        }
        const RecordState expected = owner == 0 ? RecordState::ok : RecordState::unreadable;
        std::vector<Seen> seen;
        for (const std::string& name : names) seen.push_back({name, expected});
        seen.push_back({"./plain", RecordState::ok});
        EXPECT_EQ(check(2, true).results, seen) << "links of " << owner;
        // The same when the listing's directory cannot be held and its bare
        // names are found by path.
        platform::calls.openDirectory = [](const char*) { return platform::invalidDirectory; };
        EXPECT_EQ(check(2).results, seen) << "links of " << owner << ", directory not held";
        platform::calls = platform::nativeCalls;
    }
}

// What a check says beside its results, and the files it refuses: one made
// with an algorithm we lack is never checked, so never reported as FAILED.
TEST_F(ListingCheck, PublishedFilesSayHowTheAlgorithmWasToldOrAreRefused) {
    writeFile(dir / "a", "abc");
    writeFile(dir / "b", "def");
    const std::string good = sha256("abc") + "  a\n" + sha256("def") + "  b\n";
    // 64 hex digits of another algorithm (BLAKE2b-256, say).
    const std::string other = std::string(64, '1') + "  a\n" + std::string(64, '2') + "  b\n";
    const std::string guess = "algorithm SHA-256 guessed from the digest length (64 hex digits)";
    const auto ok = RecordState::ok;
    const auto failed = RecordState::failed;
    struct Case {
        const char* name;
        std::string content;
        std::vector<RecordState> states;
        std::vector<std::string> notes;
        const char* refusal = nullptr;
    };
    const std::vector<Case> cases = {
        {"SHA256SUMS",
         "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + good +
             "-----BEGIN PGP SIGNATURE-----\n\niQEz\n-----END PGP SIGNATURE-----\n",
         {ok, ok},
         {"PGP signature not verified"}},
        {"SUMS", good, {ok, ok}, {guess}},
        {"SUMS",
         other,
         {failed, failed},
         {guess,
          "every file FAILED under the guessed SHA-256: the file was probably made with "
          "another algorithm"}},
        {"release.sm3", other, {}, {}, "unsupported algorithm SM3"},
        {"SUMS",
         "BLAKE2b-1024 (a) = " + std::string(256, '1') + "\n",
         {},
         {},
         "unsupported algorithm BLAKE2b at lengths other than 8 to 512 bits in steps of 8"},
    };
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.content);
        const std::string listing = (dir / c.name).string();
        CollectingCheck sink;
        CheckRequest request;
        request.listing = listing.c_str();
        request.sink = &sink;
        const CheckResult result = runCheck(state, request);
        std::vector<RecordState> states;
        for (const Seen& seen : sink.results) states.push_back(seen.state);
        EXPECT_EQ(states, c.states) << c.name;
        EXPECT_EQ(sink.errorLines, std::vector<std::uint64_t>{}) << c.name;
        EXPECT_EQ(result.end,
                  c.refusal != nullptr ? CheckEnd::algorithmUnsupported : CheckEnd::checked)
            << c.name;
        if (c.refusal != nullptr) {
            EXPECT_STREQ(result.problem, c.refusal) << c.name;
        }
        const CheckNotes notes = checkNotes(result);
        EXPECT_EQ(std::vector<std::string>(notes.text, notes.text + notes.count), c.notes)
            << c.name;
    }
}

// Checksum files made on other machines name their files as those
// machines do: each is found here the way a user would find it, the way
// said once beside the results; what is no checksum file is never checked.
TEST_F(ListingCheck, FilesNamedElsewhereAreFoundHereAndTheWayIsSaid) {
    fs::create_directory(dir / "folder");
    writeFile(dir / "folder" / "file.txt", "abc");
    writeFile(dir / "f.iso", "def");
    const std::string abc = sha256("abc");
    const std::string def = sha256("def");
    const auto ok = RecordState::ok;
    const auto missing = RecordState::missing;
    struct Case {
        const char* name;
        std::string content;
        std::vector<Seen> results;
        std::vector<std::string> notes;
        CheckEnd end = CheckEnd::checked;
        const char* problem = "";
    };
    const std::vector<Case> cases = {
        {"windows.sha256",
         abc + " *folder\\file.txt\r\n" + def + "  C:\\Users\\me\\Downloads\\f.iso\r\n" + def +
             "  C:\\Users\\me\\Downloads\\g.iso\r\n" + abc + "  D:\\folder\\file.txt\r\n",
         {{"folder/file.txt", ok},
          {"f.iso", ok},
          {"C:\\Users\\me\\Downloads\\g.iso", missing},
          {"D:\\folder\\file.txt", missing}},
         {"1 name written with \\ between folders, as on Windows, found with /",
          "\\C:\\\\Users\\\\me\\\\Downloads\\\\f.iso is not on this machine: the file of that name "
          "beside the listing was checked"}},
        {"f.iso.sha256",
         def + "\n",
         {{"f.iso", ok}},
         {"the digest names no file: checked f.iso, the file this one is named after"}},
        {"SHA256SUMS.gpg",
         std::string("\x89\x02\x33\x04\x00\x01\x08\x00\x1d", 9) + abc,
         {},
         {},
         CheckEnd::notChecksumFile,
         "not a checksum file: an OpenPGP signature; check SHA256SUMS itself"},
    };
    // From elsewhere: the names lead nowhere from the working directory.
    returnTo = fs::current_path();
    ASSERT_EQ(chdir("/"), 0);
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.content);
        const std::string listing = (dir / c.name).string();
        CollectingCheck sink;
        CheckRequest request;
        request.listing = listing.c_str();
        request.sink = &sink;
        const CheckResult result = runCheck(state, request);
        EXPECT_EQ(sink.results, c.results) << c.name;
        EXPECT_EQ(sink.errorLines, std::vector<std::uint64_t>{}) << c.name;
        EXPECT_EQ(result.end, c.end) << c.name;
        EXPECT_STREQ(result.problem, c.problem) << c.name;
        const CheckNotes notes = checkNotes(result);
        EXPECT_EQ(std::vector<std::string>(notes.text, notes.text + notes.count), c.notes)
            << c.name;
    }
}

TEST(ListingNames, TellAnAlgorithmWeHaveOrOneWeLack) {
    const struct {
        const char* path;
        const char* suffix;   // of the algorithm we have
        const char* lacking;  // the one we lack
    } cases[] = {
        {"dir/kelvask.sha256", "sha256", nullptr},
        {"b2/SHA256SUMS", "sha256", nullptr},
        {"sha256sum.txt", "sha256", nullptr},
        {"SHA512SUMS.asc", "sha512", nullptr},
        {"MD5SUM", "md5", nullptr},
        {"Fedora-Workstation-40-1.14-x86_64-CHECKSUM", nullptr, nullptr},
        {"checksums.txt", nullptr, nullptr},
        {"B2SUMS", "blake2b", nullptr},
        {"image.iso.b2", "blake2b", nullptr},
        {"b2sums.txt", "blake2b", nullptr},
        {"image.blake2b-256", "blake2b-256", nullptr},
        {"image.blake2b-160", "blake2b-160", nullptr},
        {"image.blake2b-1024", nullptr,
         "BLAKE2b at lengths other than 8 to 512 bits in steps of 8"},
        {"image.blake3-520", nullptr,
         "BLAKE3 at lengths other than 8 to 512 bits in steps of 8 (a digest is held as at most 64 "
         "bytes)"},
        {"B3SUMS", "blake3", nullptr},
        {"image.b3", "blake3", nullptr},
        {"SHA3-256SUMS", "sha3-256", nullptr},
        {"image.sha3-256", "sha3-256", nullptr},
        {"SHA224SUMS", "sha224", nullptr},
        {"SHA512-256SUMS", "sha512-256", nullptr},
        {"image.shake128", nullptr, "SHAKE128"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(algorithmNamedBy(c.path),
                  c.suffix != nullptr ? &test::entryFor(c.suffix) : nullptr)
            << c.path;
        EXPECT_STREQ(lackingAlgorithmNamedBy(c.path), c.lacking) << c.path;
    }
}

}  // namespace
}  // namespace kelvask
