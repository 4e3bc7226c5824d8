// The peer libraries' digests of whole files (zlib, OpenSSL, Crypto++: the
// tests' oracles), for checking listings of files of several GiB that the
// tests' own Python cannot digest in reasonable time.
//
//   file_oracle SUFFIX FILE...
//
// Prints, for each file, its name and the digest as a listing shows it.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "digest_oracles.h"

int main(int argc, char** argv) {
    using kelvask::test::oracleTable;
    kelvask::test::Oracle oracle = nullptr;
    for (const auto& entry : oracleTable) {
        if (argc > 1 && std::strcmp(entry.suffix, argv[1]) == 0) oracle = entry.oracle;
    }
    if (oracle == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: file_oracle SUFFIX FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        void* data = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
        if (data == MAP_FAILED) {
            std::perror(argv[i]);
            return 1;
        }
        if (size) madvise(data, size, MADV_SEQUENTIAL);
        const std::string digest = oracle(static_cast<const std::uint8_t*>(data), size);
        const char* slash = std::strrchr(argv[i], '/');
        std::printf("%s\n%s\n", slash ? slash + 1 : argv[i], digest.c_str());
        if (size) munmap(data, size);
        close(fd);
    }
    return 0;
}
