#include "core/algorithms/algorithm_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/paths/path_parts.h"

namespace kelvask {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A name as people spell it, reduced to one form: lower case, without the
// separators that tools and pages put in or leave out ("SHA-256", "sha_256",
// "SHA 256", "SHA512/256"), SHA-2's "sha2-" prefix (OpenSSL 3's "SHA2-256",
// "SHA2-512/256") and RIPEMD's short form ("RMD160") taken as the plain
// names. Room for any name worth comparing; a longer one stays long, and
// equals none of the table's.
struct Spelling {
    char text[32];
    std::size_t length = 0;

    explicit Spelling(std::string_view name) {
        for (const char c : name) {
            if (c == '-' || c == '_' || c == ' ' || c == '.' || c == '/') continue;
            if (length == sizeof text) {
                length = sizeof text + 1;  // too long to be a name
                return;
            }
            text[length++] = lower(c);
        }
        std::string_view form = view();
        const auto replacePrefix = [&](std::string_view prefix, std::string_view by) {
            if (!form.starts_with(prefix)) return;
            std::memmove(text + by.size(), text + prefix.size(), length - prefix.size());
            std::memcpy(text, by.data(), by.size());
            length = length - prefix.size() + by.size();
            form = view();
        };
        for (const std::string_view bits : {"224", "256", "384", "512"}) {
            if (form.starts_with("sha2") && form.substr(4).starts_with(bits)) {
                replacePrefix("sha2", "sha");
            }
        }
        if (form.starts_with("rmd")) replacePrefix("rmd", "ripemd");
    }
    std::string_view view() const {
        return length > sizeof text ? std::string_view() : std::string_view(text, length);
    }
};

// Two names of one algorithm, however spelt.
bool sameAlgorithmName(std::string_view a, std::string_view b) {
    const Spelling first(a);
    const Spelling second(b);
    return !first.view().empty() && first.view() == second.view();
}

// A name the table leaves out (null) equals none.
bool sameAlgorithmName(std::string_view a, const char* b) {
    return b != nullptr && sameAlgorithmName(a, std::string_view(b));
}

bool endsWithIgnoringCase(std::string_view name, std::string_view ending) {
    return name.size() >= ending.size() &&
           equalsIgnoringCase(name.substr(name.size() - ending.size()), ending);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Algorithms of other tools' files that have no engine here: the tags their
// lines carry and the words their files' names carry. A trailing '*' stands
// for a length in bits, after a '-' or not ("BLAKE2b-256", "EDON-R512").
struct LackingAlgorithm {
    const char* name;
    const char* tags[5];
    const char* names[5];
};

constexpr LackingAlgorithm lackingAlgorithms[] = {
    {"BLAKE2b at lengths other than 8 to 512 bits in steps of 8", {"BLAKE2b*"}, {"blake2b*"}},
    {"BLAKE2bp", {"BLAKE2bp"}, {"blake2bp"}},
    {"BLAKE2s at lengths other than 8 to 256 bits in steps of 8", {"BLAKE2s*"}, {"blake2s*"}},
    {"BLAKE2sp", {"BLAKE2sp"}, {"blake2sp"}},
    {"BLAKE2 (give -a blake2b or -a blake2s)", {"BLAKE2"}, {"blake2"}},
    {"BLAKE3 at lengths other than 8 to 512 bits in steps of 8 (a digest is held as at most "
     "64 bytes)",
     {"BLAKE3*"},
     {"blake3*"}},
    {"SHA-3", {"SHA3"}, {"sha3"}},
    {"SHAKE128", {"SHAKE128"}, {"shake128"}},
    {"SHAKE256", {"SHAKE256"}, {"shake256"}},
    {"Keccak", {"KECCAK*"}, {"keccak", "keccak*"}},
    {"SM3", {"SM3"}, {"sm3"}},
    {"MD4", {"MD4"}, {"md4"}},
    {"MD2", {"MD2"}, {"md2"}},
    {"RIPEMD-256", {"RMD256", "RIPEMD256", "RIPEMD-256"}, {"rmd256", "ripemd256"}},
    {"RIPEMD-320", {"RMD320", "RIPEMD320", "RIPEMD-320"}, {"rmd320", "ripemd320"}},
    {"CRC-32C", {"CRC32C"}, {"crc32c"}},
    {"CRC-64", {"CRC64", "CRC64NVME"}, {"crc64"}},
    {"xxHash", {"XXH32", "XXH64", "XXH3", "XXH128"}, {"xxh32", "xxh64", "xxh3", "xxh128"}},
    {"Tiger", {"TIGER", "TIGER2", "TTH"}, {"tiger", "tth"}},
    {"Whirlpool", {"WHIRLPOOL"}, {"whirlpool"}},
    {"GOST", {"GOST", "GOST94", "GOST12*", "STREEBOG*"}, {"gost", "gost94", "streebog*"}},
    {"Snefru", {"SNEFRU*"}, {"snefru*"}},
    {"EDON-R", {"EDON-R*"}, {"edonr*"}},
    {"HAS-160", {"HAS-160", "HAS160"}, {"has160"}},
    {"ED2K", {"ED2K"}, {"ed2k"}},
    {"AICH", {"AICH"}, {"aich"}},
};

bool fitsPattern(std::string_view word, std::string_view pattern) {
    if (!pattern.ends_with('*')) return sameAlgorithmName(word, pattern);
    pattern.remove_suffix(1);
    if (word.size() <= pattern.size() ||
        !equalsIgnoringCase(word.substr(0, pattern.size()), pattern)) {
        return false;
    }
    std::string_view bits = word.substr(pattern.size());
    if (bits.front() == '-') bits.remove_prefix(1);
    return !bits.empty() && std::all_of(bits.begin(), bits.end(), isDigit);
}

// A pattern may cover lengths we have ("BLAKE2b*" covers BLAKE2b-256): those
// are never lacking.
const char* lackingAlgorithm(std::string_view word, bool byTag) {
    if (findAlgorithm(word) != nullptr) return nullptr;
    for (const LackingAlgorithm& algorithm : lackingAlgorithms) {
        for (const char* pattern : byTag ? algorithm.tags : algorithm.names) {
            if (pattern != nullptr && fitsPattern(word, pattern)) return algorithm.name;
        }
    }
    return nullptr;
}

// A listing's name without its directory part and the .txt or .asc
// extension that is only how the file is shown or signed.
std::string_view bareListingName(std::string_view path) {
    std::string_view name = path.substr(directoryPrefix(path).size());
    for (const std::string_view wrapper : {".txt", ".asc"}) {
        if (name.size() > wrapper.size() && endsWithIgnoringCase(name, wrapper)) {
            name.remove_suffix(wrapper.size());
        }
    }
    return name;
}

// The part of a listing's name that may tell its algorithm: the last
// extension, else what comes before SUMS or SUM.
std::string_view algorithmWord(std::string_view path) {
    const std::string_view name = bareListingName(path);
    // A name published as "x.iso.sha256sum" tells as much as "x.iso.sha256".
    const auto withoutSum = [](std::string_view word) {
        for (const std::string_view ending : {"sums", "sum"}) {
            if (word.size() > ending.size() && endsWithIgnoringCase(word, ending)) {
                return word.substr(0, word.size() - ending.size());
            }
        }
        return word;
    };
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos) return withoutSum(name.substr(dot + 1));
    // As images and archives are published: SHA256SUMS, MD5SUMS, b2sum.txt.
    const std::string_view word = withoutSum(name);
    if (word.size() != name.size()) return word;
    return {};
}

}  // namespace

