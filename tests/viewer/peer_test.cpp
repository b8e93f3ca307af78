// The decoders against Python's standard email package: for each message of a
// table, every leaf part that Python's parser finds decodes to the same bytes
// here, and encoded words in Subject and From to the same text. The only
// difference allowed is the one made on purpose: a section ends without its
// last line end (in a single-part message Python keeps it).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/base64_reference.h"
#include "common/box_capture.h"
#include "common/command_output.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

using Lines = std::vector<std::string>;

// Python's reading of the message in argv[1]: a line per header value (its
// text in UTF-8) and per leaf part (the decoded bytes), in hexadecimal.
constexpr char kPythonParts[] = R"(import email, sys
from email.header import decode_header
with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f)
def words(value):
    return "".join(p.decode(c or "utf-8", "replace") if isinstance(p, bytes) else p
                   for p, c in decode_header(value)).encode("utf-8")
for name in ("Subject", "From"):
    print(name, words(msg[name] or "").hex())
for part in msg.walk():
    if not part.is_multipart():
        print("part", part.get("Content-Transfer-Encoding", "7bit").lower(),
              (part.get_payload(decode=True) or b"").hex())
)";

// The cast to unsigned char matters where char is signed: a byte such as 0xE9 would otherwise
// shift as a negative number and index outside digits.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Takes two digits at a time, so "4a6f" gives the bytes 0x4A and 0x6F. An empty string gives an
// empty result, which an empty header or part needs, and an odd last digit is ignored.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Each line holds up to 45 bytes behind a character for its length, 32 plus the count: 'M' (77)
// for a full line. For 3000 bytes that makes 66 full lines and one of 30, marked '>' (62). The
// caller adds the "begin" and "end" lines around the result.
std::string uuencode_lines(const std::string& bytes) {
  // Zero is written as a backquote instead of a space, so no line has blanks in it or at its end.
  auto digit = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 45) {
    std::string line = bytes.substr(i, 45);
    text += static_cast<char>(32 + line.size());
    for (std::size_t k = 0; k < line.size(); k += 3) {
      // Up to three bytes become one 24-bit group, and four digits are always written. Bytes
      // missing from the last group count as zero; the length character tells the decoder how many
      // are real.
      unsigned v = static_cast<unsigned char>(line[k]) << 16;
      if (k + 1 < line.size()) v |= static_cast<unsigned char>(line[k + 1]) << 8;
      if (k + 2 < line.size()) v |= static_cast<unsigned char>(line[k + 2]);
      for (int s = 18; s >= 0; s -= 6) text += digit((v >> s) & 63);
    }
    text += '\n';
  }
  // A line of length zero ends the data.
  return text + "`\n";
}

// Bytes of every value, as attachments carry them.
std::string binary_bytes(std::size_t n, unsigned seed) {
  std::string out;
  // The seed wraps around as unsigned arithmetic, so the same n and seed give the same bytes on
  // each run. The byte is taken from bits 23 to 30, because the low bits of such a generator
  // repeat after short periods.
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += static_cast<char>(seed >> 23);
  }
  return out;
}

