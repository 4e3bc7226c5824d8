/*
 * Lists the eight digest algorithms and turns a digest into text. Each entry pairs a one-shot
 * digest with its windowed form and a renderer for its words. computeDigestText digests a whole
 * range at once and passes the words to renderDigestText, which writes them into the shared
 * textBuffer.
 */
#include "scan/algorithm_table.h"

#include "digest/crc32.h"
#include "digest/md5.h"
#include "digest/ripemd128.h"
#include "digest/ripemd160.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"
#include "scan/text_buffer.h"

namespace kelvask {

// The renderer's word count matches the digest's width in 32-bit words: one for CRC-32, sixteen
// for SHA-512.
const AlgorithmTable algorithmTable = {{
    {"kelvask.crc32", "CRC-32", crc32::digest, renderWords1, &crc32::windowed},
    {"kelvask.md5", "MD5", md5::digest, renderWords4, &md5::windowed},
    {"kelvask.ripemd128", "RIPEMD-128", ripemd128::digest, renderWords4, &ripemd128::windowed},
    {"kelvask.ripemd160", "RIPEMD-160", ripemd160::digest, renderWords5, &ripemd160::windowed},
    {"kelvask.sha160", "SHA-160 (sha-1)", sha1::digest, renderWords5, &sha1::windowed},
    {"kelvask.sha256", "SHA-256", sha256::digest, renderWords8, &sha256::windowed},
    {"kelvask.sha384", "SHA-384", sha384::digest, renderWords12, &sha384::windowed},
    {"kelvask.sha512", "SHA-512", sha512::digest, renderWords16, &sha512::windowed},
}};

DigestText computeDigestText(const AlgorithmEntry& entry, const std::uint8_t* data,
                             std::size_t size) {
    return renderDigestText(entry, entry.digest(data, size));
}

DigestText renderDigestText(const AlgorithmEntry& entry, const DigestWords& words) {
    // The text points into textBuffer, so the next rendering overwrites it; copy it first if it
    // must outlive that.
    return DigestText{textBuffer, entry.renderDigest(words, textBuffer)};
}

}  // namespace kelvask
