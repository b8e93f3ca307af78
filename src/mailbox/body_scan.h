// The body scan of the mailbox reader: line feeds found many bytes at a
// time, and the run of body lines that go to the working copy unchanged.
// Included by the reader alone: it is inlined there, since it runs for every
// line of a mailbox whose line ends are not the working copy's.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"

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

// The parts of the scan; scan_body below is the whole of it.
namespace scan_detail {

// Message bodies are searched SCAN_CHUNK bytes at a time: a mask of the chunk's
// line feeds, and whether one of them may stop a run of body lines: its line
// end is not the copy's (CR LF when crlf, else a bare LF), or the next line
// begins with the byte first. The masks read one byte before the chunk and
// one after it. All line feeds are tested at once: a branch for each would be
// guessed wrong about once a line.
struct ChunkMasks {
  std::uint64_t feeds;
  bool stop;
};

#if defined(__x86_64__)
// 16 bytes at a time (SSE2), as every x86-64 processor can.
struct BaseChunks {
  static std::uint64_t feeds(const char* p) { return chunk_feeds(p); }

  static ChunkMasks masks(const char* p, char first, bool crlf) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i next = _mm_set1_epi8(first);
    const __m128i cr_expected = crlf ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    __m128i stops = _mm_setzero_si128();
    for (int i = 0; i < static_cast<int>(SCAN_CHUNK); i += 16) {
      auto load = [p, i](int at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + at));
      };
      __m128i wrong_end = _mm_xor_si128(_mm_cmpeq_epi8(load(-1), cr), cr_expected);
      __m128i stop = _mm_or_si128(wrong_end, _mm_cmpeq_epi8(load(1), next));
      stops = _mm_or_si128(stops, _mm_and_si128(_mm_cmpeq_epi8(load(0), lf), stop));
    }
    return {feeds(p), _mm_movemask_epi8(stops) != 0};
  }
};

// 32 bytes at a time, where the processor has AVX2: the body scan is most of
// the reader's own work, and this halves it.
struct Avx2Chunks {
  [[gnu::target("avx2")]] static __m256i load32(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }

  [[gnu::target("avx2")]] static ChunkMasks masks(const char* p, char first, bool crlf) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i next = _mm256_set1_epi8(first);
    const __m256i cr_expected = crlf ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
    __m256i stops = _mm256_setzero_si256();
    std::uint64_t feeds = 0;
    for (int i = 0; i < static_cast<int>(SCAN_CHUNK); i += 32) {
      const char* at = p + i;
      __m256i is_lf = _mm256_cmpeq_epi8(load32(at), lf);
      __m256i wrong_end = _mm256_xor_si256(_mm256_cmpeq_epi8(load32(at - 1), cr), cr_expected);
      __m256i stop = _mm256_or_si256(wrong_end, _mm256_cmpeq_epi8(load32(at + 1), next));
      stops = _mm256_or_si256(stops, _mm256_and_si256(is_lf, stop));
      feeds |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(is_lf)))
               << i;
    }
    return {feeds, !_mm256_testz_si256(stops, stops)};
  }
};
#else
// A byte at a time elsewhere.
struct BaseChunks {
  static std::uint64_t feeds(const char* p) { return chunk_feeds(p); }

  static ChunkMasks masks(const char* p, char first, bool crlf) {
    ChunkMasks m = {feeds(p), false};
    for (std::uint64_t f = m.feeds; f; f &= f - 1) {
      int i = std::countr_zero(f);
      if ((p[i - 1] == '\r') != crlf || p[i + 1] == first) m.stop = true;
    }
    return m;
  }
};
#endif

// Where a run stands: the first line not taken into it, and whether it may go
// on past that line.
struct RunEnd {
  const char* line;
  bool going;
};

