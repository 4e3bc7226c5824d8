#include "app/listing_survey.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "scan/listing_check.h"
#include "scan/listing_format.h"

namespace kelvask {
namespace {

class ListingBytes final : public ByteSource {
  public:
    explicit ListingBytes(const char* path) : file_(platform::calls.openReadable(path).file) {}
    ~ListingBytes() {
        if (file_ != platform::invalidFile) platform::calls.closeFile(file_);
    }
    ListingBytes(const ListingBytes&) = delete;
    ListingBytes& operator=(const ListingBytes&) = delete;

    bool isOpen() const { return file_ != platform::invalidFile; }
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
        return platform::calls.readFile(file_, buffer, capacity);
    }

  private:
    platform::FileHandle file_;
};

// Format errors are the check's to report.
class Quiet final : public ListingVisitor {
  public:
    void record(const ListedDigest&) override {}
    void formatError(std::uint64_t, const char*) override {}
};

}  // namespace

bool isPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

std::string_view directoryPrefix(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1])) return path.substr(0, i);
    }
    return {};
}

ListingSurvey surveyListing(const char* path, std::uint64_t sizeLimit) {
    ListingSurvey survey;
    ListingBytes source(path);
    if (!source.isOpen()) return survey;

    // The reader holds large buffers; only the check's thread surveys.
    static ListingReader reader;
    Quiet quiet;
    const std::string_view prefix = directoryPrefix(path);
    std::vector<std::string> files;
    reader.start(nullptr, algorithmNamedBy(path), quiet);
    ListedDigest record{};
    while (reader.next(source, record)) {
        if (++survey.records > sizeLimit) {
            files.clear();
            continue;
        }
        // Where the check looks: a bare name beside the listing, a path as
        // written.
        std::string file(directoryPrefix(record.name).empty() ? prefix : std::string_view());
        file.append(record.name);
        files.push_back(std::move(file));
    }
    if (survey.records > sizeLimit) return survey;

    for (const std::string& file : files) {
        platform::DirectoryEntry entry{};
        entry.kind = platform::EntryKind::unknown;
        const platform::InputFile input =
            platform::calls.openInput(platform::invalidDirectory, entry, file.c_str());
        if (input.file == platform::invalidFile) continue;
        survey.bytes += input.size;
        platform::calls.closeFile(input.file);
    }
    survey.bytesKnown = true;
    return survey;
}

}  // namespace kelvask
