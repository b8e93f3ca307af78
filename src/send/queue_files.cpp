// The files handed to the transport: the header file, folded header lines,
// the message copied with its Message-Id, the sequence file, the Internet
// queue jobs and the UUCP message file. Their layouts are what the transport
// programs read, byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "address/address.h"
#include "config/config.h"
#include "console/console.h"
#include "dates/dates.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {
namespace {

// A line of exactly 78 characters still goes out whole; folding starts at 79. The line end is not
// counted.
constexpr std::size_t kLineMax = 78;
// The last number before the count starts again: once the file holds 99999999 it reads back as 0
// and the next number is 1.
constexpr long kSequenceEnd = 99999999;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the line that begins at begin (a continuation when cont) is broken,
// looking from scan on: the last break by the limit, else the first one
// after it; npos when the text has no break left.
std::size_t fold_point(const std::string& text, std::size_t begin, std::size_t scan, bool cont) {
  // A cut at index i leaves i - begin characters on the line, so a blank standing at the limit
  // itself is still a good break. A continuation gets one character less, which leaves room for
  // the blank write_part may put before it.
  std::size_t limit = begin + (cont ? kLineMax - 1 : kLineMax);
  std::size_t candidate = std::string::npos;
  std::size_t last_comma = std::string::npos;
  // Starting unquoted and at depth 0 is right for every call, because the previous cut was only
  // allowed outside quotes and comments.
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = scan; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      --depth;
    }
    // A comma breaks only before white space: the line after it then begins
    // with that white space, and unfolding gives the value back unchanged.
    bool comma = c == ',' && i + 1 < text.size() && is_blank(text[i + 1]);
    // The character at scan is no break: on the first line it would leave the field name alone,
    // and on a continuation it would cut at begin again, writing an empty piece and never
    // advancing. A stray ")" makes depth negative, which still permits breaks.
    if (!quoted && depth <= 0 && i != scan && (is_blank(c) || comma)) {
      if (!(comma && i >= limit && candidate != std::string::npos)) {
        candidate = i;
        if (comma) last_comma = i;
      }
    }
    // The search goes on past the limit only while no break has been found, so an overlong word is
    // written whole and the line ends at the first break after it.
    if (candidate != std::string::npos && i >= limit) break;
  }
  if (candidate == std::string::npos) return candidate;
  // A list breaks after its last comma rather than inside an element.
  if (last_comma != std::string::npos && candidate != last_comma && candidate != last_comma + 1)
    candidate = last_comma;
  // Moves the cut behind the comma, onto the white space that opens the next line.
  if (text[candidate] == ',') ++candidate;
  return candidate;
}

int write_part(Stream* stream, const std::string& text, std::size_t from, std::size_t to,
               bool cont) {
  // Without leading white space a reader would take the continuation for a new header field.
  if (cont && !is_blank(text[from]) && stream_puts(stream, " ") != 0) return 1;
  if (stream_write(stream, text.data() + from, to - from) != 0) return 1;
  return stream_puts(stream, "\n") != 0 ? 1 : 0;
}

// The host part of an address: after its last "@", else the local host.
std::string_view domain_of(std::string_view address) {
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return settings.hostname;
  return address.substr(at + 1);
}

// Lets an unset value be printed as nothing instead of being dereferenced.
std::string setting_or_empty(const SettingText& s) { return s ? *s : std::string(); }

int write_optional_headers(Stream* stream) {
  for (const SettingText& h : settings.opthdr) {
    // An empty entry would come out as a blank line and end the header early, so it is skipped
    // like an unset one.
    if (!h || h->empty()) continue;
    if (stream_printf(stream, "%s\n", one_line(*h).c_str()) != 0) return 1;
  }
  return 0;
}

// A reply's In-Reply-To and References.
int write_threading_fields(Stream* stream) {
  const SendState& st = send_state;
  if (st.in_reply_to.empty()) return 0;
  return write_header_line(stream, "In-Reply-To:", st.in_reply_to) != 0 ||
                 write_header_line(stream, "References:", st.references) != 0
             ? 1
             : 0;
}

}  // namespace

