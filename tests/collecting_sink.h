#pragma once

#include <string>
#include <vector>

#include "core/scan/scan_worker.h"

namespace kelvask::test {

// Keeps every progress line a scan reports, and counts its ends.
class CollectingSink final : public ProgressSink {
  public:
    void addProgressLine(const char* line) override { lines.emplace_back(line); }
    void scanFinished() override { ++finished; }
    std::vector<std::string> lines;
    int finished = 0;
};

}  // namespace kelvask::test
