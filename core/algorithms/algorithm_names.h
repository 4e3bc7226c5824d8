#pragma once

#include <cstddef>
#include <string_view>

#include "core/algorithms/algorithm_table.h"

// Every way an algorithm is looked up: by the names users type, by the tags
// and digest lengths of checksum files' lines, and by the names those files
// are published under; and the algorithms other tools' files use that have
// no engine here. The table itself is in algorithm_table.h. Names compare in
// any ASCII case throughout; the look-ups hold no state, so any thread may
// make them.
namespace kelvask {

// The entry for a name as users type it, in any common spelling: its suffix,
// other name or tag ("sha256", "SHA-256", "sha2-256", "SHA1", "sha-1",
// "RMD160"). Null if there is none.
const AlgorithmEntry* findAlgorithm(std::string_view name);

// The entry of a checksum line's tag ("SHA256", "RMD160", OpenSSL 3's
// "SHA2-256"), spelt as findAlgorithm takes names; null if no entry has it.
const AlgorithmEntry* algorithmOfTag(std::string_view tag);

// The entry of `entry`'s family with digests of this many hex digits
// (BLAKE2b-128 for BLAKE2b and 32), entry itself at its own length; null
// when entry has no family or the family no such length.
const AlgorithmEntry* familyAtLength(const AlgorithmEntry& entry, std::size_t digestLength);
// The longest digest of entry's family, in hex digits; entry's own length
// when it has no family.
std::size_t longestInFamily(const AlgorithmEntry& entry);

// The entry whose digests SFV files carry.
const AlgorithmEntry* sfvAlgorithm();

// The entries whose digests have this many hex digits: how many there are,
// and the one when there is exactly one. The main dialog's algorithms answer
// first, so that a length one of them has alone stays theirs (64 digits:
// SHA-256, as most files of that length are), the companions' only for
// lengths none of them has (56 digits: SHA-224, SHA-512/224 or SHA3-224).
struct AlgorithmsOfLength {
    std::size_t count;
    const AlgorithmEntry* only;
};
AlgorithmsOfLength algorithmsOfLength(std::size_t digestLength);

// Every digest length in hex digits, increasing, each once, as words:
// "8, 32, 40, ... or 128". Cut to fit `room` (64 is plenty).
void digestLengthsText(char* out, std::size_t room);

// The name of an algorithm that other tools' files use and that has no
// engine here, by the tag of a `TAG (NAME) = DIGEST` line ("BLAKE2b-256"),
// or by the word of a file's name that tells an algorithm ("b2" of "B2SUMS"
// or "x.b2"); null for any other.
const char* lackingAlgorithmOfTag(std::string_view tag);
const char* lackingAlgorithmOfName(std::string_view word);

// The algorithm a listing's file name tells, its directory part left out: its
// last extension as a suffix ("kelvask.sha256", "photos.md5") or a checksum
// file's usual name ("SHA256SUMS", "sha256sum.txt"); null when it tells none.
// The second, the name of an algorithm we lack that it tells ("B2SUMS",
// "x.sha3-256").
const AlgorithmEntry* algorithmNamedBy(std::string_view path);
const char* lackingAlgorithmNamedBy(std::string_view path);

// The file a checksum file is named after, its directory part left out:
// "x.iso" of "dir/x.iso.sha256" or "x.iso.sha256sum.txt"; empty when its name
// is no other file's name and an algorithm's ("SHA256SUMS", "notes.txt").
std::string_view fileNamedBefore(std::string_view path);

}  // namespace kelvask
