// The message record: the list of entries, the state of the open mailbox, the
// change tracking of the read and deleted states, and the MIME codes.
#include <new>

#include "config/config.h"
#include "mailbox/mailbox.h"
#include "support/support.h"

namespace morva {

// Holds the one open mailbox and the functions that change its doubly linked entry list and
// counters. Entries join through mbox_append, which numbers them from 1. Changes to the read and
// deleted states pass through toggle_changed, whose changecount decides in update_mailbox whether
// the file is written at all. The fold functions flip a bit on a thread's first entry and leave
// the list's new arrangement to sort_mbox, while shown_next and shown_prev step over hidden
// entries. The content type and encoding classifiers stand apart and touch no mailbox state.
MailboxState mailbox;

namespace {

MailboxFaults g_faults;

bool contains_nocase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (starts_nocase(text.substr(i), word)) return true;
  }
  return false;
}

// A subtype table: the first prefix that S begins with gives its code.
struct Subtype {
  std::string_view prefix;
  int code;
};

// Rows are tried in order and match as prefixes, so a longer prefix must stand before a shorter
// one that it begins with.
int match_subtype(std::string_view s, std::initializer_list<Subtype> table, int otherwise) {
  for (const Subtype& row : table) {
    if (starts_nocase(s, row.prefix)) return row.code;
  }
  return otherwise;
}

// text/plain counts as Latin-1 when its charset parameter names iso-8859-1.
int text_plain_code(std::string_view s) {
  constexpr std::string_view kCharset = "charset";
  // The first "charset" found decides and later ones are not looked at. For "/plain; charset =
  // "ISO-8859-1"" the blanks, the equals sign and the opening quote are stepped over, and the rest
  // gives CT_TEXT_LATIN1.
  for (std::size_t i = 0; i + kCharset.size() <= s.size(); ++i) {
    if (!starts_nocase(s.substr(i), kCharset)) continue;
    std::string_view rest = skip_blanks(s.substr(i + kCharset.size()));
    if (rest.empty() || rest[0] != '=') return CT_TEXT_PLAIN;
    rest = skip_blanks(rest.substr(1));
    if (!rest.empty() && rest[0] == '"') rest.remove_prefix(1);
    return starts_nocase(rest, "iso-8859-1") ? CT_TEXT_LATIN1 : CT_TEXT_PLAIN;
  }
  return CT_TEXT_PLAIN;
}

int text_code(std::string_view s) {
  if (starts_nocase(s, "/plain")) return text_plain_code(s);
  return match_subtype(
      s, {{"/richtext", CT_TEXT_RICH}, {"/enriched", CT_TEXT_RICH}, {"/html", CT_TEXT_HTML}},
      CT_TEXT_OTHER);
}

}  // namespace

int classify_content_type(std::string_view value) {
  std::string_view v = skip_blanks(value);
  struct Family {
    std::string_view name;
    std::initializer_list<Subtype> subtypes;
    int otherwise;
  };
  static const Family kFamilies[] = {
      {"image", {{"/gif", CT_IMAGE_GIF}, {"/jpeg", CT_IMAGE_JPEG}}, CT_IMAGE_OTHER},
      {"audio", {{"/au", CT_AUDIO_AU}}, CT_AUDIO_OTHER},
      {"video", {{"/mpeg", CT_VIDEO_MPEG}}, CT_VIDEO_OTHER},
      {"application", {{"/octet-stream", CT_APP_OCTET}}, CT_APP_OTHER},
      {"multipart",
       {{"/mixed", CT_MULTI_MIXED}, {"/alternative", CT_MULTI_ALT}, {"/digest", CT_MULTI_DIGEST}},
       CT_MULTI_OTHER},
      {"message",
       {{"/rfc822", CT_MSG_RFC822}, {"/rfc2822", CT_MSG_RFC822}, {"/delivery-status", CT_MSG_DSN}},
       CT_MSG_OTHER},
  };
  // Text goes first and apart from the table because its code can depend on a parameter, not just
  // on the subtype.
  if (starts_nocase(v, "text")) return text_code(v.substr(4));
  for (const Family& f : kFamilies) {
    if (starts_nocase(v, f.name))
      return match_subtype(v.substr(f.name.size()), f.subtypes, f.otherwise);
  }
  return CT_UNKNOWN;
}

int classify_encoding(std::string_view value) {
  std::string_view v = skip_blanks(value);
  int code = match_subtype(v,
                           {{"7bit", TE_7BIT},
                            {"8bit", TE_8BIT},
                            {"binary", TE_BINARY},
                            {"quoted-printable", TE_QP},
                            {"base64", TE_BASE64}},
                           TE_UNKNOWN);
  // Looked for anywhere in the value, so "x-uuencode" counts too, but only when no prefix in the
  // table matched.
  if (code == TE_UNKNOWN && contains_nocase(v, "uuencode")) return TE_UUENCODE;
  return code;
}

MailboxFaults& mailbox_faults() { return g_faults; }

// A negative count means no limit. A count of 2 lets two calls through, then every later one is
// refused, since zero is never counted below.
bool mailbox_may_allocate() {
  int& left = g_faults.allocations_left;
  if (left < 0) return true;
  if (left == 0) return false;
  --left;
  return true;
}

MboxEntry* mbox_last() {
  MboxEntry* e = mailbox.head;
  while (e && e->next) e = e->next;
  return e;
}

MboxEntry* mbox_at(int position) {
  MboxEntry* e = mailbox.head;
  while (e && e->position != position) e = e->next;
  return e;
}