// Examples: "a\r\n b" and "a\r\nb" both give "a b", the first by keeping its own blank and the
// second by gaining one. A line end closing the value leaves a trailing blank.
std::string one_line(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\r' && value[i] != '\n') {
      out += value[i];
      continue;
    }
    while (i + 1 < value.size() && (value[i + 1] == '\r' || value[i + 1] == '\n')) ++i;
    // The rest of the run was skipped above, so i + 1 is now the first character after it, or the
    // end of the value.
    if (i + 1 >= value.size() || !is_blank(value[i + 1])) out += ' ';
  }
  return out;
}

// Builds the whole field as one string, then cuts pieces from its front. With 100 characters and
// blanks at 70 and 78 outside quotes, and no commas, the first line takes 0 to 77 and the second
// starts with the blank at 78 and holds the other 22.
int write_header_line(Stream* stream, const char* name, std::string_view value) {
  std::string clean = one_line(value);
  std::string text = name;
  if (clean.empty() || !is_blank(clean[0])) text += ' ';
  std::size_t scan = text.size();  // breaks fall inside the value only
  text += clean;

  std::size_t begin = 0;
  bool cont = false;
  for (;;) {
    std::size_t length = text.size() - begin;
    bool adds_blank = cont && !is_blank(text[begin]);
    if (length + (adds_blank ? 1 : 0) <= kLineMax) break;
    std::size_t cut = fold_point(text, begin, scan, cont);
    // No break is left, so the remainder goes out as one line however long it is.
    if (cut == std::string::npos) break;
    if (write_part(stream, text, begin, cut, cont) != 0) return 1;
    begin = scan = cut;
    cont = true;
  }
  return write_part(stream, text, begin, text.size(), cont);
}

int write_header_file(const char* to, const char* cc, const char* bcc, const char* subject) {
  std::string path = header_file_path();
  Stream* f = open_work_file(path.c_str(), "wtp", "temp. header file");
  if (f == nullptr) return 1;
  const std::string& name = settings.quoted_fullname;
  bool failed =
      stream_printf(f, "From: %s%s<%s@%s>\n", one_line(name).c_str(), name.empty() ? "" : " ",
                    one_line(setting_or_empty(settings.usraddr)).c_str(),
                    one_line(settings.hostname).c_str()) != 0 ||
      (settings.reply && write_header_line(f, "Reply-To:", *settings.reply) != 0) ||
      write_header_line(f, "To:", to) != 0 || write_header_line(f, "Cc:", cc) != 0 ||
      write_header_line(f, "Bcc:", bcc) != 0 || write_header_line(f, "Subject:", subject) != 0 ||
      write_threading_fields(f) != 0 || write_optional_headers(f) != 0 ||
      stream_printf(f, "X-Mailer: %s\n", version_text) != 0;
  if (stream_close(f) != 0 || failed) {
    report_write_error(path.c_str(), "writing message header");
    return 2;
  }
  return 0;
}

std::string message_id(long number) {
  BrokenTime t = universal_time(time_now());
  char id[64];
  std::snprintf(id, sizeof id, "<%ld.%04lld%02d%02d%02d%02d%02d.%ld@", number,
                static_cast<long long>(t.year), t.month + 1, t.mday, t.hour, t.minute, t.second,
                process_id());
  return id + one_line(settings.hostname) + ">";
}

