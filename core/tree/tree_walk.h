#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Going down a directory tree from a directory held open: each directory's
// sub-directories are opened inside it, never through a link and never by a
// path again, so a tree renamed or rearranged meanwhile cannot lead the walk
// out of it.
namespace kelvask {

class TreeWalk;

// What one step of a walk taken step by step came to.
enum class TreeStep : std::uint8_t {
    entered,     // the next directory is the current one
    notEntered,  // one was not, which the visitor has been told
    done,        // the whole tree
};

// Why a sub-directory was not entered.
enum class NotEntered : std::uint8_t {
    notOpened,    // see the system's cause
    pathTooLong,  // its path would not fit the walk's
    tooDeep,      // below the deepest chain of held directories a walk keeps
    noRoom,       // its parent has more sub-directories than the owner's room holds
};

// Why a directory was not entered, in the words every front end shows
// ("Permission denied", "more than 256 levels deep"), into text (capacity
// bytes with the NUL).
void describeNotEntered(NotEntered why, platform::SystemError cause, char* text,
                        std::size_t capacity);

class TreeVisitor {
  public:
    // Each directory, held open until its sub-directories are done, parents
    // before children; it names the sub-directories to enter, in the order
    // they are to come, with walk.enter. `path` is the root's path as given,
    // then a separator and a name per level ("" is the root directory).
    virtual void directory(TreeWalk& walk, platform::DirectoryHandle held, const char* path) = 0;
    // A sub-directory named to enter that was not; `path` is its own.
    virtual void notEntered(const char* path, NotEntered why, platform::SystemError cause) = 0;
    // A directory the walk opened, once it and its sub-directories are done
    // (or the walk stopped): the visitor closes it, now or once nothing it
    // handed on needs it any more.
    virtual void doneWith(platform::DirectoryHandle held) { platform::calls.closeDirectory(held); }

  protected:
    ~TreeVisitor() = default;
};

// Depth first, each directory's sub-directories in the order its visit
// named them, one at a time: a directory is done, children and all, before
// its next sibling is opened. The names waiting at each level live in the
// owner's room; nothing else is kept but the chain of held directories.
class TreeWalk {
  public:
    // The owner's storage for the names still to enter.
    struct Room {
        char* bytes;
        std::size_t capacity;
    };

    // Deep enough for any path of 4096 bytes of two-byte names, less than
    // a process's descriptors can hold open at once.
    static constexpr std::size_t maxDepth = 256;
    static constexpr std::size_t pathCapacity = 4096;

    explicit TreeWalk(const Room& room) : room_(room) {}
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Visits root, held by the caller (who closes it), and everything below.
    void walk(platform::DirectoryHandle root, const char* rootPath, TreeVisitor& visitor);

    // The same step by step, for a caller that takes directories as it needs
    // them: start makes root the current directory, advance goes to the
    // next one, and stop, for a walk given up, hands every directory still
    // held to the visitor.
    void start(platform::DirectoryHandle root, const char* rootPath, TreeVisitor& visitor);
    TreeStep advance();
    void stop();
    platform::DirectoryHandle current() const { return levels_[depth_ - 1].held; }
    const char* currentPath() const { return path_; }
    std::size_t rootPathLength() const { return levels_[0].pathLength; }

    // For the current directory only: a sub-directory of it, to enter once
    // it is done. One that does not fit is said to the visitor at once;
    // false then.
    bool enter(const char* name);

  private:
    struct Level {
        platform::DirectoryHandle held;
        std::size_t pathLength;  // of the directory's path in path_
        std::size_t namesBegin;  // its names waiting, in room_
        std::size_t namesNext;
        std::size_t namesEnd;
    };

    Room room_;
    TreeVisitor* visitor_ = nullptr;
    std::size_t used_ = 0;
    Level levels_[maxDepth];
    std::size_t depth_ = 0;
    char path_[pathCapacity];
};

// Storage for `bytes` bytes of waiting names.
template <std::size_t bytes>
struct TreeRoom {
    static_assert(bytes >= sizeof(platform::DirectoryEntry::name), "room for any one name");

    TreeWalk::Room room() { return {text, bytes}; }

    char text[bytes];
};

}  // namespace kelvask