// Only s is lowered, so prefix must be given in lower case.
bool starts_nocase(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Walks the parts of a message as the pager does: the header block of each
// part, the boundary stack for multiparts, decode_section for each leaf.
class PartWalker {
 public:
  // The caller passes the offset of the message's last byte, its final newline, as end.
  PartWalker(Stream* in, FilePos end) : in_(in), end_(end) {}

  std::string subject, from;
  // leaves and encodings grow together: entry i of both describes the same part, in message order.
  std::vector<std::string> leaves;  // decoded bytes, text files with bare LF
  std::vector<int> encodings;

  void walk() { part(true); }

 private:
  bool read_line(std::string& line) {
    // The limit applies to where a line starts. A last line that begins before end_ is still read
    // whole, with its newline, so a closing boundary at the very end is seen.
    if (stream_tell(in_) >= end_) return false;
    char buf[1024];
    int n = stream_gets(in_, buf, sizeof buf);
    if (n < 0) return false;
    line.assign(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Reads one header block and leaves the stream just after its blank line. Then either multipart
  // takes over, calling back here for each inner part, or the body is decoded and stored as a
  // leaf.
  void part(bool top) {
    std::string ctype_value, cte_value, line;
    // Points to the value that a folded line continues, or is null when the header is of no
    // interest and its continuation lines are to be dropped.
    std::string* current = nullptr;
    while (read_line(line) && line != "\n") {
      line.pop_back();
      if (line[0] == ' ' || line[0] == '\t') {
        // The line break and the indent become one space: "multipart/mixed;" followed by a tab and
        // the boundary parameter gives one value with both.
        if (current) *current += " " + line.substr(line.find_first_not_of(" \t"));
        continue;
      }
      std::string value = line.substr(line.find(':') + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      current = nullptr;
      if (starts_nocase(line, "content-type:")) current = &ctype_value;
      if (starts_nocase(line, "content-transfer-encoding:")) current = &cte_value;
      // Only the outermost block may set subject and from, since headers of inner parts must not
      // replace the message's own.
      if (top && starts_nocase(line, "subject:")) current = &subject;
      if (top && starts_nocase(line, "from:")) current = &from;
      if (current) *current = value;
    }
    int ctype = classify_content_type(ctype_value);
    // The range test relies on all multipart constants lying between these two.
    if (ctype >= CT_MULTI_MIXED && ctype <= CT_MULTI_OTHER) {
      multipart(ctype_value, ctype);
      return;
    }
    int encoding = classify_encoding(cte_value);
    if (encoding == TE_UUENCODE) {
      // Reads up to and including the "begin" line, so that decoding starts at the first data
      // line.
      while (read_line(line) && line.rfind("begin ", 0) != 0) {
      }
    }
    std::string name = "part-" + std::to_string(leaves.size());
    FilePos stop = decode_section(in_, end_, encoding, name.c_str());
    ASSERT_GE(stop, 0);
    // Reading resumes where the section ended, so that multipart's next read_line meets the
    // boundary line that stopped the decoder.
    stream_seek(in_, stop);
    std::string bytes = slurp(name);
    bool text_file = encoding != TE_8BIT && encoding != TE_BINARY && encoding != TE_BASE64 &&
                     encoding != TE_UUENCODE;
    // Text parts lose the CR of each CR LF pair, so "a\r\nb" becomes "a\nb", to match Python's
    // output. A CR on its own stays. For the other encodings every byte counts, and the file is
    // compared as it is.
    if (text_file) {
      std::string lf;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) lf += bytes[i];
      }
      bytes = lf;
    }
    leaves.push_back(bytes);
    encodings.push_back(encoding);
  }

  // Expects the stream just after the header block. The entry pushed here stays on the shared
  // boundary stack while the inner parts are read, because their ends are found by it. If the
  // message runs out first, the entry is left there, and the test clears the stack before the next
  // message.
  void multipart(const std::string& value, int ctype) {
    ASSERT_EQ(boundary_push(value, ctype), 1) << value;
    // Index of this multipart's own entry; lower indexes belong to the multiparts around it.
    int mine = mime_boundaries.depth - 1;
    std::string line;
    for (;;) {
      FilePos at = stream_tell(in_);
      if (!read_line(line)) return;
      int closing = 0;
      int match = boundary_match(line, &closing);
      if (match < 0) continue;  // preamble and epilogue
      // The stack is cut so that the matched outer entry is on top again, and the line is given
      // back to the stream for the outer loop to read and act on.
      if (match < mine) {       // an outer boundary ends this multipart too
        mime_boundaries.depth = match + 1;
        stream_seek(in_, at);
        return;
      }
      if (closing) {
        // Pops this entry. What follows the closing line is skipped by the outer loop as lines
        // that match nothing, or stays unread after the outermost multipart.
        mime_boundaries.depth = mine;
        return;
      }
      part(false);
    }
  }

  Stream* in_;
  FilePos end_;
};

struct PeerCase {
  const char* name;
  std::string message;
};

std::vector<PeerCase> peer_cases() {
  const std::string attachment = binary_bytes(3000, 7);
  // 1201 is one more than a multiple of three, so the base64 text ends in padding; the 3000 bytes
  // of the attachment need none.
  const std::string picture = binary_bytes(1201, 11);
  // The literal is split after \xDF because a hexadecimal escape takes in all hex digits that
  // follow, and the "e" would become part of it.
  const std::string latin1_text =
      "Caf\xE9 cr\xE8me, l'\xE9t\xE9 est l\xE0.\nPreis: 5 \xA3, Gr\xFC\xDF"
      "e!\n";
  return {
      {"quoted-printable Latin-1 text",
       "From: =?iso-8859-1?Q?J=F6rg_M=FCller?= <j@example.org>\n"
       "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus?= =?ISO-8859-1?Q?_Bonn?=\n"
       "MIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=iso-8859-1\n"
       "Content-Transfer-Encoding: quoted-printable\n\n"
       "Caf=E9 cr=E8me, l'=E9t=E9 est l=E0.=\n Suite, qui est tr=E8s longue et qui =\n"
       "continue ici.\nPrix: =A35 ou =a3 6, =3D le m=EAme.\n\nFin.\n"},
      {"base64 attachment alone",
       "From: a@example.org\nSubject: Re: =?iso-8859-1?q?caf=E9?= und =?iso-8859-1?q?mehr?=\n"
       "MIME-Version: 1.0\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
       "Content-Transfer-Encoding: base64\n\n" +
           base64_lines(attachment)},
      {"mixed: plain, base64 picture, quoted-printable text",
       "From: Ann <ann@example.org>\nSubject: Pictures\nMIME-Version: 1.0\n"
       "Content-Type: multipart/mixed;\n\tboundary=\"----=_Part_1\"\n\n"
       "This is a multi-part message in MIME format.\n\n"
       "------=_Part_1\nContent-Type: text/plain; charset=us-ascii\n\n"
       "Hello,\n\nthe pictures are attached.\n-- \nAnn\n\n"
       "------=_Part_1\nContent-Type: image/gif; name=\"a.gif\"\n"
       "Content-Transfer-Encoding: base64\nContent-Disposition: attachment\n\n" +
           base64_lines(picture) +
           "\n------=_Part_1\nContent-Type: text/plain; charset=iso-8859-1\n"
           "Content-Transfer-Encoding: Quoted-Printable\n\n"
           "Gr=FC=DFe, a long line that is broken by a soft line break right here =\n"
           "and goes on.\n------=_Part_1--\n\nEpilogue text.\n"},
      {"nested alternative inside mixed, boundaries sharing a prefix",
       "From: b@example.org\nSubject: =?iso-8859-1?Q?Preis_=A3_5?=\nMIME-Version: 1.0\n"
       "Content-Type: multipart/mixed; boundary=\"=_a\"\n\n"
       "--=_a\nContent-Type: multipart/alternative; boundary=\"=_a_alt\"\n\n"
       "--=_a_alt\nContent-Type: text/plain; charset=iso-8859-1\n"
       "Content-Transfer-Encoding: quoted-printable\n\nSee =E9t=E9.\n"
       "--=_a_alt\nContent-Type: text/html; charset=iso-8859-1\n"
       "Content-Transfer-Encoding: base64\n\n" +
           base64_lines("<p>See \xE9t\xE9.</p>\n") +
           "--=_a_alt--\n\n--=_a\nContent-Type: application/pdf; name=\"x.pdf\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           base64_lines(attachment) + "--=_a--\n"},
      {"8bit Latin-1 text",
       "From: c@example.org\nSubject: plain subject\nMIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=iso-8859-1\n"
       "Content-Transfer-Encoding: 8bit\n\n" +
           latin1_text},
      {"uuencoded body",
       "From: d@example.org\nSubject: file\nContent-Transfer-Encoding: x-uuencode\n\n"
       "begin 644 data.bin\n" +
           uuencode_lines(attachment) + "end\n"},
  };
}

TEST(PeerTest, PartsDecodeAsPythonsEmailPackageDecodesThem) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  ScratchDir dir("morva-peer");
  dir.enter();
  reset_settings();
  reset_console_state();
  start_box_capture();
  put_file("parts.py", kPythonParts);
  for (const PeerCase& c : peer_cases()) {
    SCOPED_TRACE(c.name);
    // The stack is global, and a walk may leave entries on it.
    mime_boundaries = {};
    put_file("message", c.message);
    std::string out;
    ASSERT_EQ(command_output("python3 parts.py message", out), 0);
    Stream* in = stream_open("message", "rb");
    ASSERT_NE(in, nullptr);
    PartWalker walker(in, static_cast<FilePos>(c.message.size()) - 1);
    walker.walk();
    stream_close(in);

    Lines python;
    // Every print of the script ends in a newline, which this loop relies on to find the end of
    // each line.
    for (std::size_t start = 0; start < out.size();) {
      std::size_t end = out.find('\n', start);
      python.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(python.size(), 2 + walker.leaves.size()) << out;
    for (std::string* value : {&walker.subject, &walker.from}) decode_header_words(*value);
    // An empty value prints as the name and a space, which gives an empty string here.
    std::string python_subject = unhex(python[0].substr(python[0].find(' ') + 1));
    std::string python_from = unhex(python[1].substr(python[1].find(' ') + 1));
    EXPECT_EQ(walker.subject, python_subject);
    EXPECT_EQ(walker.from, python_from);

    bool single = c.message.find("multipart/") == std::string::npos;
    for (std::size_t i = 0; i < walker.leaves.size(); ++i) {
      // The hexadecimal digits are the last field, after the word "part" and the encoding.
      std::string expected = unhex(python[2 + i].substr(python[2 + i].rfind(' ') + 1));
      int encoding = walker.encodings[i];
      // The body of the first message ends in "Fin.\n" for Python and in "Fin." here. In base64
      // and uuencoded parts a final newline would be part of the data itself, so it is not
      // removed.
      if (single && encoding != TE_BASE64 && encoding != TE_UUENCODE && !expected.empty() &&
          expected.back() == '\n')
        expected.pop_back();
      EXPECT_EQ(hex(walker.leaves[i]), hex(expected)) << "part " << i << ": " << python[2 + i];
    }
    // None of these messages may make the decoders show a box.
    EXPECT_TRUE(seen_boxes().empty());
  }
  stop_box_capture();
  mime_boundaries = {};
}

}  // namespace