const AlgorithmEntry* findAlgorithm(std::string_view name) {
    for (const AlgorithmEntry& entry : everyAlgorithm()) {
        if (sameAlgorithmName(name, entry.suffix) || sameAlgorithmName(name, entry.otherName) ||
            sameAlgorithmName(name, entry.bsdTag) || sameAlgorithmName(name, entry.otherBsdTag)) {
            return &entry;
        }
    }
    return nullptr;
}

const AlgorithmEntry* algorithmOfTag(std::string_view tag) {
    for (const AlgorithmEntry& entry : everyAlgorithm()) {
        if (sameAlgorithmName(tag, entry.bsdTag) || sameAlgorithmName(tag, entry.otherBsdTag) ||
            sameAlgorithmName(tag, entry.suffix) || sameAlgorithmName(tag, entry.otherName)) {
            return &entry;
        }
    }
    return nullptr;
}

const AlgorithmEntry* familyAtLength(const AlgorithmEntry& entry, std::size_t digestLength) {
    if (entry.digestLength == digestLength) return &entry;
    if (entry.family == nullptr) return nullptr;
    for (const AlgorithmEntry& member : everyAlgorithm()) {
        if (member.digestLength == digestLength && member.family != nullptr &&
            std::strcmp(member.family, entry.family) == 0) {
            return &member;
        }
    }
    return nullptr;
}

