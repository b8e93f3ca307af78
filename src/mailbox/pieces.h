// What the reader and the write-back agree on about the working copy and
// how it is read.
#pragma once

#include <cstddef>

namespace morva {

// The longest piece of a line taken at once (a line buffer of 1024 bytes):
// a longer line is met as several pieces, and only the first can be a
// separator or a header.
constexpr std::size_t PIECE_MAX = 1023;

// Bytes taken at a time: the mailbox's read blocks, the working copy's when
// the write-back reads it, and the write-back's buffer. Measured from 64 KiB
// to 2 MiB, no size was better than another by more than the noise, except
// that the reader was slowest with the smallest blocks on the largest
// mailboxes; one size serves all three.
constexpr std::size_t BLOCK_SIZE = 1 << 21;

}  // namespace morva
