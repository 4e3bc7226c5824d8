// The scanrun driver as a whole process: listings for every algorithm
// against independent digests, a real write failure, and kills at random
// moments.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digest_oracles.h"
#include "digest_test_support.h"
#include "file_contents.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using test::readFile;

struct ProcessResult {
    int exitCode;
    std::vector<std::string> lines;
};

// Runs scanrun with its output in a pipe; fileSizeLimit > 0 caps what the
// child may write to any file, which makes the listing's writes fail.
ProcessResult runScanrun(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (fileSizeLimit > 0) {
            // SIGXFSZ left as it comes: its default ends the process.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(KELVASK_SCANRUN)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ProcessResult run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
    return run;
}

class ScanrunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvask-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ScanrunTest, ListingsOfAllEightAlgorithmsMatchIndependentDigests) {
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t seed = 1;
    for (std::size_t size : {0u, 1u, 55u, 56u, 64u, 111u, 112u, 128u, 1000u, 100000u}) {
        const auto bytes = test::randomBytes(size, seed++);
        files.emplace_back("file" + std::to_string(size), std::string(bytes.begin(), bytes.end()));
        std::ofstream(dir / files.back().first, std::ios::binary) << files.back().second;
    }
    for (int index = 0; index < 8; ++index) {
        const ProcessResult run = runScanrun({dir.string(), std::to_string(index), "--full-path"});
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.front(), "********** Computing...");

        // Each listing goes once read, so the next scan does not list it.
        const std::string listing = readFile(dir / algorithmTable[index].listingFileName);
        fs::remove(dir / algorithmTable[index].listingFileName);
        std::istringstream stream(listing);
        std::vector<std::string> lines;
        for (std::string line; std::getline(stream, line);) {
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(line.back(), '\r');
            lines.push_back(line.substr(0, line.size() - 1));
        }
        ASSERT_EQ(lines.size(), 4 + 2 * files.size()) << algorithmTable[index].displayName;
        for (std::size_t i = 4; i < lines.size(); i += 2) {
            const std::string name = fs::path(lines[i]).filename().string();
            EXPECT_EQ(lines[i], (dir / name).string());
            const auto file = std::find_if(files.begin(), files.end(),
                                           [&](const auto& f) { return f.first == name; });
            ASSERT_NE(file, files.end()) << name;
            EXPECT_EQ(lines[i + 1], test::oracleDigest(algorithmTable[index], file->second))
                << algorithmTable[index].displayName << " " << name;
        }
    }
}

TEST_F(ScanrunTest, FileSizeLimitIsAWriteFailureNotACutRecord) {
    std::ofstream(dir / "a", std::ios::binary) << "abc";
    std::ofstream(dir / "b", std::ios::binary) << "def";
    // Room for the header and not much more: the write past the limit fails,
    // where its signal would kill the scan in the middle of a record.
    const ProcessResult run = runScanrun({dir.string(), "7"}, 100);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "ERROR : Can't write output file, aborted");
    const std::string listing = readFile(dir / "kelvask.sha512");
    EXPECT_EQ(listing.size(), 77u) << "only the header, no partial record";
}

// Every listing a killed scan leaves is a header followed by whole, correct
// records, or nothing at all if the kill came before the header.
TEST_F(ScanrunTest, ScanKilledAtAnyMomentLeavesOnlyWholeRecords) {
    // Many small files, and two that are read in windows.
    std::map<std::string, std::string> files;
    std::uint64_t seed = 100;
    std::mt19937 random(20260101);
    for (int i = 0; i < 300; ++i) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 20000)(random);
        const auto bytes = test::randomBytes(size, seed++);
        files["file" + std::to_string(i)] = std::string(bytes.begin(), bytes.end());
    }
    for (const std::size_t size : {3u << 20, (5u << 20) + 17}) {
        const auto bytes = test::randomBytes(size, seed++);
        files["large" + std::to_string(size)] = std::string(bytes.begin(), bytes.end());
    }
    for (const auto& [name, content] : files) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    const std::string suffixes[] = {"crc32", "md5", "sha256", "sha512"};
    std::map<std::string, std::map<std::string, std::string>> digests;
    for (const std::string& suffix : suffixes) {
        const AlgorithmEntry& entry = test::entryFor(suffix);
        for (const auto& [name, content] : files) {
            digests[suffix][name] =
                test::oracleDigest(static_cast<int>(&entry - algorithmTable.data()), content);
        }
    }

    // How long a whole scan takes here, to spread the kills over it.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runScanrun(
                  {dir.string(), std::to_string(&test::entryFor("sha256") - algorithmTable.data())})
                  .exitCode,
              0);
    const auto whole = std::chrono::steady_clock::now() - started;
    fs::remove(dir / "kelvask.sha256");

    const std::regex header(
        "//\r\n// This file was created by kelvask v1\\.50\r\n"
        "// \\(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\)\r\n//\r\n");
    int cutShort = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        const std::string& suffix = suffixes[round % 4];
        const AlgorithmEntry& entry = test::entryFor(suffix);
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                           std::uniform_real_distribution<double>(0.0, 1.0)(random);
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const std::string index = std::to_string(&entry - algorithmTable.data());
            execl(KELVASK_SCANRUN, KELVASK_SCANRUN, dir.c_str(), index.c_str(),
                  round % 3 == 0 ? "--full-path" : nullptr, nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        const std::string listing = readFile(dir / entry.listingFileName);
        fs::remove(dir / entry.listingFileName);
        if (listing.empty()) continue;  // killed before the header
        std::smatch match;
        ASSERT_TRUE(
            std::regex_search(listing, match, header, std::regex_constants::match_continuous))
            << "round " << round << ": " << listing.substr(0, 80);
        std::size_t at = match.length();
        std::size_t records = 0;
        while (at < listing.size()) {
            const std::size_t nameEnd = listing.find("\r\n", at);
            ASSERT_NE(nameEnd, std::string::npos) << "round " << round << ": half a record";
            const std::size_t digestEnd = listing.find("\r\n", nameEnd + 2);
            ASSERT_NE(digestEnd, std::string::npos) << "round " << round << ": half a record";
            const std::string name = fs::path(listing.substr(at, nameEnd - at)).filename().string();
            ASSERT_EQ(digests[suffix].count(name), 1u) << "round " << round << ": " << name;
            EXPECT_EQ(listing.substr(nameEnd + 2, digestEnd - nameEnd - 2), digests[suffix][name])
                << "round " << round << ": " << name;
            at = digestEnd + 2;
            ++records;
        }
        if (records < files.size()) ++cutShort;
    }
    // Most kills land inside the scan, not before or after it.
    EXPECT_GT(cutShort, rounds / 4);
}

TEST_F(ScanrunTest, UsageErrors) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {dir.string()},
                                                 {dir.string(), "8"},
                                                 {dir.string(), "-1"},
                                                 {dir.string(), "x"},
                                                 {dir.string(), "0", "--other"},
                                                 {std::string(259, 'd'), "0"}}) {
        EXPECT_EQ(runScanrun(args).exitCode, 2);
    }
}

}  // namespace
}  // namespace kelvask
