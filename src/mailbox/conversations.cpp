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

// A table from 64-bit keys (never 0) to indexes, open addressing, with room
// for n keys at two thirds full.
class KeyTable {
 public:
  explicit KeyTable(std::size_t n) : slots_(n + n / 2 + 1) {}
  // The index of key, or -1.
  int find(std::uint64_t key) const {
    for (std::size_t i = slot(key); slots_[i].key != 0; i = after(i)) {
      if (slots_[i].key == key) return slots_[i].value;
    }
    return -1;
  }
  // A key given more than once keeps its lowest index, whatever the order.
  void add(std::uint64_t key, int value) {
    std::size_t i = slot(key);
    for (; slots_[i].key != 0; i = after(i)) {
      if (slots_[i].key == key) {
        slots_[i].value = std::min(slots_[i].value, value);
        return;
      }
    }
    slots_[i] = {key, value};
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    int value = -1;
  };
  // The key mixed, then scaled to the table: a slot for any size.
  std::size_t slot(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>((static_cast<unsigned __int128>(key) * slots_.size()) >> 64);
  }
  std::size_t after(std::size_t i) const { return i + 1 < slots_.size() ? i + 1 : 0; }
  std::vector<Slot> slots_;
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

// The thread structure over the entries in file order (indexes into e_).
// The links are made in that order, so the first of a duplicate id keeps it
// and a loop is cut at the link that would close it.
class Threading {
 public:
  explicit Threading(std::size_t count) : n_(count), e_(n_), ids_(n_), parent_(n_, -1), date_(n_) {}

  // The list's entries in file order, placed by msgno where those are 1 to
  // n as the reader numbers them, else sorted; their ids in the table. False
  // when the list is not n long.
  bool take_list() {
    std::size_t listed = 0;
    bool placed = true;
    for (MboxEntry* e = mailbox.head; e && listed <= n_; e = e->next, ++listed) {
      auto i = static_cast<std::size_t>(e->msgno) - 1;
      if (placed && e->msgno >= 1 && i < n_ && !e_[i]) {
        e_[i] = e;
        add_id(i);
      } else {
        placed = false;
      }
    }
    if (listed != n_) return false;
    if (!placed) take_sorted();
    return true;
  }

  void make_list(bool backwards) {
    if (n_ == 0) return;
    link();
    walk(backwards);
  }

 private:
  void take_sorted() {
    e_.clear();
    for (MboxEntry* e = mailbox.head; e; e = e->next) e_.push_back(e);
    std::sort(e_.begin(), e_.end(),
              [](const MboxEntry* p, const MboxEntry* q) { return p->msgno < q->msgno; });
    ids_ = KeyTable(n_);
    for (std::size_t i = 0; i < n_; ++i) add_id(i);
  }

  void add_id(std::size_t i) {
    if (e_[i]->msgid != 0) ids_.add(e_[i]->msgid, static_cast<int>(i));
  }

  // Each message under the nearest id it names that a message here has; a
  // reply whose parent is not here (by its ids, or by its subject alone)
  // under the first thread of its subject.
  void link() {
    Trees trees(n_);
    KeyTable subjects(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      const MboxEntry& e = *e_[i];
      date_[i] = sort_date(e);
      bool answers = false;
      for (std::uint64_t id : e.parents) {
        if (id == 0) continue;
        answers = true;
        int j = ids_.find(id);
        if (j >= 0 && trees.join(static_cast<int>(i), j)) {
          parent_[i] = j;
          break;
        }
      }
      if (parent_[i] >= 0) continue;
      std::uint64_t key = subject_key(e.subject);
      if (key == 0) continue;
      // The subject's first thread began with a message that had no parent
      // either, so this link closes no loop.
      int first = subjects.find(key);
      if (first < 0)
        subjects.add(key, static_cast<int>(i));
      else if ((answers || is_reply(e.subject)) && trees.join(static_cast<int>(i), first))
        parent_[i] = first;
    }
  }

