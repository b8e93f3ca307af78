// The body search of the index: message bodies read from the working copy
// in large blocks and searched for a word as they are stored.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "mailbox/word_search.h"
#include "platform/files.h"

namespace morva {

namespace {

// Where the header block's empty line ends in text ("\n\n" or "\n\r\n": a
// complete line, then an empty one), or null. A line feed too near the end to
// tell is looked at again by the next window, which overlaps this one.
const char* after_empty_line(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (end - p >= 2 && (p = static_cast<const char*>(
                              std::memchr(p, '\n', static_cast<std::size_t>(end - p - 1))))) {
    if (p[1] == '\n') return p + 2;
    if (p[1] == '\r' && end - p >= 3 && p[2] == '\n') return p + 3;
    ++p;
  }
  return nullptr;
}
constexpr std::size_t kEmptyLineOverlap = 2;  // bytes of "\n\r\n" but the last

class BodySearch {
 public:
  BodySearch(Stream* copy, std::string_view word)
      : copy_(copy), word_(word), block_(new (std::nothrow) char[BLOCK_SIZE]) {}

  bool usable() const { return copy_ != nullptr && block_ != nullptr; }

  bool body_holds(const MboxEntry& e) {
    entry_ = &e;
    FilePos end = e.offset + e.size;
    FilePos body = find(e.offset, end, kEmptyLineOverlap, after_empty_line);
    if (body < 0) return false;
    auto in_word = [this](std::string_view text) { return word_.find_in(text); };
    return find(body, end, word_.size() - 1, in_word) >= 0;
  }

 private:
  // The copy's position that finder gives in [from, to), or -1. Windows of
  // at most a block overlap by the bytes a find may need beyond a window.
  template <class Finder>
  FilePos find(FilePos from, FilePos to, std::size_t overlap, Finder finder) {
    while (from < to) {
      std::string_view w = window(from, to);
      if (const char* hit = finder(w)) return from + (hit - w.data());
      auto taken = static_cast<FilePos>(w.size() - std::min(w.size(), overlap));
      if (from + static_cast<FilePos>(w.size()) >= to || taken == 0) return -1;
      from += taken;
    }
    return -1;
  }

  // The copy's bytes from `from` up to `to`, at most a block of them (fewer
  // where the copy ends). A read takes along the messages that follow the
  // current one both in the list and in the copy, so that a list in file
  // order is read in whole blocks, and a sorted one a message at a time.
  std::string_view window(FilePos from, FilePos to) {
    FilePos want = std::min(to, from + static_cast<FilePos>(BLOCK_SIZE));
    if (from < start_ || want > start_ + static_cast<FilePos>(length_)) {
      FilePos read_to = want;
      for (const MboxEntry* e = entry_->next;
           e && e->offset == read_to && e->offset + e->size - from <= FilePos{BLOCK_SIZE};
           e = e->next)
        read_to = e->offset + e->size;
      start_ = from;
      length_ =
          stream_read_raw_at(copy_, from, block_.get(), static_cast<std::size_t>(read_to - from));
    }
    auto at = static_cast<std::size_t>(from - start_);
    auto n = static_cast<std::size_t>(std::max<FilePos>(0, want - from));
    return std::string_view(block_.get() + at, std::min(n, length_ - std::min(at, length_)));
  }

  Stream* copy_;
  FoldedWord word_;
  std::unique_ptr<char[]> block_;
  FilePos start_ = 0;       // the copy's position of the block's first byte
  std::size_t length_ = 0;  // bytes in the block
  const MboxEntry* entry_ = nullptr;
};

}  // namespace

MboxEntry* find_body_text(MboxEntry* from, std::string_view word) {
  if (word.empty()) return nullptr;
  BodySearch search(mailbox.copyfile, word);
  if (!search.usable()) return nullptr;
  for (MboxEntry* e = from; e != nullptr; e = e->next) {
    if (search.body_holds(*e)) return e;
  }
  return nullptr;
}

}  // namespace morva