int copy_with_message_id(Stream* out, long number) {
  const char* path = settings.mailtext_path.c_str();
  Stream* in = open_work_file(path, "rtp", "mailtext file");
  if (in == nullptr) return -1;
  if (send_state.message_id.empty()) send_state.message_id = message_id(number);
  const std::string& id = send_state.message_id;
  bool id_written = false;
  bool line_start = true;
  int result = 0;
  char piece[256];
  int len;
  while (result == 0 && (len = stream_gets(in, piece, sizeof piece)) >= 0) {
    bool at_start = line_start;
    line_start = line_complete(piece, len) != 0;
    if (!id_written && at_start) {
      std::string_view p(piece, static_cast<std::size_t>(len));
      bool to_line = p.size() >= 3 && equals_nocase(p.substr(0, 3), "To:");
      if (to_line || p == "\n" || p == "\r\n") {
        if (stream_printf(out, "%s %s\n", "Message-Id:", id.c_str()) != 0) result = 2;
        id_written = true;
      }
    }
    if (result == 0 && stream_write(out, piece, static_cast<std::size_t>(len)) != 0) result = 1;
  }
  if (result == 0 && !line_start && stream_puts(out, "\n") != 0) result = 3;
  if (result == 0 && !id_written && stream_printf(out, "%s %s\n", "Message-Id:", id.c_str()) != 0)
    result = 4;
  if (stream_close(in) != 0 && result == 0) result = 5;
  return result;
}

namespace {

// The last number handed out: 0 for a missing or empty file, or one whose
// first line holds no number or one out of range. -1 when the file exists
// but cannot be read.
long read_sequence_file(const char* path) {
  Stream* f = stream_open(path, "rt");
  // A file that exists but does not open must not count as 0, or numbering would restart at 1 and
  // repeat numbers already used.
  if (f == nullptr) return file_exists(path) ? -1 : 0;
  char line[20] = "";
  int len = stream_gets(f, line, sizeof line);
  // The error state has to be fetched while the stream is still open.
  bool failed = stream_error(f);
  stream_close(f);
  if (failed) return -1;
  if (len < 0) return 0;
  long value = std::strtol(line, nullptr, 10);
  // 99999998 is returned as it is and leads to 99999999; that value, anything larger and negative
  // ones give 0.
  return value < 0 || value >= kSequenceEnd ? 0 : value;
}

// Puts number into the sequence file through a new file renamed over it.
bool replace_sequence_file(const std::string& path, long number) {
  // The new file is made in the directory of the old one, so the rename stays within one file
  // system. A path without "/" gives an empty string, because npos + 1 wraps to 0.
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  std::string temp;
  Stream* f = create_temp_in(dir.c_str(), temp, "wt");
  if (f == nullptr) {
    report_cant_open(temp.empty() ? path.c_str() : temp.c_str(), "sequence file");
    return false;
  }
  // The rename would otherwise replace the old file's permissions with those of the temporary
  // file.
  if (file_exists(path.c_str())) stream_copy_mode(f, path.c_str());
  // The contents must reach the disk before the rename does, or a crash could leave the new name
  // on an empty file.
  bool written = stream_printf(f, "%ld\n", number) == 0 && stream_sync(f) == 0;
  if (stream_close(f) != 0 || !written) {
    report_write_error(temp.c_str(), "updating sequence number");
    file_remove(temp.c_str());
    return false;
  }
  if (file_rename(temp.c_str(), path.c_str()) != 0) {
    report_rename_error(temp.c_str(), path.c_str());
    file_remove(temp.c_str());
    return false;
  }
  // Makes the rename itself durable. Its result is not checked, as the new number is already in
  // place.
  sync_dir(dir.empty() ? "." : dir.c_str());
  return true;
}

// A sequence file that is there but no regular file (a FIFO would never
// give its line, a device not the number) is refused, as a mailbox is.
bool usable_sequence_file(const char* path) {
  FileIdentity id;
  if (!file_identity(path, id) || id.regular) return true;
  error_box("File error", {path, "Not a regular file: can't be used as the sequence file"});
  return false;
}

}  // namespace

long next_sequence_number() {
  if (!make_queue_dir()) return 0;
  const char* path = settings.sequence_path.c_str();
  if (lock_take(nullptr, path, 2000, "Sequence file") != 0) return 0;
  long last = usable_sequence_file(path) ? read_sequence_file(path) : -2;
  long number = 0;
  if (last == -1) {
    report_cant_open(path, "sequence file");
  } else if (last >= 0 && replace_sequence_file(settings.sequence_path, last + 1)) {
    number = last + 1;
  }
  lock_release(nullptr, path);
  return number;
}