std::size_t longestInFamily(const AlgorithmEntry& entry) {
    std::size_t longest = entry.digestLength;
    for (const AlgorithmEntry& member : everyAlgorithm()) {
        if (member.family != nullptr && entry.family != nullptr &&
            std::strcmp(member.family, entry.family) == 0) {
            longest = std::max(longest, member.digestLength);
        }
    }
    return longest;
}

const AlgorithmEntry* sfvAlgorithm() {
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (entry.sfv) return &entry;
    }
    return nullptr;
}

AlgorithmsOfLength algorithmsOfLength(std::size_t digestLength) {
    AlgorithmsOfLength found{0, nullptr};
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (entry.digestLength != digestLength) continue;
        found.only = found.count == 0 ? &entry : nullptr;
        ++found.count;
    }
    if (found.count != 0) return found;
    for (const AlgorithmEntry& entry : companionTable) {
        if (entry.digestLength != digestLength) continue;
        found.only = found.count == 0 ? &entry : nullptr;
        ++found.count;
    }
    return found;
}

const char* lackingAlgorithmOfTag(std::string_view tag) {
    return lackingAlgorithm(tag, true);
}

void digestLengthsText(char* out, std::size_t room) {
    if (room == 0) return;
    out[0] = '\0';
    std::size_t used = 0;
    bool first = true;
    for (std::size_t last = 0;;) {
        std::size_t next = 0;
        for (const AlgorithmEntry& entry : everyAlgorithm()) {
            if (entry.unlisted) continue;
            if (entry.digestLength > last && (next == 0 || entry.digestLength < next)) {
                next = entry.digestLength;
            }
        }
        if (next == 0) return;
        // The last length is known only once none is longer.
        bool longer = false;
        for (const AlgorithmEntry& entry : everyAlgorithm())
            longer |= !entry.unlisted && entry.digestLength > next;
        const char* before = first ? "" : longer ? ", " : " or ";
        const int wrote = std::snprintf(out + used, room - used, "%s%zu", before, next);
        if (wrote < 0 || static_cast<std::size_t>(wrote) >= room - used) return;
        used += static_cast<std::size_t>(wrote);
        first = false;
        last = next;
    }
}

const char* lackingAlgorithmOfName(std::string_view word) {
    return lackingAlgorithm(word, false);
}

const AlgorithmEntry* algorithmNamedBy(std::string_view path) {
    const std::string_view word = algorithmWord(path);
    return word.empty() ? nullptr : findAlgorithm(word);
}

const char* lackingAlgorithmNamedBy(std::string_view path) {
    const std::string_view word = algorithmWord(path);
    return word.empty() ? nullptr : lackingAlgorithmOfName(word);
}

std::string_view fileNamedBefore(std::string_view path) {
    const std::string_view name = bareListingName(path);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view word = algorithmWord(path);
    if (word.empty() ||
        (findAlgorithm(word) == nullptr && lackingAlgorithmOfName(word) == nullptr)) {
        return {};
    }
    return name.substr(0, dot);
}

}  // namespace kelvask
