#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/algorithm_names.h"
#include "core/algorithms/algorithm_table.h"
#include "core/listing/listing_format.h"
#include "platform/platform.h"
#include "tests/file_contents.h"

// A small tree of listings for the check windows: one at the top, one two
// levels down, a tree's listing whose deepest file was changed since, and a
// directory that cannot be entered (the platform's open of it refused, so
// that the tree reads the same for root).
namespace kelvask::test {

inline constexpr const char* lockedDirectory = "locked";

class ListingTree {
  public:
    explicit ListingTree(const std::filesystem::path& root) : root_(root) {
        namespace fs = std::filesystem;
        fs::create_directories(root / "one" / "two");
        fs::create_directories(root / "photos" / "x" / "deep");
        fs::create_directories(root / lockedDirectory);
        listing(root / "kelvask.sha256", "sha256", {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
        listing(root / "one" / "two" / "kelvask.md5", "md5", {{"c.txt", "charlie"}});
        listing(root / "photos" / "kelvask.crc32", "crc32",
                {{"x/y.txt", "yankee"}, {"x/deep/z.txt", "zulu"}}, true);
        writeFile(root / "photos" / "x" / "deep" / "z.txt", "zulu, spoilt");
        listing(root / lockedDirectory / "kelvask.sha256", "sha256", {{"d.txt", "delta"}});
        platform::calls.openSubdirectory = [](platform::DirectoryHandle parent, const char* name,
                                              const char* path) {
            if (std::strcmp(name, lockedDirectory) == 0) {
                errno = EACCES;
                return platform::invalidDirectory;
            }
            return platform::nativeCalls.openSubdirectory(parent, name, path);
        };
    }
    ~ListingTree() {
        platform::calls.openSubdirectory = platform::nativeCalls.openSubdirectory;
        std::filesystem::remove_all(root_);
    }
    ListingTree(const ListingTree&) = delete;
    ListingTree& operator=(const ListingTree&) = delete;

  private:
    // Writes the files and a listing of them, as the scan writes one.
    static void listing(const std::filesystem::path& path, const char* algorithm,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        bool tree = false) {
        const AlgorithmEntry& entry = *findAlgorithm(algorithm);
        char header[256];
        std::string bytes(header, formatListingHeader(header, tree));
        for (const auto& [name, content] : files) {
            writeFile(path.parent_path() / name, content);
            char digest[digestTextSize];
            const std::size_t length = entry.renderDigest(
                entry.digest(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                digest);
            bytes += name + "\r\n" + std::string(digest, length) + "\r\n";
        }
        writeFile(path, bytes);
    }

    std::filesystem::path root_;
};

}  // namespace kelvask::test