// Settings 1 and 0 decide outright. With 2 the mail host is used when the list spans more than one
// domain: "a@x, b@X" gives false, "a@x, b@y" true. An address without "@" counts as being at the
// local host.
bool smart_routing(std::string_view list) {
  if (settings.smarthost != 2) return settings.smarthost == 1;
  AddressElement e;
  std::string first;
  bool have_first = false;
  for (std::size_t pos = 0; parse_address(list, pos, e); pos = e.next) {
    if (!e.has_address()) continue;
    std::string_view domain = domain_of(address_of(list, e));
    if (!have_first) {
      first = domain.substr(0, 255);
      // Comparing with the first domain alone is enough, since a list with two different domains
      // must hold one that differs from the first.
      have_first = true;
    } else if (!equals_nocase(domain, first)) {
      return true;
    }
  }
  return false;
}

namespace {

// dir and number together also name the lock of the job, so they must change along with the paths.
struct JobFiles {
  std::string dir;
  std::string number;  // the job's sequence number in decimal
  std::string text;    // the text file's path
  std::string work;    // the work file's path
};

JobFiles job_files(long number) {
  JobFiles j;
  j.dir = setting_or_empty(settings.queuedir);
  j.number = std::to_string(number);
  std::string base = j.dir + "/" + j.number;
  j.text = base + setting_or_empty(settings.ham_ext);
  j.work = base + ".wrk";
  return j;
}

// The destination host of a job whose first recipient is recipient.
std::string job_host(std::string_view recipient, bool smart) {
  // A recipient without a host is local, so this test comes before smart routing. With smart
  // routing but no mail host set, the recipient's own domain is used.
  if (recipient.find('@') == std::string_view::npos) return settings.hostname;
  if (smart && settings.mailhost) return *settings.mailhost;
  return std::string(domain_of(recipient));
}

void show_sending_to(std::string_view address) {
  char shown[1100];
  // The precision bounds the copy because the view need not end in a null character. Short
  // addresses are padded to 20 columns and overlong ones cut to fit the buffer.
  std::snprintf(shown, sizeof shown, "%-20.*s ", static_cast<int>(address.size()), address.data());
  con_puts("\r\nSending to: ");
  put_in_colour(console_state.attr_highlight, shown);
}

// Lines 4 and on of the work file: the later addresses of the group, each
// taken out of list. False when a write failed.
bool write_group(Stream* work, std::string& list, std::size_t after, std::string_view recipient,
                 bool smart) {
  // A copy, so that the comparison does not depend on list, which is changed below.
  std::string group(domain_of(recipient));
  AddressElement e;
  std::size_t pos = after;
  while (parse_address(list, pos, e)) {
    std::string_view address = address_of(list, e);
    // Elements of other domains stay in list for a later job. For a group at x, the rest "b@y,
    // c@X" loses only c@X, as case is ignored.
    if (!e.has_address() || (!smart && !equals_nocase(domain_of(address), group))) {
      pos = e.next;
      continue;
    }
    if (stream_printf(work, "%s\n", one_line(address).c_str()) != 0) return false;
    if (console_state.interactive) show_sending_to(address);
    // address points into list, so it has to be written and shown before this. The text behind the
    // element moves down to e.start, where parsing goes on.
    list.erase(e.start, e.next - e.start);
    pos = e.start;
  }
  return true;
}

// Creates the job's text file exclusively, drawing further numbers while the
// one in hand names a job that waits in the queue. Null after reporting.
Stream* create_text_file(JobFiles& job, long& number) {
  for (;;) {
    Stream* f = stream_open(job.text.c_str(), "wt+x");
    if (f != nullptr) return f;
    // Only an existing file leads to another number. If 17 is taken, its lock is given back and 18
    // is tried under a lock of its own.
    if (errno != EEXIST) break;
    lock_release(job.dir.c_str(), job.number.c_str());
    number = next_sequence_number();
    if (number == 0) return nullptr;
    job = job_files(number);
    if (lock_take(job.dir.c_str(), job.number.c_str(), 2000, "Mail queue") != 0) return nullptr;
  }
  report_cant_open(job.text.c_str(), "queue TXT file");
  lock_release(job.dir.c_str(), job.number.c_str());
  return nullptr;
}

}  // namespace

