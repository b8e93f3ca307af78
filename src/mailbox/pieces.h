// What the reader and the write-back agree on about the working copy.
#pragma once

#include <cstddef>

namespace morva {

// The longest piece of a line taken at once (a line buffer of 1024 bytes):
// a longer line is met as several pieces, and only the first can be a
// separator or a header.
constexpr std::size_t PIECE_MAX = 1023;

}  // namespace morva
