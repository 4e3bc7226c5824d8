#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "scan/algorithm_table.h"

namespace kelvask {

// Inputs larger than this are read in windows of this size: pages ahead of
// the digest are made present a window at a time, pages behind it dropped.
inline constexpr std::size_t defaultDigestWindow = std::size_t{1} << 20;

// An input that cannot be mapped whole (a 32-bit program has no room for a
// view of a few GiB) is read through successive views of at most this size,
// each released before the next is made.
inline constexpr std::size_t defaultViewLimit = std::size_t{64} << 20;

// Digests an input that is held open: mapped read-only (whole, or in windows
// when larger than `window`; through bounded views when it cannot be mapped
// whole), digested under the guard against lost pages, unmapped. The text
// lies in the scan's text buffer; false, with nothing rendered, if the input
// could not be mapped or read to its end, or changed while it was read. The
// file stays open: its owner closes it.
bool digestInput(const AlgorithmEntry& entry, const platform::InputFile& input, std::size_t window,
                 DigestText& text, std::size_t viewLimit = defaultViewLimit);

}  // namespace kelvask