// Holds the job's lock from before the text file is created until the work file is closed.
// Addresses moved into the group are gone from list even when the job then fails.
int write_queue_job(std::string& list, std::size_t after, std::string_view recipient, long& number,
                    bool smart) {
  JobFiles job = job_files(number);
  if (lock_take(job.dir.c_str(), job.number.c_str(), 2000, "Mail queue") != 0) return 1;
  Stream* text = create_text_file(job, number);
  if (text == nullptr) return 1;

  int copied = copy_with_message_id(text, number);
  // The text file is closed in either case, but an earlier failure code is kept, since -1 must
  // stay recognisable below.
  if (stream_close(text) != 0 && copied == 0) copied = 1;
  if (copied != 0) {
    // With -1 the message file did not open, which copy_with_message_id has already reported.
    if (copied != -1) report_write_error(job.text.c_str(), "writing TXT file");
    file_remove(job.text.c_str());
    lock_release(job.dir.c_str(), job.number.c_str());
    return 1;
  }

  // Created exclusively: a work file already there makes the job fail instead of being
  // overwritten.
  Stream* work = stream_open(job.work.c_str(), "wtx");
  if (work == nullptr) {
    report_cant_open(job.work.c_str(), "queue WRK file");
    lock_release(job.dir.c_str(), job.number.c_str());
    file_remove(job.text.c_str());
    return 1;
  }
  // The order of the chain is the layout of the file: destination host, sender, first recipient,
  // then the rest of the group, one to a line.
  bool written =
      stream_printf(work, "%s\n", one_line(job_host(recipient, smart)).c_str()) == 0 &&
      stream_printf(work, "%s@%s\n", one_line(setting_or_empty(settings.usraddr)).c_str(),
                    one_line(settings.hostname).c_str()) == 0 &&
      stream_printf(work, "%s\n", one_line(recipient).c_str()) == 0 &&
      write_group(work, list, after, recipient, smart);
  bool failed = stream_close(work) != 0 || !written;
  if (failed) {
    report_write_error(job.work.c_str(), "writing WRK file");
    file_remove(job.work.c_str());
  }
  lock_release(job.dir.c_str(), job.number.c_str());
  if (failed) {
    file_remove(job.text.c_str());
    return 1;
  }
  return 0;
}

namespace {

// Whether the message file's header holds a field of kind.
bool message_has_field(int kind) {
  Stream* in = open_work_file(settings.mailtext_path.c_str(), "rtp", "mailtext file");
  if (in == nullptr) return false;
  char line[1024];
  bool found = false, line_start = true;
  int len;
  while (!found && (len = stream_gets(in, line, sizeof line)) >= 0) {
    std::string_view piece(line, static_cast<std::size_t>(len));
    if (line_start && (piece == "\n" || piece == "\r\n")) break;
    found = line_start && header_kind(piece) == kind;
    line_start = line_complete(line, len) != 0;
  }
  stream_close(in);
  return found;
}

}  // namespace

int write_uucp_message(Stream* file, long number) {
  std::string user = one_line(setting_or_empty(settings.usraddr));
  std::string host = one_line(settings.hostname);
  const SettingText& reply = settings.uucpreply ? settings.uucpreply : settings.reply;
  bool failed = stream_printf(file, "From %s remote from %s\n", user.c_str(), host.c_str()) != 0 ||
                (reply && !message_has_field(HK_REPLY_TO) &&
                 stream_printf(file, "Reply-To: %s\n", one_line(*reply).c_str()) != 0);
  if (!failed && !stream_error(file)) failed = copy_with_message_id(file, number) != 0;
  return stream_close(file) != 0 || failed ? 1 : 0;
}

}  // namespace morva
