#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "scan/algorithm_table.h"
#include "scan/input_digest.h"

namespace kelvask {

// Where a scan reports. addProgressLine must have copied the line before it
// returns; scanFinished comes exactly once, as the scan's last act.
class ProgressSink {
  public:
    virtual void addProgressLine(const char* line) = 0;
    virtual void scanFinished() = 0;

  protected:
    ~ProgressSink() = default;
};

inline constexpr std::size_t maxWorkingDirectoryLength = 258;

struct ScanRequest {
    // Without a trailing separator; "" stands for the root.
    char workingDirectory[maxWorkingDirectoryLength + 1];
    const AlgorithmEntry* entry;
    // Read afresh for every file: 0 writes bare names, anything else full paths.
    const std::atomic<std::uint32_t>* fullPathOption;
    ProgressSink* progress;
    // A directory the caller holds open, not yet enumerated, that
    // workingDirectory names: scanned instead of opening that path, and left
    // open for the caller.
    platform::DirectoryHandle heldDirectory = platform::invalidDirectory;
    // Tests make it small to run the windowed path on small files.
    std::size_t digestWindow = defaultDigestWindow;
};

// Copies text into the request's directory; false if it is too long.
bool setWorkingDirectory(ScanRequest& request, const char* text);

// The body of the worker thread: writes the entry's listing into the working
// directory, one record per regular file, and reports through progress.
void runScan(const ScanRequest& request);

}  // namespace kelvask