// from only says where the walk to the end begins: passing the last entry spares going through the
// whole list. On failure the list is unchanged. msgcount is not raised here, yet sort_mbox reports
// an error when it differs from the list's length.
MboxEntry* mbox_append(MboxEntry* from) {
  MboxEntry* entry = mailbox_may_allocate() ? new (std::nothrow) MboxEntry : nullptr;
  if (!entry) return nullptr;
  if (!mailbox.head) {
    mailbox.head = entry;
    entry->position = 1;
    return entry;
  }
  MboxEntry* last = from ? from : mailbox.head;
  while (last->next) last = last->next;
  last->next = entry;
  entry->prev = last;
  entry->position = last->position + 1;
  return entry;
}

void mbox_free() {
  MboxEntry* e = mailbox.head;
  while (e) {
    MboxEntry* next = e->next;
    delete e;
    e = next;
  }
  mailbox.head = nullptr;
  mailbox.msgcount = 0;
  mailbox.tagcount = 0;
  mailbox.folded_away = 0;
}

void tag_message(MboxEntry* entry) {
  if (!entry || (entry->status & ST_TAGGED)) return;
  entry->status |= ST_TAGGED;
  ++mailbox.tagcount;
}

void untag_message(MboxEntry* entry) {
  if (!entry || !(entry->status & ST_TAGGED)) return;
  entry->status &= ~ST_TAGGED;
  if (mailbox.tagcount > 0) --mailbox.tagcount;
}

// changed holds the bits that were flipped an odd number of times, and changecount the entries
// where it isn't zero. Marking a message read takes the count from 0 to 1, deleting it too leaves
// 1, and undoing both brings back 0.
void toggle_changed(MboxEntry* entry, std::uint8_t bit) {
  if (entry->changed & bit) {
    entry->changed &= ~bit;
    if (entry->changed == 0) --mailbox.changecount;
    return;
  }
  if (entry->changed == 0) ++mailbox.changecount;
  entry->changed |= bit;
}

// Only the deleted and read states are tracked; the tag and MIME bits never
// reach the mailbox file through the change count.
static bool tracked(std::uint8_t bit) { return bit == ST_DELETED || bit == ST_READ; }

// A bit already set returns early, as a second toggle would cancel the recorded change.
void set_status(MboxEntry* entry, std::uint8_t bit) {
  if (!entry || !tracked(bit) || (entry->status & bit)) return;
  entry->status |= bit;
  toggle_changed(entry, bit);
}

void clear_status(MboxEntry* entry, std::uint8_t bit) {
  if (!entry || !tracked(bit) || !(entry->status & bit)) return;
  entry->status &= ~bit;
  toggle_changed(entry, bit);
}

void reset_mailbox_state() {
  // The entries and the working copy are let go before the state is replaced, since the assignment
  // overwrites the head and the copy's stream and name.
  mbox_free();
  close_working_copy(true);
  mailbox = MailboxState{};
  g_faults = MailboxFaults{};
}

bool moves_down() {
  return settings.movedirection == 'D' || (settings.movedirection == 'A' && !sorted_backwards());
}

// With no shown entry below, a downward move falls back to the one above. An upward move from the
// first shown entry stays put.
void move_after_mark() {
  MboxEntry* c = mailbox.cmsg;
  if (c == nullptr) return;
  if (moves_down() && shown_next(c) != nullptr) {
    mailbox.cmsg = shown_next(c);
  } else if (shown_prev(c) != nullptr) {
    mailbox.cmsg = shown_prev(c);
  }
}

MboxEntry* shown_next(MboxEntry* entry) {
  MboxEntry* e = entry->next;
  while (e && (e->fold & FOLD_HIDDEN)) e = e->next;
  return e;
}

MboxEntry* shown_prev(MboxEntry* entry) {
  MboxEntry* e = entry->prev;
  while (e && (e->fold & FOLD_HIDDEN)) e = e->prev;
  return e;
}

int shown_count() { return mailbox.msgcount - mailbox.folded_away; }

// Counts the closed entry and the hidden ones directly after it: two hidden replies give 3, none
// gives 0.
int folded_count(const MboxEntry& entry) {
  if (!(entry.fold & FOLD_CLOSED) || !mailbox.threaded) return 0;
  int count = 1;
  for (const MboxEntry* e = entry.next; e && (e->fold & FOLD_HIDDEN); e = e->next) ++count;
  return count > 1 ? count : 0;
}

namespace {

MboxEntry* thread_start(MboxEntry* entry) {
  while (entry->prev && entry->depth > 0) entry = entry->prev;
  return entry;
}

}  // namespace

MboxEntry* toggle_fold(MboxEntry* entry) {
  if (!mailbox.threaded) return entry;
  MboxEntry* first = thread_start(entry);
  // A following entry of depth 0 starts another thread.
  if (!first->next || first->next->depth == 0) return first;  // no replies to fold
  first->fold ^= FOLD_CLOSED;
  sort_mbox(SORT_USER_ORDER);
  return first;
}

// True only when the entry was hidden, and so the list was sorted anew.
bool unfold_to(MboxEntry* entry) {
  if (!entry || !(entry->fold & FOLD_HIDDEN)) return false;
  thread_start(entry)->fold &= static_cast<std::uint8_t>(~FOLD_CLOSED);
  sort_mbox(SORT_USER_ORDER);
  return true;
}

}  // namespace morva
