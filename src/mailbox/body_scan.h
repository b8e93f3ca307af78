// The body scan of the mailbox reader: line feeds found many bytes at a
// time, and the run of body lines that go to the working copy unchanged.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace morva {

// Bytes searched at once.
constexpr std::size_t SCAN_CHUNK = 64;

// A mask of the line feeds among the SCAN_CHUNK bytes from p (bit i: p[i]).
inline std::uint64_t chunk_feeds(const char* p) {
  std::uint64_t feeds = 0;
#if defined(__x86_64__)
  // 16 bytes at a time (SSE2), as every x86-64 processor can.
  const __m128i lf = _mm_set1_epi8('\n');
  for (int i = 0; i < static_cast<int>(SCAN_CHUNK); i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    feeds |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))) << i;
  }
#else
  for (int i = 0; i < static_cast<int>(SCAN_CHUNK); ++i)
    feeds |= static_cast<std::uint64_t>(p[i] == '\n') << i;
#endif
  return feeds;
}

// The first line feed in the window from p, or null. Most lines end within a
// chunk, which is looked at whole before the library search takes over.
inline const char* find_feed(const char* p, std::size_t window) {
  if (window >= SCAN_CHUNK) {
    if (std::uint64_t feeds = chunk_feeds(p)) return p + std::countr_zero(feeds);
    p += SCAN_CHUNK;
    window -= SCAN_CHUNK;
  }
  return static_cast<const char*>(std::memchr(p, '\n', window));
}

inline bool begins_with(const char* p, const char* end, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (*p != prefix[0] || static_cast<std::size_t>(end - p) < prefix.size()) return false;
  return std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// The end of the run of body lines from start: whole lines that fit in one
// piece, end in the copy's own line end (end_length bytes) and do not begin
// with the separator (not empty; start does not begin with it), stopping
// short of end by more than PIECE_MAX bytes. Reads one byte before start and
// one past each chunk, which the reader's block leaves room for.
const char* scan_body(const char* start, const char* end, std::string_view separator,
                      std::size_t end_length);

}  // namespace morva