  struct Thread {
    std::int64_t newest;
    std::size_t first;  // index of its first message: ties
    std::size_t begin, end;
  };

  // Each thread's messages, a message before its replies, replies by date;
  // then the threads by their newest message.
  void walk(bool backwards) {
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
    auto by_date = [this](int a, int b) {
      std::int64_t x = date_[static_cast<std::size_t>(a)], y = date_[static_cast<std::size_t>(b)];
      return x != y ? x < y : a < b;
    };
    for (std::size_t i = 0; i < n_; ++i) {
      if (first_child[i + 1] - first_child[i] > 1)
        std::sort(children.begin() + static_cast<std::ptrdiff_t>(first_child[i]),
                  children.begin() + static_cast<std::ptrdiff_t>(first_child[i + 1]), by_date);
    }
    std::vector<int> shown;
    shown.reserve(n_);
    std::vector<Thread> threads;
    std::vector<int> depth(n_, 0);
    std::vector<int> stack;
    for (std::size_t root = 0; root < n_; ++root) {
      if (parent_[root] >= 0) continue;
      Thread t{INT64_MIN, root, shown.size(), 0};
      stack.push_back(static_cast<int>(root));
      while (!stack.empty()) {
        auto i = static_cast<std::size_t>(stack.back());
        stack.pop_back();
        shown.push_back(static_cast<int>(i));
        t.newest = std::max(t.newest, date_[i]);
        for (std::size_t c = first_child[i + 1]; c-- > first_child[i];) {
          depth[static_cast<std::size_t>(children[c])] = depth[i] + 1;
          stack.push_back(children[c]);
        }
      }
      t.end = shown.size();
      threads.push_back(t);
    }
    std::sort(threads.begin(), threads.end(), [backwards](const Thread& a, const Thread& b) {
      bool less = a.newest != b.newest ? a.newest < b.newest : a.first < b.first;
      bool greater = a.newest != b.newest ? a.newest > b.newest : a.first > b.first;
      return backwards ? greater : less;
    });
    link_list(threads, shown, depth);
  }

  // The list in the threads' order, in one pass (nothing is allocated from
  // here on, so the list is whole or as it was): a closed thread's replies
  // folded away under its first message and numbered with its row.
  void link_list(const std::vector<Thread>& threads, const std::vector<int>& shown,
                 const std::vector<int>& depth) {
    MboxEntry* last = nullptr;
    int row = 0, folded = 0;
    for (const Thread& t : threads) {
      bool closed = (e_[t.first]->fold & FOLD_CLOSED) != 0;
      for (std::size_t k = t.begin; k < t.end; ++k) {
        auto i = static_cast<std::size_t>(shown[k]);
        MboxEntry* e = e_[i];
        e->depth = static_cast<std::uint8_t>(std::min(depth[i], 255));
        e->fold = k == t.begin ? (e->fold & FOLD_CLOSED) : closed ? FOLD_HIDDEN : 0;
        if (e->fold & FOLD_HIDDEN)
          ++folded;
        else
          ++row;
        e->position = row;
        e->prev = last;
        (last ? last->next : mailbox.head) = e;
        last = e;
      }
    }
    last->next = nullptr;
    mailbox.folded_away = folded;
  }

  std::size_t n_;
  std::vector<MboxEntry*> e_;
  KeyTable ids_;  // Message-Id to index
  std::vector<int> parent_;
  std::vector<std::int64_t> date_;
};

}  // namespace

bool link_threads(bool backwards) {
  Threading threading(static_cast<std::size_t>(std::max(mailbox.msgcount, 0)));
  if (!threading.take_list()) return false;
  threading.make_list(backwards);
  return true;
}

std::string_view subject_base(std::string_view subject) {
  subject = without_blanks(subject);
  while (std::size_t n = reply_mark_length(subject)) subject = without_blanks(subject.substr(n));
  return subject;
}

}  // namespace morva
