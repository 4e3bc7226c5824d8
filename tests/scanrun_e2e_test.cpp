// The scanrun driver as a whole process: listings for every algorithm
// against independent digests, a real write failure, kills at random
// moments, and job-control stops.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/scan/scan_worker.h"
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

// scanrun in a process group of its own, the test in another: the kernel
// discards a job-control stop sent to an orphaned group, as the test's own
// may be. `ignored` signals are left ignored, as a parent may leave them.
// Killed when it goes, unless it has been waited for.
struct RunningScanrun {
    RunningScanrun(const std::vector<std::string>& args, int output,
                   std::initializer_list<int> ignored = {}) {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            for (const int number : ignored) signal(number, SIG_IGN);
            dup2(output, 1);
            std::vector<char*> argv{const_cast<char*>(KELVASK_SCANRUN)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~RunningScanrun() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    int ended() {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        pid = 0;
        return status;
    }
    pid_t pid;
};

// What a scan may have done beyond the progress lines read so far, in bytes
// of lines: what its pipe holds (one page, once set so), scanrun's own 64 KiB
// buffer, and the lines the scan holds back until their records are written.
// With more lines left unread than this, its listing is still incomplete.
constexpr std::size_t aheadOfReader(int pipeCapacity) {
    return static_cast<std::size_t>(pipeCapacity) + (std::size_t{64} << 10) +
           scan_detail::linesSize;
}

// Every listing a killed scan leaves is a header followed by whole, correct
// records, or nothing at all if the kill came before the header.
TEST_F(ScanrunTest, ScanKilledAtAnyMomentLeavesOnlyWholeRecords) {
    // Many small files, and two that are read in windows. Their names are
    // long, so that their progress lines far outgrow what the scan may do
    // ahead of a reader.
    std::map<std::string, std::string> files;
    std::uint64_t seed = 100;
    std::mt19937 random(20260101);
    for (int i = 0; i < 1200; ++i) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 4000)(random);
        const auto bytes = test::randomBytes(size, seed++);
        files["file" + std::to_string(i) + std::string(190, 'n')] =
            std::string(bytes.begin(), bytes.end());
    }
    for (const std::size_t size : {3u << 20, (5u << 20) + 17}) {
        const auto bytes = test::randomBytes(size, seed++);
        files["large" + std::to_string(size)] = std::string(bytes.begin(), bytes.end());
    }
    std::size_t lineBytes = 0;
    for (const auto& [name, content] : files) {
        std::ofstream(dir / name, std::ios::binary) << content;
        lineBytes += std::strlen("adding...") + name.size() + 1;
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

    const std::regex header(
        "//\r\n// This file was created by kelvask v1\\.50\r\n"
        "// \\(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\)\r\n//\r\n");
    for (int round = 0; round < 40; ++round) {
        const std::string& suffix = suffixes[round % 4];
        const AlgorithmEntry& entry = test::entryFor(suffix);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const int capacity = fcntl(out[0], F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        ASSERT_GT(lineBytes, aheadOfReader(capacity));
        // Killed once this much of its lines has been read, from none at all
        // to as much as leaves its last records surely unwritten.
        const std::size_t readFirst = std::uniform_int_distribution<std::size_t>(
            0, lineBytes - aheadOfReader(capacity) - 1)(random);
        std::vector<std::string> args{dir.string(), std::to_string(&entry - algorithmTable.data())};
        if (round % 3 == 0) args.emplace_back("--full-path");
        RunningScanrun scan(args, out[1]);
        close(out[1]);
        char chunk[1 << 16];
        for (std::size_t done = 0; done < readFirst;) {
            const ssize_t got = read(out[0], chunk, std::min(sizeof chunk, readFirst - done));
            ASSERT_GT(got, 0) << "round " << round << ": the scan ended early";
            done += static_cast<std::size_t>(got);
        }
        kill(scan.pid, SIGKILL);
        scan.ended();
        close(out[0]);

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
        EXPECT_LT(records, files.size()) << "round " << round << ": killed after the scan";
    }
}

// What /proc tells of a running process.
namespace proc {

std::string entry(pid_t pid, const std::string& name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The state letter of each of its threads (T: stopped).
std::set<char> threadStates(pid_t pid) {
    std::set<char> states;
    for (const auto& task : fs::directory_iterator(entry(pid, "task"))) {
        const std::string stat = readFile(task.path() / "stat");
        const std::size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size()) states.insert(stat[end + 2]);
    }
    return states;
}

// How many reads it has made, counted as each is made: a scan reads every
// small file in one.
std::uint64_t reads(pid_t pid) {
    std::istringstream io(readFile(entry(pid, "io")));
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("syscr:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

// The names of the files of `dir` it has open.
std::vector<std::string> filesOpenIn(pid_t pid, const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(entry(pid, "fd"))) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.parent_path() == dir) names.push_back(target.filename().string());
    }
    return names;
}

bool ignores(pid_t pid, int signal) {
    std::istringstream status(readFile(entry(pid, "status")));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

}  // namespace proc

// Opens `path` for writing as another program would, and closes it; false
// if the open still waited after `bound` (a lease not given back makes it
// wait up to the kernel's lease-break-time).
bool opensForWritingWithin(const fs::path& path, std::chrono::seconds bound) {
    // No SA_RESTART: the alarm ends a waiting open with EINTR.
    struct sigaction wake {};
    struct sigaction previous {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    sigaction(SIGALRM, &wake, &previous);
    alarm(static_cast<unsigned>(bound.count()));
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const int error = errno;
    alarm(0);
    sigaction(SIGALRM, &previous, nullptr);
    if (fd >= 0) close(fd);
    EXPECT_TRUE(fd >= 0 || error == EINTR) << path << ": " << std::strerror(error);
    return fd >= 0 || error != EINTR;
}

// A scan stopped by SIGTSTP, SIGTTIN or SIGTTOU at any moment holds no read
// lease while it is stopped: another program opens any of its inputs for
// writing at once, where a lease kept would have it wait up to the kernel's
// lease-break-time (45 s). The parent sees it stopped by that signal, and
// continued it ends with a whole, right listing. A stop the parent left
// ignored stays ignored.
TEST_F(ScanrunTest, StoppedScanKeepsNoWriterWaiting) {
    // Many small files, for as many leases as can be; their progress lines
    // outgrow the pipe and scanrun's own 64 KiB buffer, so the scan cannot
    // end while the test reads none of them.
    std::map<std::string, std::string> files;
    std::vector<std::string> names;
    std::size_t lines = 0;
    for (int i = 0; i < 5000; ++i) {
        // Built up in place: GCC 12 warns falsely of overlap on "f" + string.
        std::string name(1, 'f');
        name.append(std::to_string(10000 + i)).append(60, 'x');
        names.push_back(name);
        files[names.back()] = std::to_string(i);
        lines += std::strlen("adding...") + names.back().size() + 1;
        std::ofstream(dir / names.back(), std::ios::binary) << files[names.back()];
    }
    const fs::path canonical = fs::canonical(dir);
    const int sha256 = static_cast<int>(&test::entryFor("sha256") - algorithmTable.data());
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int capacity = fcntl(out[0], F_SETPIPE_SZ, 256 << 10);
    ASSERT_GT(capacity, 0);
    ASSERT_GT(lines, static_cast<std::size_t>(capacity) + (64 << 10));
    const auto inPipe = [&] {
        int bytes = 0;
        ioctl(out[0], FIONREAD, &bytes);
        return bytes;
    };

    RunningScanrun scan({dir.string(), std::to_string(sha256)}, out[1]);
    const pid_t child = scan.pid;
    close(out[1]);
    pollfd begun{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&begun, 1, -1), 1);  // its first lines: under way

    const int stops[] = {SIGTSTP, SIGTTIN, SIGTSTP, SIGTTOU};
    std::mt19937 random(7);
    int rounds = 0;
    // Until the pipe might be full, when the scan would wait on it rather
    // than read files: so each stop lands while files are being read.
    while (rounds < 300 && inPipe() + (64 << 10) < capacity) {
        const int stop = stops[rounds++ % std::size(stops)];
        ASSERT_EQ(kill(child, stop), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "round " << rounds << ": status " << status;
        EXPECT_EQ(WSTOPSIG(status), stop);
        EXPECT_EQ(proc::threadStates(child), std::set<char>{'T'});
        std::vector<std::string> inputs = proc::filesOpenIn(child, canonical);
        inputs.push_back(names[random() % names.size()]);
        for (const std::string& name : inputs) {
            if (files.count(name) == 0) continue;
            ASSERT_TRUE(opensForWritingWithin(dir / name, std::chrono::seconds(10)))
                << "round " << rounds << ": " << name << " waited on a lease kept while stopped";
        }
        ASSERT_EQ(kill(child, SIGCONT), 0);
        ASSERT_EQ(waitpid(child, &status, WCONTINUED), child);
        ASSERT_TRUE(WIFCONTINUED(status)) << "round " << rounds << ": status " << status;
        // The next stop once it has read a few files more.
        const std::uint64_t read = proc::reads(child);
        const std::uint64_t more = std::uniform_int_distribution<std::uint64_t>(1, 12)(random);
        while (proc::reads(child) - read < more && inPipe() + (64 << 10) < capacity) {
            sched_yield();
        }
    }
    std::string output;
    char chunk[1 << 16];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
    close(out[0]);
    const int status = scan.ended();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::istringstream shown(output);
    std::set<std::string> added;
    for (std::string line; std::getline(shown, line);) {
        if (line.rfind("adding...", 0) == 0) added.insert(line.substr(9));
    }
    EXPECT_EQ(added.size(), files.size());
    const std::string listing = readFile(dir / "kelvask.sha256");
    std::map<std::string, std::string> recorded;
    std::istringstream records(listing);
    std::string line;
    for (int header = 0; header < 4; ++header) std::getline(records, line);
    for (std::string name, digest; std::getline(records, name) && std::getline(records, digest);) {
        recorded[name.substr(0, name.size() - 1)] = digest.substr(0, digest.size() - 1);
    }
    ASSERT_EQ(recorded.size(), files.size());
    for (const auto& [name, content] : files) {
        EXPECT_EQ(recorded[name], test::oracleDigest(sha256, content)) << name;
    }

    // Left ignored by the parent: the scan never stops.
    fs::remove(dir / "kelvask.sha256");
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    RunningScanrun ignoring({dir.string(), std::to_string(sha256)}, out[1],
                            {SIGTSTP, SIGTTIN, SIGTTOU});
    close(out[1]);
    pollfd started{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&started, 1, -1), 1);
    for (const int stop : stops) {
        ASSERT_TRUE(proc::ignores(ignoring.pid, stop)) << strsignal(stop);
        kill(ignoring.pid, stop);
    }
    while (read(out[0], chunk, sizeof chunk) > 0) {
    }
    close(out[0]);
    const int ignoredStatus = ignoring.ended();
    EXPECT_TRUE(WIFEXITED(ignoredStatus) && WEXITSTATUS(ignoredStatus) == 0) << ignoredStatus;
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