// The lines that end in the chunk at scan, one by one, while they may join the
// run that has come to line; stops at the first that may not, at its start.
// (The run's end is returned, not updated in place, so that the scan keeps it
// in a register.)
inline RunEnd take_lines(const char* scan, std::uint64_t feeds, const char* line, const char* end,
                         std::string_view separator, std::size_t end_length) {
  while (feeds) {
    const char* lf = scan + std::countr_zero(feeds);
    feeds &= feeds - 1;
    std::size_t line_end = (lf > line && lf[-1] == '\r') ? 2 : 1;
    std::size_t text_len = static_cast<std::size_t>(lf - line) + 1 - line_end;
    if (line_end != end_length || text_len >= PIECE_MAX) return {line, false};
    line = lf + 1;
    if (begins_with(line, end, separator)) return {line, false};
  }
  return {line, true};
}

// The two chunks from scan join the run whole when no line feed in them may
// stop it, one of them has a line feed (so no line in them is long) and the
// line that has come to line ends in time; line then moves past their last
// line feed. Most of a body goes this way, one test for both chunks.
template <class Chunks>
[[gnu::always_inline]] inline bool take_pair(const char* scan, const char*& line, char first,
                                             bool crlf) {
  ChunkMasks a = Chunks::masks(scan, first, crlf);
  ChunkMasks b = Chunks::masks(scan + SCAN_CHUNK, first, crlf);
  const char* first_feed =
      a.feeds ? scan + std::countr_zero(a.feeds) : scan + SCAN_CHUNK + std::countr_zero(b.feeds);
  if ((a.stop | b.stop) || (a.feeds | b.feeds) == 0 ||
      static_cast<std::size_t>(first_feed - line) >= PIECE_MAX)
    return false;
  line = b.feeds ? scan + SCAN_CHUNK + std::bit_width(b.feeds) : scan + std::bit_width(a.feeds);
  return true;
}

// The end of the run of body lines from start (see PieceReader::body_run),
// which does not begin with the separator and has more than PIECE_MAX bytes
// before end. The run goes two chunks at a time where a pair joins it whole,
// else one; only a chunk with a line feed that may stop the run is looked at
// line by line. Inlined into each caller, so that the chunk masks are inlined
// with the caller's instruction set.
template <class Chunks>
[[gnu::always_inline]] inline const char* scan_run(const char* start, const char* end,
                                                   std::string_view separator,
                                                   std::size_t end_length) {
  const char* line = start;  // the first line not yet taken into the run
  bool going = true;
  char first = separator[0];
  bool crlf = end_length == 2;
  for (const char* scan = start;
       going && static_cast<std::size_t>(end - scan) > SCAN_CHUNK + PIECE_MAX; scan += SCAN_CHUNK) {
    if (scan != start && static_cast<std::size_t>(end - scan) > 2 * SCAN_CHUNK + PIECE_MAX &&
        take_pair<Chunks>(scan, line, first, crlf)) {
      scan += SCAN_CHUNK;
      continue;
    }
    ChunkMasks m = Chunks::masks(scan, first, crlf);
    if (m.feeds == 0) {
      going = static_cast<std::size_t>(scan + SCAN_CHUNK - line) <= PIECE_MAX;
    } else if (!m.stop && scan != start &&
               static_cast<std::size_t>(scan + std::countr_zero(m.feeds) - line) < PIECE_MAX) {
      line = scan + std::bit_width(m.feeds);
    } else {
      RunEnd run = take_lines(scan, m.feeds, line, end, separator, end_length);
      line = run.line;
      going = run.going;
    }
  }
  return line;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline const char* scan_run_avx2(const char* start, const char* end,
                                                         std::string_view separator,
                                                         std::size_t end_length) {
  return scan_run<Avx2Chunks>(start, end, separator, end_length);
}
#endif

}  // namespace scan_detail

// The end of the run of body lines from start: whole lines that fit in one
// piece, end in the copy's own line end (end_length bytes) and do not begin
// with the separator (not empty; start does not begin with it), stopping
// short of end by more than PIECE_MAX bytes. Reads one byte before start and
// one past each chunk, which the reader's block leaves room for.
inline const char* scan_body(const char* start, const char* end, std::string_view separator,
                             std::size_t end_length) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !mailbox_faults().narrow_scan)
    return scan_detail::scan_run_avx2(start, end, separator, end_length);
#endif
  return scan_detail::scan_run<scan_detail::BaseChunks>(start, end, separator, end_length);
}

}  // namespace morva
