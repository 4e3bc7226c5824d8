#include "core/algorithms/algorithm_table.h"

#include "core/scan/text_buffer.h"
#include "digest/crc32.h"
#include "digest/md5.h"
#include "digest/ripemd128.h"
#include "digest/ripemd160.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"

namespace kelvask {

const AlgorithmTable algorithmTable = {{
    {.listingFileName = "kelvask.crc32",
     .displayName = "CRC-32",
     .digest = crc32::digest,
     .renderDigest = renderWords1,
     .windowed = &crc32::windowed,
     .suffix = "crc32",
     .digestLength = 8,
     .bsdTag = "CRC32",
     .sfv = true},
    {.listingFileName = "kelvask.md5",
     .displayName = "MD5",
     .digest = md5::digest,
     .renderDigest = renderWords4,
     .windowed = &md5::windowed,
     .suffix = "md5",
     .digestLength = 32,
     .sumTool = "md5sum",
     .bsdTag = "MD5"},
    {.listingFileName = "kelvask.ripemd128",
     .displayName = "RIPEMD-128",
     .digest = ripemd128::digest,
     .renderDigest = renderWords4,
     .windowed = &ripemd128::windowed,
     .suffix = "ripemd128",
     .digestLength = 32},
    {.listingFileName = "kelvask.ripemd160",
     .displayName = "RIPEMD-160",
     .digest = ripemd160::digest,
     .renderDigest = renderWords5,
     .windowed = &ripemd160::windowed,
     .suffix = "ripemd160",
     .digestLength = 40,
     .bsdTag = "RMD160",
     .otherBsdTag = "RIPEMD160"},
    {.listingFileName = "kelvask.sha160",
     .displayName = "SHA-160 (sha-1)",
     .digest = sha1::digest,
     .renderDigest = renderWords5,
     .windowed = &sha1::windowed,
     .suffix = "sha160",
     .otherName = "sha1",
     .digestLength = 40,
     .sumTool = "sha1sum",
     .bsdTag = "SHA1"},
    {.listingFileName = "kelvask.sha256",
     .displayName = "SHA-256",
     .digest = sha256::digest,
     .renderDigest = renderWords8,
     .windowed = &sha256::windowed,
     .suffix = "sha256",
     .digestLength = 64,
     .sumTool = "sha256sum",
     .bsdTag = "SHA256"},
    {.listingFileName = "kelvask.sha384",
     .displayName = "SHA-384",
     .digest = sha384::digest,
     .renderDigest = renderWords12,
     .windowed = &sha384::windowed,
     .suffix = "sha384",
     .digestLength = 96,
     .sumTool = "sha384sum",
     .bsdTag = "SHA384"},
    {.listingFileName = "kelvask.sha512",
     .displayName = "SHA-512",
     .digest = sha512::digest,
     .renderDigest = renderWords16,
     .windowed = &sha512::windowed,
     .suffix = "sha512",
     .digestLength = 128,
     .sumTool = "sha512sum",
     .bsdTag = "SHA512"},
}};

DigestText computeDigestText(const AlgorithmEntry& entry, const std::uint8_t* data,
                             std::size_t size) {
    return renderDigestText(entry, entry.digest(data, size));
}

DigestText renderDigestText(const AlgorithmEntry& entry, const DigestWords& words) {
    return DigestText{textBuffer, entry.renderDigest(words, textBuffer)};
}

}  // namespace kelvask
