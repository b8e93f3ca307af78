// Conversations: the subject a reply shares with what it answers, and the
// threaded view. Building the view takes time and memory in proportion to the
// number of messages whatever their headers say: ids are hashes looked up in
// a table, loops are refused by a union-find as links are made, and the
// trees are walked without recursion.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace morva {

namespace {

// The reply and forward marks of the languages mail is mostly written in.
constexpr std::string_view kReplyMarks[] = {"re", "fwd", "fw", "aw", "sv", "antw", "wg"};

std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The length of a mark with its colon at the start of text ("Re:", "FWD:",
// "Re[2]:"), or 0.
std::size_t reply_mark_length(std::string_view text) {
  for (std::string_view mark : kReplyMarks) {
    if (!starts_nocase(text, mark)) continue;
    std::size_t i = mark.size();
    if (i < text.size() && text[i] == '[') {
      std::size_t close = text.find(']', i);
      if (close == std::string_view::npos) continue;
      for (std::size_t d = i + 1; d < close; ++d) {
        if (!ascii_is_digit(text[d])) return 0;
      }
      i = close + 1;
    }
    if (i < text.size() && text[i] == ':') return i + 1;
  }
  return 0;
}

bool is_reply(std::string_view subject) { return reply_mark_length(without_blanks(subject)) > 0; }

// A table from 64-bit keys (never 0) to indexes, open addressing.
class KeyTable {
 public:
  explicit KeyTable(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size <<= 1;
    keys_.assign(size, 0);
    values_.assign(size, -1);
    mask_ = size - 1;
  }
  // The index of key, or -1.
  int find(std::uint64_t key) const {
    for (std::size_t i = slot(key); keys_[i] != 0; i = (i + 1) & mask_) {
      if (keys_[i] == key) return values_[i];
    }
    return -1;
  }
  // The first index given for a key keeps it.
  void add(std::uint64_t key, int value) {
    std::size_t i = slot(key);
    for (; keys_[i] != 0; i = (i + 1) & mask_) {
      if (keys_[i] == key) return;
    }
    keys_[i] = key;
    values_[i] = value;
  }

 private:
  std::size_t slot(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & mask_;
  }
  std::vector<std::uint64_t> keys_;
  std::vector<int> values_;
  std::size_t mask_ = 0;
};

// Which messages already hang together, so that a link closing a loop is
// seen before it is made.
class Trees {
 public:
  explicit Trees(std::size_t n) : up_(n) { std::iota(up_.begin(), up_.end(), 0); }
  // Links the tree of child under parent's; false when they are one tree.
  bool join(int child, int parent) {
    int a = root(child), b = root(parent);
    if (a == b) return false;
    up_[static_cast<std::size_t>(a)] = b;
    return true;
  }

 private:
  int root(int i) {
    while (up_[static_cast<std::size_t>(i)] != i) {
      int& up = up_[static_cast<std::size_t>(i)];
      up = up_[static_cast<std::size_t>(up)];
      i = up;
    }
    return i;
  }
  std::vector<int> up_;
};

// The subject_base as a key, letters in either case; 0 for an empty one.
std::uint64_t subject_key(std::string_view subject) {
  std::string_view base = subject_base(subject);
  if (base.empty()) return 0;
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : base) hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211ULL;
  return hash != 0 ? hash : 1;
}

// The messages in the order they are taken: earlier first. Links are made in
// this order, so a loop is cut where its latest link would close it.
bool earlier(const MboxEntry* p, const MboxEntry* q) {
  std::int64_t a = sort_date(*p), b = sort_date(*q);
  return a != b ? a < b : p->msgno < q->msgno;
}

// The thread structure over the messages of `by_date` (indexes into it).
class Threading {
 public:
  explicit Threading(std::vector<MboxEntry*> by_date)
      : e_(std::move(by_date)), n_(e_.size()), parent_(n_, -1), lost_(n_, false) {}

  std::vector<MboxEntry*> order(bool backwards) {
    link_by_ids();
    link_by_subjects();
    return walk(backwards);
  }

