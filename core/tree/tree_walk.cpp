/*
 * Walks a directory tree depth first, using a fixed stack of held handles and one path buffer that
 * is extended and trimmed in place. Each level's pending sub-directory names are stacked as
 * NUL-terminated strings in a byte room the caller owns. The visitor names children with enter
 * while their parent is current, and advance then uses up those names one at a time. Each child is
 * opened relative to its parent's handle, and its level's names begin above the parent's. start
 * must come before enter and advance, and stop or an exhausted advance hands back every handle the
 * walk opened, while the root stays the caller's.
 */
#include "core/tree/tree_walk.h"

#include <cstdio>
#include <cstring>

#include "digest/invariant.h"

namespace kelvask {

void describeNotEntered(NotEntered why, platform::SystemError cause, char* text,
                        std::size_t capacity) {
    // A capacity of zero writes nothing. Otherwise the default text goes in first and stays when
    // notOpened carries no system cause.
    if (capacity == 0) return;
    std::snprintf(text, capacity, "cause unknown");
    switch (why) {
        case NotEntered::notOpened:
            if (cause != platform::SystemError::none) {
                platform::calls.describeError(cause, text, capacity);
            }
            break;
        case NotEntered::pathTooLong:
            // One byte of pathCapacity is kept for the NUL, so this reports 4095.
            std::snprintf(text, capacity, "path longer than %zu bytes", TreeWalk::pathCapacity - 1);
            break;
        case NotEntered::tooDeep:
            std::snprintf(text, capacity, "more than %zu levels deep", TreeWalk::maxDepth);
            break;
        case NotEntered::noRoom:
            std::snprintf(text, capacity, "too many sub-directories waiting to be entered");
            break;
    }
}

bool TreeWalk::enter(const char* name) {
    KELVASK_INVARIANT(depth_ > 0 && visitor_ != nullptr, "names are given during a walk");
    Level& level = levels_[depth_ - 1];
    const std::size_t length = std::strlen(name);
    // Each name takes its length plus a NUL; for example, "src" needs 4 bytes of room.
    if (used_ + length + 1 > room_.capacity) {
        // Named with its path, as every directory not entered is.
        const std::size_t pathLength = level.pathLength;
        // The child's path is written after the parent's only for the report and then cut back, so
        // currentPath is unchanged afterwards.
        if (pathLength + 1 + length < pathCapacity) {
            path_[pathLength] = platform::pathSeparator;
            std::memcpy(path_ + pathLength + 1, name, length + 1);
            visitor_->notEntered(path_, NotEntered::noRoom, platform::SystemError::none);
            path_[pathLength] = '\0';
        } else {
            visitor_->notEntered(name, NotEntered::noRoom, platform::SystemError::none);
        }
        return false;
    }
    std::memcpy(room_.bytes + used_, name, length + 1);
    used_ += length + 1;
    // Names are appended at the top of the room, so this level's range grows while any child's
    // range still begins at or above it.
    level.namesEnd = used_;
    return true;
}

void TreeWalk::start(platform::DirectoryHandle root, const char* rootPath, TreeVisitor& visitor) {
    const std::size_t rootLength = std::strlen(rootPath);
    visitor_ = &visitor;
    used_ = 0;
    depth_ = 0;
    // A root path that is too long is reported and the path is cleared. The level is still pushed
    // with no names, so a step-by-step advance simply pops it.
    if (rootLength >= pathCapacity) {
        visitor.notEntered(rootPath, NotEntered::pathTooLong, platform::SystemError::none);
        path_[0] = '\0';
    } else {
        std::memcpy(path_, rootPath, rootLength + 1);
    }
    // The fields are held, pathLength, namesBegin, namesNext and namesEnd, and the root's name
    // range starts empty at offset 0.
    levels_[0] = {root, rootLength < pathCapacity ? rootLength : 0, 0, 0, 0};
    depth_ = 1;
}

TreeStep TreeWalk::advance() {
    while (depth_ > 0) {
        Level& level = levels_[depth_ - 1];
        // Trims the path back to this level's directory, removing the previous child's suffix.
        path_[level.pathLength] = '\0';
        if (level.namesNext == level.namesEnd) {
            // Done, children and all: its names give their room back.
            if (depth_ > 1) visitor_->doneWith(level.held);
            // Popping the level frees its names and everything above them.
            used_ = level.namesBegin;
            --depth_;
            continue;
        }
        const char* const name = room_.bytes + level.namesNext;
        const std::size_t length = std::strlen(name);
        // The name is used up before any failure return, so the next call moves on to the next
        // sibling.
        level.namesNext += length + 1;

        const std::size_t childLength = level.pathLength + 1 + length;
        // For example, a pathLength of 4090 plus a separator and a 6-byte name gives 4097, which
        // does not fit in 4096.
        if (childLength >= pathCapacity) {
            visitor_->notEntered(path_, NotEntered::pathTooLong, platform::SystemError::none);
            return TreeStep::notEntered;
        }
        path_[level.pathLength] = platform::pathSeparator;
        std::memcpy(path_ + level.pathLength + 1, name, length + 1);
        // At maxDepth every slot of levels_ is in use, so there is no place for the child.
        if (depth_ == maxDepth) {
            visitor_->notEntered(path_, NotEntered::tooDeep, platform::SystemError::none);
            return TreeStep::notEntered;
        }
        const platform::DirectoryHandle child =
            platform::calls.openSubdirectory(level.held, name, path_);
        if (child == platform::invalidDirectory) {
            visitor_->notEntered(path_, NotEntered::notOpened, platform::calls.lastError());
            return TreeStep::notEntered;
        }
        // The child's name range starts empty at used_, above every name of its ancestors.
        KELVASK_INVARIANT(used_ >= level.namesEnd, "a child's names lie above its parent's");
        levels_[depth_] = {child, childLength, used_, used_, used_};
        ++depth_;
        return TreeStep::entered;
    }
    return TreeStep::done;
}

void TreeWalk::stop() {
    // Every level above the root is handed back, deepest first.
    for (; depth_ > 1; --depth_) visitor_->doneWith(levels_[depth_ - 1].held);
    depth_ = 0;
    used_ = 0;
}

void TreeWalk::walk(platform::DirectoryHandle root, const char* rootPath, TreeVisitor& visitor) {
    start(root, rootPath, visitor);
    // A root path that did not fit means nothing is visited.
    if (std::strlen(rootPath) >= pathCapacity) return;
    // The root is visited first, then each entered directory in turn; notEntered steps were
    // already reported by advance.
    visitor.directory(*this, root, path_);
    for (TreeStep step; (step = advance()) != TreeStep::done;) {
        if (step == TreeStep::entered) visitor.directory(*this, current(), path_);
    }
    // Clearing the visitor makes enter's invariant reject calls made after the walk.
    visitor_ = nullptr;
}

}  // namespace kelvask
