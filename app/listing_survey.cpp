#include "app/listing_survey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/algorithms/algorithm_names.h"
#include "core/listing/listing_reader.h"
#include "core/paths/path_parts.h"
#include "core/tree/tree_listings.h"
#include "platform/platform.h"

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
    // Whether reading stopped at the limit rather than at the end.
    bool cut() const { return read_ > surveyedBytes; }

    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
        if (read_ > surveyedBytes) return 0;
        const std::ptrdiff_t got = platform::calls.readFile(file_, buffer, capacity);
        if (got > 0) read_ += static_cast<std::uint64_t>(got);
        return got;
    }

  private:
    // Far more than any listing holds (200,000 records take 20 MB): a large
    // file taken for one is not read twice to its end.
    static constexpr std::uint64_t surveyedBytes = std::uint64_t{256} << 20;

    platform::FileHandle file_;
    std::uint64_t read_ = 0;
};

// Format errors are the check's to report.
class Quiet final : public ListingVisitor {
  public:
    void record(const ListedDigest&) override {}
    void formatError(std::uint64_t, const char*) override {}
};

// The first bytes of a file, read again as a listing.
class HeadBytes final : public ByteSource {
  public:
    explicit HeadBytes(std::string_view bytes) : rest_(bytes) {}

    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
        const std::size_t count = std::min(capacity, rest_.size());
        std::memcpy(buffer, rest_.data(), count);
        rest_.remove_prefix(count);
        return static_cast<std::ptrdiff_t>(count);
    }

  private:
    std::string_view rest_;
};

class Counting final : public ListingVisitor {
  public:
    void record(const ListedDigest&) override { ++records; }
    void formatError(std::uint64_t, const char*) override { ++errors; }

    std::uint64_t records = 0;
    std::uint64_t errors = 0;
};

}  // namespace

ListingSurvey surveyListing(ListingReader& reader, const char* path, std::uint64_t sizeLimit) {
    ListingSurvey survey;
    ListingBytes source(path);
    if (!source.isOpen()) return survey;

    Quiet quiet;
    const std::string_view prefix = directoryPrefix(path);
    std::vector<std::string> files;
    ReadSettings settings;
    settings.fileName = path;
    reader.start(settings, quiet);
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
    if (source.cut()) {
        survey.records = 0;
        return survey;
    }
    if (survey.records > sizeLimit) return survey;

    for (const std::string& file : files) {
        platform::DirectoryEntry entry{};
        entry.kind = platform::EntryKind::unknown;
        const platform::InputFile input =
            platform::calls.openInput(platform::invalidDirectory, entry, file.c_str());
        if (input.file == platform::invalidFile) continue;
        survey.bytes += input.size;
        platform::calls.closeInput(input);
    }
    survey.bytesKnown = true;
    return survey;
}

bool isFileToVerify(const std::string& path) {
    if (path.empty() || path == "-") return false;
    if (algorithmNamedBy(path) != nullptr || lackingAlgorithmNamedBy(path) != nullptr) return false;
    const platform::ReadableFile file = platform::calls.openReadable(path.c_str());
    if (file.file == platform::invalidFile) return false;
    // Room for a header and many records: every listing gives one early.
    std::string head(std::size_t{64} << 10, '\0');
    std::size_t size = 0;
    bool readFailed = false;
    while (size < head.size()) {
        const std::ptrdiff_t got =
            platform::calls.readFile(file.file, head.data() + size, head.size() - size);
        if (got <= 0) {
            readFailed = got < 0;
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    platform::calls.closeFile(file.file);
    if (readFailed) return false;
    head.resize(size);

    const auto reader = std::make_unique<ListingReader>();
    Counting counting;
    HeadBytes source(head);
    ReadSettings settings;
    settings.fileName = path;
    const ReadResult result = reader->read(source, settings, counting);
    if (result == ReadResult::notChecksumFile) return true;
    // Records whose algorithm nothing tells are records all the same.
    if (counting.records > 0 || result == ReadResult::algorithmUnknown ||
        result == ReadResult::algorithmUnsupported) {
        return false;
    }
    // A listing of an empty directory: its header alone.
    return reader->format() != ListingFormat::kelvask || counting.errors != 0;
}

bool findDirectoryListings(const std::string& path, std::vector<std::string>& listings) {
    if (path.empty()) return false;
    const platform::DirectoryHandle directory = platform::calls.openDirectory(path.c_str());
    if (directory == platform::invalidDirectory) return false;
    // Every algorithm's listing, the lengths' too, from one enumeration; a
    // directory that cannot be listed (searched, not read) still gives the
    // listed algorithms' by their names.
    DirectoryListings present;
    const bool surveyed = surveyDirectory(directory, nullptr, present, nullptr);
    platform::calls.closeDirectory(directory);
    std::string base = path;
    if (!isPathSeparator(base.back())) base += platform::pathSeparator;
    for (std::size_t i = 0; i < everyAlgorithmCount; ++i) {
        const AlgorithmEntry& entry = algorithmAt(i);
        if (surveyed ? !present.present[i] : entry.unlisted) continue;
        std::string candidate = base + entry.listingFileName;
        const platform::ReadableFile file = platform::calls.openReadable(candidate.c_str());
        if (file.file == platform::invalidFile) continue;
        platform::calls.closeFile(file.file);
        listings.push_back(std::move(candidate));
    }
    return true;
}

}  // namespace kelvask