 private:
  // Each message under the nearest id it names that a message here has.
  void link_by_ids() {
    KeyTable ids(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      if (e_[i]->msgid != 0) ids.add(e_[i]->msgid, static_cast<int>(i));
    }
    Trees trees(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      bool answers = false;
      for (std::uint64_t id : e_[i]->parents) {
        if (id == 0) continue;
        answers = true;
        int j = ids.find(id);
        if (j >= 0 && trees.join(static_cast<int>(i), j)) {
          parent_[i] = j;
          break;
        }
      }
      // A reply whose parent is not here, by its ids or by its subject alone.
      lost_[i] = parent_[i] < 0 && (answers || is_reply(e_[i]->subject));
    }
  }

  // A lost reply under the earliest thread of its subject. That thread's
  // first message is never lost itself, so no loop can form.
  void link_by_subjects() {
    KeyTable subjects(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      if (parent_[i] >= 0) continue;
      std::uint64_t key = subject_key(e_[i]->subject);
      if (key == 0) continue;
      int first = subjects.find(key);
      if (first < 0)
        subjects.add(key, static_cast<int>(i));
      else if (lost_[i])
        parent_[i] = first;
    }
  }

  struct Thread {
    std::int64_t newest;
    int msgno;  // of its first message: ties
    std::size_t begin, end;
  };

  // Each thread's messages, a message before its replies, replies by date;
  // then the threads by their newest message.
  std::vector<MboxEntry*> walk(bool backwards) {
    std::vector<std::size_t> first_child(n_ + 1, 0);
    for (int p : parent_) {
      if (p >= 0) ++first_child[static_cast<std::size_t>(p) + 1];
    }
    std::partial_sum(first_child.begin(), first_child.end(), first_child.begin());
    std::vector<int> children(first_child[n_]);
    std::vector<std::size_t> filled(first_child.begin(), first_child.end() - 1);
    for (std::size_t i = 0; i < n_; ++i) {
      if (parent_[i] >= 0)
        children[filled[static_cast<std::size_t>(parent_[i])]++] = static_cast<int>(i);
    }
    std::vector<MboxEntry*> shown;
    shown.reserve(n_);
    std::vector<Thread> threads;
    std::vector<int> depth(n_, 0);
    std::vector<int> stack;
    for (std::size_t root = 0; root < n_; ++root) {
      if (parent_[root] >= 0) continue;
      Thread t{INT64_MIN, e_[root]->msgno, shown.size(), 0};
      stack.push_back(static_cast<int>(root));
      while (!stack.empty()) {
        auto i = static_cast<std::size_t>(stack.back());
        stack.pop_back();
        e_[i]->depth = static_cast<std::uint8_t>(std::min(depth[i], 255));
        shown.push_back(e_[i]);
        t.newest = std::max(t.newest, sort_date(*e_[i]));
        for (std::size_t c = first_child[i + 1]; c-- > first_child[i];) {
          depth[static_cast<std::size_t>(children[c])] = depth[i] + 1;
          stack.push_back(children[c]);
        }
      }
      t.end = shown.size();
      threads.push_back(t);
    }
    std::sort(threads.begin(), threads.end(), [backwards](const Thread& a, const Thread& b) {
      bool less = a.newest != b.newest ? a.newest < b.newest : a.msgno < b.msgno;
      bool greater = a.newest != b.newest ? a.newest > b.newest : a.msgno > b.msgno;
      return backwards ? greater : less;
    });
    std::vector<MboxEntry*> out;
    out.reserve(n_);
    for (const Thread& t : threads)
      out.insert(out.end(), shown.begin() + t.begin, shown.begin() + t.end);
    return out;
  }

  std::vector<MboxEntry*> e_;
  std::size_t n_;
  std::vector<int> parent_;
  std::vector<bool> lost_;
};

}  // namespace

std::int64_t sort_date(const MboxEntry& e) { return e.date >= 0 ? e.date : INT64_MIN; }

std::vector<MboxEntry*> thread_order(const std::vector<MboxEntry*>& entries, bool backwards) {
  std::vector<MboxEntry*> by_date = entries;
  std::sort(by_date.begin(), by_date.end(), earlier);
  return Threading(std::move(by_date)).order(backwards);
}

std::string_view subject_base(std::string_view subject) {
  subject = without_blanks(subject);
  while (std::size_t n = reply_mark_length(subject)) subject = without_blanks(subject.substr(n));
  return subject;
}

}  // namespace morva
