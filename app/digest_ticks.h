#pragma once

#include <cstdint>

namespace kelvask {

// The digests the check window shows of a file, bit i for algorithmTable[i],
// kept between runs as the platform keeps settings.
// CRC-32, MD5, SHA-1 and SHA-256 at first: what download pages publish.
std::uint32_t defaultDigestTicks();
// The ticks kept; the default when none are, or what is kept is not ours.
std::uint32_t readDigestTicks();
void writeDigestTicks(std::uint32_t ticked);

}  // namespace kelvask
