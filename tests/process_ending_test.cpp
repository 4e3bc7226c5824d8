// Endings of the process, asked from outside or its own, against the real
// Linux layer: the kernel ends a write of many pages short once a fatal signal is
// pending (ending the process sends one to every thread), so neither may act
// until the listing write in progress is done.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

}  // namespace
}  // namespace kelvask
