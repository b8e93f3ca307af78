// Finding a word in message text as it is stored, ASCII letters in either
// case, many bytes at a time: the body search of the index goes through whole
// mailboxes with it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace morva {

namespace word_detail {

// Candidate starts are looked for this many at a time.
constexpr std::size_t WORD_CHUNK = 64;

// The word's first and last bytes, each with the case bit (0x20) to set in
// the text before comparing where the byte is a letter: a text byte t then
// matches the lower-case letter c exactly when (t | 0x20) == c.
struct EndBytes {
  char first, first_case, last, last_case;
  std::size_t last_at;
};

#if defined(__x86_64__)
// 16 bytes at a time (SSE2), as every x86-64 processor can.
struct BaseLanes {
  // Bit i: the text from p + i begins and ends as the word does.
  static std::uint64_t candidates(const char* p, const EndBytes& w) {
    const __m128i first = _mm_set1_epi8(w.first), first_case = _mm_set1_epi8(w.first_case);
    const __m128i last = _mm_set1_epi8(w.last), last_case = _mm_set1_epi8(w.last_case);
    std::uint64_t bits = 0;
    for (int i = 0; i < static_cast<int>(WORD_CHUNK); i += 16) {
      auto load = [](const char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      };
      __m128i a = _mm_cmpeq_epi8(_mm_or_si128(load(p + i), first_case), first);
      __m128i b = _mm_cmpeq_epi8(_mm_or_si128(load(p + i + w.last_at), last_case), last);
      bits |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_and_si128(a, b))) << i;
    }
    return bits;
  }
};

// 32 bytes at a time, where the processor has AVX2.
struct Avx2Lanes {
  [[gnu::target("avx2")]] static __m256i load32(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }

  [[gnu::target("avx2")]] static std::uint64_t candidates(const char* p, const EndBytes& w) {
    const __m256i first = _mm256_set1_epi8(w.first), first_case = _mm256_set1_epi8(w.first_case);
    const __m256i last = _mm256_set1_epi8(w.last), last_case = _mm256_set1_epi8(w.last_case);
    std::uint64_t bits = 0;
    for (int i = 0; i < static_cast<int>(WORD_CHUNK); i += 32) {
      __m256i a = _mm256_cmpeq_epi8(_mm256_or_si256(load32(p + i), first_case), first);
      __m256i b = _mm256_cmpeq_epi8(_mm256_or_si256(load32(p + i + w.last_at), last_case), last);
      auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
      bits |= static_cast<std::uint64_t>(mask) << i;
    }
    return bits;
  }
};
#else
// A byte at a time elsewhere.
struct BaseLanes {
  static std::uint64_t candidates(const char* p, const EndBytes& w) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < WORD_CHUNK; ++i) {
      bool a = static_cast<char>(p[i] | w.first_case) == w.first;
      bool b = static_cast<char>(p[i + w.last_at] | w.last_case) == w.last;
      bits |= static_cast<std::uint64_t>(a && b) << i;
    }
    return bits;
  }
};
#endif

// Whether the text at p holds the folded word, ASCII letters in either case.
inline bool folded_at(const char* p, std::string_view folded) {
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (ascii_lower(p[i]) != folded[i]) return false;
  }
  return true;
}

// The first start in [p, end) of the folded word, or null: whole chunks by
// their candidates, the rest byte by byte. Inlined into each caller, so that
// the lanes are inlined with the caller's instruction set.
template <class Lanes>
[[gnu::always_inline]] inline const char* find_from(const char* p, const char* end,
                                                    std::string_view folded, const EndBytes& w) {
  // A chunk's loads reach w.last_at bytes past it.
  for (; static_cast<std::size_t>(end - p) >= WORD_CHUNK + w.last_at; p += WORD_CHUNK) {
    for (std::uint64_t bits = Lanes::candidates(p, w); bits; bits &= bits - 1) {
      const char* at = p + std::countr_zero(bits);
      if (folded_at(at, folded)) return at;
    }
  }
  for (; static_cast<std::size_t>(end - p) >= folded.size(); ++p) {
    if (folded_at(p, folded)) return p;
  }
  return nullptr;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline const char* find_from_avx2(const char* p, const char* end,
                                                          std::string_view folded,
                                                          const EndBytes& w) {
  return find_from<Avx2Lanes>(p, end, folded, w);
}
#endif

}  // namespace word_detail

// A word to look for in text as stored: its ASCII letters match in either
// case, every other byte only itself. Not empty.
class FoldedWord {
 public:
  explicit FoldedWord(std::string_view word) {
    for (char c : word) folded_ += ascii_lower(c);
    auto case_bit = [](char c) { return ascii_is_letter(c) ? '\x20' : '\0'; };
    char first = folded_.front(), last = folded_.back();
    ends_ = {first, case_bit(first), last, case_bit(last), folded_.size() - 1};
  }

  std::size_t size() const { return folded_.size(); }

  // The first place in text where the word occurs, or null.
  const char* find_in(std::string_view text) const {
    const char* p = text.data();
    const char* end = p + text.size();
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !mailbox_faults().narrow_scan)
      return word_detail::find_from_avx2(p, end, folded_, ends_);
#endif
    return word_detail::find_from<word_detail::BaseLanes>(p, end, folded_, ends_);
  }

 private:
  std::string folded_;
  word_detail::EndBytes ends_;
};

}  // namespace morva
