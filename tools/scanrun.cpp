// Developer driver: runs one scan by a direct call and prints every progress
// line as it arrives.
//
//   scanrun DIRECTORY INDEX [--full-path]
//
// INDEX is the algorithm table index, 0 to 7. Exits 0 once the scan has
// finished; 2 on a usage error.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/algorithms/algorithm_table.h"
#include "core/scan/scan_worker.h"
#include "platform/platform.h"

namespace {

class PrintingSink final : public kelvask::ProgressSink {
  public:
    void addProgressLine(const char* line) override {
        std::fputs(line, stdout);
        std::fputc('\n', stdout);
    }
    void scanFinished() override { finished = true; }
    bool finished = false;
};

int usage() {
    std::fputs("usage: scanrun DIRECTORY INDEX [--full-path]\n", stderr);
    return 2;
}

PrintingSink sink;
std::atomic<std::uint32_t> fullPathOption{0};
kelvask::ScanRequest request;
kelvask::ScanState scanState;
// Lines for a file or a pipe leave in large blocks, so that a scan of many
// small files does not wait on its own log; a terminal still sees each line.
char outputBuffer[1 << 16];

}  // namespace

int main(int argc, char** argv) {
    kelvask::platform::calls.endOnRequestBetweenWrites();
    kelvask::platform::calls.stopOnRequestBetweenLeases();
    std::setvbuf(stdout, outputBuffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF,
                 sizeof outputBuffer);
    if (argc < 3 || argc > 4) return usage();
    if (argc == 4) {
        if (std::strcmp(argv[3], "--full-path") != 0) return usage();
        fullPathOption = 1;
    }
    char* end = nullptr;
    const long index = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || index < 0 ||
        index >= static_cast<long>(kelvask::algorithmTable.size())) {
        return usage();
    }
    if (!kelvask::setWorkingDirectory(request, argv[1])) {
        std::fputs("scanrun: directory longer than 258 bytes\n", stderr);
        return 2;
    }
    request.entry = &kelvask::algorithmTable[static_cast<std::size_t>(index)];
    request.fullPathOption = &fullPathOption;
    request.progress = &sink;
    kelvask::runScan(scanState, request);
    std::fflush(stdout);
    return sink.finished ? 0 : 1;
}
