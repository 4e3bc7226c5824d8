/*
 * Turns a directory into a flat list of TreeEntry values by driving a TreeWalk with a
 * ListingFinder visitor. The walk calls directory for each directory it holds, where
 * surveyDirectory tells which algorithms' listings it contains, and calls notEntered for each
 * directory it cannot enter. Both append to the caller's vector in the order they are met. Each
 * entry records where its path passes below the root, measured from the root's length after
 * treeRoot drops one trailing separator.
 */
#include "app/check_tree.h"

#include "core/paths/path_parts.h"
#include "core/tree/tree_listings.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

class ListingFinder final : public TreeVisitor {
  public:
    ListingFinder(std::size_t rootLength, std::vector<TreeEntry>& found)
        : rootLength_(rootLength), found_(found) {}

    void directory(TreeWalk& walk, platform::DirectoryHandle held, const char* path) override {
        DirectoryListings listings;
        // The first directory visited is taken as the root, so only its listings are marked
        // inRoot.
        const bool root = first_;
        first_ = false;
        // A directory that cannot be surveyed is reported as not entered, with the system's last
        // error, and adds no listings.
        if (!surveyDirectory(held, &walk, listings, nullptr)) {
            notEntered(path, NotEntered::notOpened, platform::calls.lastError());
            return;
        }
        const std::string prefix = namePrefix(path);
        // Listings are added in the algorithm table's order.
        for (std::size_t i = 0; i < everyAlgorithmCount; ++i) {
            if (!listings.present[i]) continue;
            TreeEntry entry;
            entry.path = prefix + algorithmAt(i).listingFileName;
            entry.below = belowRoot(entry.path);
            entry.inRoot = root;
            found_.push_back(std::move(entry));
        }
    }

    void notEntered(const char* path, NotEntered why, platform::SystemError cause) override {
        char text[256];
        describeNotEntered(why, cause, text, sizeof text);
        TreeEntry entry;
        entry.path = path;
        entry.below = belowRoot(entry.path);
        entry.problem = text;
        found_.push_back(std::move(entry));
    }

  private:
    // With root "d" (length 1) and path "d/sub/x", at moves past the separator to 2, giving
    // "sub/x". A path no longer than the root gives its own size, so nothing lies below it.
    std::size_t belowRoot(const std::string& path) const {
        std::size_t at = rootLength_;
        if (at < path.size() && isPathSeparator(path[at])) ++at;
        return at < path.size() ? at : path.size();
    }

    const std::size_t rootLength_;
    std::vector<TreeEntry>& found_;
    bool first_ = true;
};

}  // namespace

std::string treeRoot(std::string_view path) {
    std::string root(path);
    // Only one separator is dropped: "d//" becomes "d/".
    if (!root.empty() && isPathSeparator(root.back())) root.pop_back();
    return root;
}

std::string namePrefix(std::string_view directory) {
    std::string prefix(directory);
    // A separator is added unless one ends the path already: "" becomes the separator alone, and
    // "d/" stays as it is.
    if (prefix.empty() || !isPathSeparator(prefix.back())) prefix += platform::pathSeparator;
    return prefix;
}

bool findTreeListings(TreeWalk& walk, std::string_view path, std::vector<TreeEntry>& found) {
    if (path.empty()) return false;
    const std::string root = treeRoot(path);
    // Opened as given: "/" is "" to the walk, and "C:" is not "C:\".
    const platform::DirectoryHandle top = platform::calls.openDirectory(std::string(path).c_str());
    if (top == platform::invalidDirectory) return false;
    ListingFinder finder(root.size(), found);
    // The walk fills found through the finder before returning, and only then is the top handle
    // closed.
    walk.walk(top, root.c_str(), finder);
    platform::calls.closeDirectory(top);
    // True even when the walk found nothing; the caller tells that case apart by found being
    // empty.
    return true;
}

}  // namespace kelvask
