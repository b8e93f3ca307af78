// Writes a realistic mailbox for the benchmarks: mostly small text messages,
// some with a large base64 attachment, in LF or CR LF line ends, the same file
// for the same seed.
//
//   mailbox_gen COUNT lf|crlf OUTPUT [SEED [ATTACH_PERCENT [REPLY_PERCENT]]]
//
// ATTACH_PERCENT (default 4) is the share of messages with an attachment,
// which sets the mailbox's size for the same count (1: about 250 MB for
// 100,000 messages, 4: about 600 MB). REPLY_PERCENT (default 0: none) is the
// share of messages that answer one of the 500 before them, with
// In-Reply-To, References (the parent's, at most 10, and its id) and its
// subject after "Re: ", as discussions on a list make.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// The calls to pick give the lengths of these tables as plain numbers (14 names, 4 domains, 18
// words, 7 days, 12 months, 7 zones). Shorten a table without its calls and they index past its
// end.
const char* const kNames[] = {"alice", "bob",  "carol", "dave",    "erin",  "frank", "grace",
                              "heidi", "ivan", "judy",  "mallory", "oscar", "peggy", "trent"};
const char* const kDomains[] = {"example.org", "example.com", "mail.example.net",
                                "lists.example.edu"};
const char* const kWords[] = {"meeting", "report", "the",  "draft",  "budget", "notes",
                              "about",   "review", "next", "friday", "plan",   "update",
                              "quarter", "patch",  "for",  "your",   "team",   "minutes"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kZones[] = {"+0000", "+0100", "-0500", "-0800", "+0530", "GMT", "EST"};

// Builds one message per call of message(), header first and then body, by adding lines to out_.
// All choices draw on the one engine rng_, so an added, dropped or moved draw changes everything
// generated after it. The only other state carried between messages is sent_, the recent messages
// a reply may answer.
class Generator {
 public:
  Generator(unsigned seed, bool crlf, int attach_percent, int reply_percent)
      : rng_(seed),
        eol_(crlf ? "\r\n" : "\n"),
        attach_percent_(attach_percent),
        reply_percent_(reply_percent) {}

  std::string message(int n) {
    out_.clear();
    const Sent* parent = nullptr;
    // The tests before pick(100) matter: without replies no number is drawn here and the sequence
    // stays as it is. The first message has no parent because sent_ is still empty. With 25
    // percent, draws 0 to 24 make a reply.
    if (reply_percent_ > 0 && !sent_.empty() && pick(100) < reply_percent_)
      parent = &sent_[static_cast<std::size_t>(pick(static_cast<int>(sent_.size())))];
    std::string from = address();
    // Stopping at day 28 keeps the day valid in every month, February included.
    int day = pick(28) + 1, month = pick(12), year = 1995 + pick(30);
    int hour = pick(24), minute = pick(60), second = pick(60);
    char when[64];
    std::snprintf(when, sizeof when, "%s %s %2d %02d:%02d:%02d %d", kDays[pick(7)], kMonths[month],
                  day, hour, minute, second, year);
    line("From " + from + " " + when);
    for (int i = pick(4) + 1; i > 0; --i) {
      line("Received: from relay" + std::to_string(pick(90)) + "." + kDomains[pick(4)] + " by mx." +
           kDomains[pick(4)]);
      line("\tid " + std::to_string(rng_()) + "; " + when);
    }
    line("From: " + std::string(kNames[pick(14)]) + " <" + from + ">");
    line("To: " + address());
    if (pick(5) == 0) line("Cc: " + address() + ", " + address());
    // The stored subject has no "Re: ", so an answer to an answer still carries just one. A new
    // subject may have no words at all.
    std::string subject = parent ? parent->subject : words(pick(12));
    line("Subject: " + std::string(parent ? "Re: " : "") + subject);
    char date[80];
    std::snprintf(date, sizeof date, "Date: %s, %d %s %d %02d:%02d:%02d %s", kDays[pick(7)], day,
                  kMonths[month], year, hour, minute, second, kZones[pick(7)]);
    line(date);
    // The message number makes the id unique within the file, whatever the random part is.
    std::string id =
        "<" + std::to_string(n) + "." + std::to_string(rng_()) + "@" + kDomains[pick(4)] + ">";
    line("Message-Id: " + id);
    // This has to come before the empty line that ends the header, since it writes the reply's own
    // header lines.
    if (reply_percent_ > 0) remember(id, subject, parent);
    if (pick(3) == 0) line("Status: RO");
    bool attachment = pick(100) < attach_percent_;
    if (attachment) {
      line("MIME-Version: 1.0");
      line("Content-Type: multipart/mixed;");
      line("\tboundary=\"b" + std::to_string(n) + "\"");
    } else if (pick(4) == 0) {
      // The body needs no encoding to fit this header: its lines hold no "=", so they read the
      // same once decoded.
      line("MIME-Version: 1.0");
      line("Content-Type: text/plain; charset=iso-8859-1");
      line("Content-Transfer-Encoding: quoted-printable");
    }
    line("");
    if (attachment)
      attach(n);
    else
      text_body();
    line("");
    return out_;
  }

 private:
  // A number from 0 to n - 1; n must be above 0. The plain remainder is used with an engine whose
  // sequence the C++ standard fixes, whereas the results of the standard distributions differ
  // between libraries.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  void line(const std::string& text) {
    out_ += text;
    out_ += eol_;
  }

  std::string address() { return std::string(kNames[pick(14)]) + "@" + kDomains[pick(4)]; }

  std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += kWords[pick(18)];
    }
    return s;
  }

  void text_body() {
    // Between 3 and 42 lines. About one in twenty is a quoted ">From" line and one in twenty is
    // empty; the rest have 1 to 12 words. No line starts with a bare "From ", which a reader could
    // take for the start of the next message.
    for (int i = pick(40) + 3; i > 0; --i) {
      int kind = pick(20);
      if (kind == 0)
        line(">From an old message, quoted");
      else if (kind == 1)
        line("");
      else
        line(words(pick(12) + 1));
    }
  }

  void attach(int n) {
    // The header names the boundary without the dashes: for message 7 it says b7, the parts start
    // at --b7 and the last line is --b7--.
    std::string boundary = "--b" + std::to_string(n);
    line(boundary);
    line("Content-Type: text/plain");
    line("");
    text_body();
    line(boundary);
    line("Content-Type: application/octet-stream; name=\"data" + std::to_string(n) + ".bin\"");
    line("Content-Transfer-Encoding: base64");
    line("");
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string row(76, 'A');
    // Between 20 and 199 KB of encoded text, in whole rows: 20 * 1024 / 76 gives 269 rows, 199 *
    // 1024 / 76 gives 2681.
    for (int i = (20 + pick(180)) * 1024 / 76; i > 0; --i) {
      // The low six bits pick one of the 64 letters. A row of 76 is 19 full groups of four, 57
      // decoded bytes, so no "=" padding is needed at the end.
      for (char& c : row) c = kB64[rng_() & 63];
      line(row);
    }
    line(boundary + "--");
  }

  struct Sent {
    std::string id;
    std::vector<std::string> references;  // its own References, oldest first
    std::string subject;
  };

  // A reply's In-Reply-To and References lines (folded, one id a line), and
  // the message among those a later one may answer.
  void remember(const std::string& id, const std::string& subject, const Sent* parent) {
    Sent sent{id, {}, subject};
    if (parent) {
      line("In-Reply-To: " + parent->id);
      sent.references = parent->references;
      sent.references.push_back(parent->id);
      // The parent's list holds at most 10 ids, so adding the parent's makes 11 at most and
      // dropping the oldest one is enough.
      if (sent.references.size() > 10) sent.references.erase(sent.references.begin());
      std::string field = "References:";
      for (const std::string& ref : sent.references) {
        line(field + " " + ref);
        // Later ids start with only a space, which makes their lines continuations of the
        // References field.
        field = "";
      }
    }
    sent_.push_back(std::move(sent));
    // The message dropped may be the parent itself, so the parent pointer must not be used after
    // this. The push_back before it leaves the pointer valid.
    if (sent_.size() > 500) sent_.pop_front();
  }

  std::mt19937_64 rng_;
  // Points at a string literal, so there is nothing to free.
  const char* eol_;
  int attach_percent_;
  int reply_percent_;
  std::deque<Sent> sent_;
  std::string out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[2], "lf") != 0 && std::strcmp(argv[2], "crlf") != 0)) {
    std::fprintf(stderr, "usage: %s COUNT lf|crlf OUTPUT [SEED [ATTACH_PERCENT [REPLY_PERCENT]]]\n",
                 argv[0]);
    return 2;
  }
  int count = std::atoi(argv[1]);
  unsigned seed = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1;
  int attach_percent = argc > 5 ? std::atoi(argv[5]) : 4;
  int reply_percent = argc > 6 ? std::atoi(argv[6]) : 0;
  // Binary mode, so that the line ends chosen reach the file unchanged.
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) {
    std::perror(argv[3]);
    return 1;
  }
  Generator gen(seed, std::strcmp(argv[2], "crlf") == 0, attach_percent, reply_percent);
  long long bytes = 0;
  for (int n = 1; n <= count; ++n) {
    std::string m = gen.message(n);
    bytes += static_cast<long long>(m.size());
    if (std::fwrite(m.data(), 1, m.size(), out) != m.size()) {
      std::perror(argv[3]);
      return 1;
    }
  }
  // Buffered bytes may be written only now, so a full disk can first show up here.
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  std::printf("%s: %d messages, %lld bytes\n", argv[3], count, bytes);
  return 0;
}
