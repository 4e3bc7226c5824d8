#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvask::test {

// A file's whole content, byte for byte; empty if it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kelvask::test
