// Endings of the process, asked from outside or its own, against the real
// Linux layer: the kernel ends a write of many pages short once a fatal signal is
// pending (ending the process sends one to every thread), so neither may act
// until the listing write in progress is done. And job-control stops, which
// wait for the read lease in hand.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kelvask {
namespace {

// Large enough that a write takes a millisecond or more, so that most
// signals land in the middle of one.
constexpr std::size_t writeSize = std::size_t{4} << 20;
constexpr int ownEndStatus = 7;

// The child: guards its listing writes, then writes the whole buffer again
// and again from a thread of its own until a signal ends it, or until it ends
// itself after `ownEnd`. Each write starts on an empty file, so the file
// holds one write, whole or cut.
[[noreturn]] void writeUntilEnded(const char* path, int ready, std::chrono::microseconds ownEnd) {
    platform::calls.endOnRequestBetweenWrites();
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::_Exit(3);
    std::thread([fd] {
        const std::vector<char> bytes(writeSize, 'x');
        for (;;) {
            if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 ||
                !platform::calls.writeAll(platform::FileHandle{fd}, bytes.data(), bytes.size())) {
                std::_Exit(4);
            }
        }
    }).detach();
    const char go = 1;
    if (write(ready, &go, 1) != 1) std::_Exit(5);
    if (ownEnd.count() == 0) {
        for (;;) pause();
    }
    std::this_thread::sleep_for(ownEnd);
    platform::calls.endProcess(ownEndStatus);
    std::_Exit(6);
}

TEST(ProcessEnding, WaitsForTheListingWriteInProgress) {
    const std::string path = testing::TempDir() + "kelvask-process-ending";
    std::mt19937 chance(11);
    std::uniform_int_distribution<int> delayMicroseconds(1, 4000);
    constexpr int endProcess = 0;
    for (const int ending : {SIGTERM, SIGINT, SIGHUP, endProcess}) {
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE(testing::Message()
                         << (ending == endProcess ? "endProcess" : strsignal(ending)) << ", trial "
                         << trial);
            const std::chrono::microseconds delay{delayMicroseconds(chance)};
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (ending != endProcess) signal(ending, SIG_DFL);
                close(ready[0]);
                writeUntilEnded(path.c_str(), ready[1],
                                ending == endProcess ? delay : std::chrono::microseconds{0});
            }
            close(ready[1]);
            char go = 0;
            ASSERT_EQ(read(ready[0], &go, 1), 1);
            close(ready[0]);
            if (ending != endProcess) {
                std::this_thread::sleep_for(delay);
                ASSERT_EQ(kill(child, ending), 0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (ending == endProcess) {
                ASSERT_TRUE(WIFEXITED(status)) << "killed by " << WTERMSIG(status);
                EXPECT_EQ(WEXITSTATUS(status), ownEndStatus);
            } else {
                ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
                EXPECT_EQ(WTERMSIG(status), ending);
            }
            struct stat info {};
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_EQ(static_cast<std::size_t>(info.st_size) % writeSize, 0u)
                << info.st_size << " bytes: a write was cut";
        }
    }
    unlink(path.c_str());
}

// What an ending finds between writes: a write that failed midway (here at
// the file-size limit) is already cut back to where it began, with the
// position there, so the listing never ends in part of one.
TEST(ProcessEnding, AFailedWriteLeavesNothingOfItself) {
    const std::string path = testing::TempDir() + "kelvask-failed-write";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{6000, 6000};
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::vector<char> bytes(4000, 'x');
        const platform::FileHandle file{fd};
        const bool cutBack = fd >= 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                             platform::calls.writeAll(file, bytes.data(), bytes.size()) &&
                             !platform::calls.writeAll(file, bytes.data(), bytes.size()) &&
                             errno == EFBIG && lseek(fd, 0, SEEK_CUR) == 4000 &&
                             platform::calls.writeAll(file, "tail", 4);
        std::_Exit(cutBack ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 4004);
    unlink(path.c_str());
}

// An input's open takes a read lease and gives it back; a stop that came in
// between would keep a writer of that file waiting up to the kernel's
// lease-break-time. Stopped at any moment of opens made one after another,
// the process holds none: a writer's open that would wait on one (here told
// at once, by O_NONBLOCK) goes through. The parent sees the process stopped
// by the signal itself.
TEST(ProcessStop, WaitsUntilNoReadLeaseIsInHand) {
    const std::string path = testing::TempDir() + "kelvask-process-stop";
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "abc", 3), 3);
        close(fd);
    }
    // Opens made so far, counted by the child where the parent sees them.
    void* const shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* const opens = new (shared) std::atomic<long>(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A group of its own, the test in another: the kernel discards a
        // stop sent to an orphaned group, as the test's own may be.
        setpgid(0, 0);
        if (!platform::calls.stopOnRequestBetweenLeases()) std::_Exit(3);
        const platform::DirectoryEntry entry{platform::EntryKind::unknown, ""};
        for (;;) {
            const platform::InputFile input =
                platform::calls.openInput(platform::invalidDirectory, entry, path.c_str());
            if (input.file == platform::invalidFile) std::_Exit(4);
            platform::calls.closeFile(input.file);
            ++*opens;
        }
    }
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaped{child};
    const int stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // At a moment of the child's own, once it has opened the file again.
        const long before = opens->load();
        while (opens->load() == before) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended with status " << status;
            sched_yield();
        }
        const int stop = stops[round % std::size(stops)];
        ASSERT_EQ(kill(child, stop), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
        EXPECT_EQ(WSTOPSIG(status), stop);
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const int error = errno;
        EXPECT_GE(writer, 0) << std::strerror(error) << ": a read lease kept while stopped";
        if (writer >= 0) close(writer);
        ASSERT_EQ(kill(child, SIGCONT), 0);
        ASSERT_EQ(waitpid(child, &status, WCONTINUED), child);
        ASSERT_TRUE(WIFCONTINUED(status)) << "status " << status;
    }
    munmap(shared, sizeof(std::atomic<long>));
    unlink(path.c_str());
}

}  // namespace
}  // namespace kelvask
