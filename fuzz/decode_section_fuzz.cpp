// The section decoder on arbitrary bytes, and on base64 and quoted-printable
// text made from arbitrary bytes. The first byte picks the form:
//   bit 7 set: a model run. Bit 6 picks base64 or quoted-printable; the next
//     bytes shape the encoded lines (length, white space, soft breaks); the
//     rest is the data, which must come back exactly, byte for byte.
//   bit 7 clear: a raw run. The low three bits are the transfer encoding, bit 3
//     reads the working copy in text mode; the second byte is how many
//     boundaries to push, taken one per line from the start of the rest. The
//     decoder must stop inside the file, write no more than the encoding can
//     give, and copy plain text unchanged when no boundary stands in its way.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "viewer/viewer.h"

// The encoder the tests check the decoders with.
#include "../tests/common/base64_reference.h"

using namespace morva;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void set_up_once() {
  static bool done = false;
  if (done) return;
  done = true;
  char templ[] = "/tmp/morva-decode-fuzz-XXXXXX";
  check(mkdtemp(templ) != nullptr);
  std::filesystem::current_path(templ);
  headless_start(80, 25);
  use_fake_clock(0, 1'700'000'000);  // the error boxes pause without waiting
}

void put(const std::string& bytes) {
  std::ofstream out("copy", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string output() {
  std::ifstream in("out", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FilePos decode(const std::string& copy, int encoding, bool text_mode) {
  put(copy);
  Stream* in = stream_open("copy", text_mode ? "rt" : "rb");
  check(in != nullptr);
  FilePos pos = decode_section(in, static_cast<FilePos>(copy.size()) - 1, encoding, "out");
  stream_close(in);
  recorded_tones().clear();
  return pos;
}

// Draws shaping values from the front of the input.
struct Shape {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

void base64_model(Shape shape, const std::string& data) {
  if (data.empty()) return;
  std::size_t line_length = 1 + shape.next() % 100;
  std::uint8_t blanks = shape.next();
  std::string digits_text = base64_digits(data);
  std::string copy = "\n";  // empty lines before the data are skipped
  std::size_t on_line = 0;
  for (char c : digits_text) {
    if (on_line == line_length) {
      copy += (blanks & 1) ? " \r\n" : "\n";
      on_line = 0;
    }
    copy += c;
    if ((blanks & 2) && on_line % 7 == 3) copy += '\t';
    ++on_line;
  }
  copy += "\n\nQUJD\n";  // nothing after the empty line is decoded
  check(decode(copy, TE_BASE64, false) >= 0);
  check(output() == data);
}

void qp_model(Shape shape, const std::string& data) {
  static const char* hex[] = {"0123456789ABCDEF", "0123456789abcdef"};
  std::uint8_t style = shape.next();
  std::size_t break_at = 4 + shape.next() % 70;
  std::string copy, expected;
  std::size_t on_line = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    bool hard_break = c == '\n' && (style & 1);
    std::string piece;
    if (hard_break) {
      piece = "\n";
    } else if (c > 32 && c < 127 && c != '=' && c != '-' && !(style & 2)) {
      piece = static_cast<char>(c);
    } else {
      const char* h = hex[(style >> 2) & 1];
      piece = {'=', h[c >> 4], h[c & 15]};
    }
    if (!hard_break && on_line + piece.size() > break_at) {
      copy += "=\n";
      on_line = 0;
    }
    copy += piece;
    on_line = hard_break ? 0 : on_line + piece.size();
    expected += static_cast<char>(c);
  }
  // The section's last line end is not written; the empty line after it
  // holds the message's last byte, where reading stops.
  copy += "\n\n";
  check(decode(copy, TE_QP, false) >= 0);
  check(output() == expected);
}

void raw_run(const std::uint8_t* bytes, std::size_t size) {
  int encoding = bytes[0] & 7;
  bool text_mode = bytes[0] & 8;
  int pushes = size > 1 ? bytes[1] % 7 : 0;
  std::string rest(reinterpret_cast<const char*>(bytes) + (size > 1 ? 2 : 1),
                   size > 1 ? size - 2 : 0);
  mime_boundaries = {};
  for (int i = 0; i < pushes && !rest.empty(); ++i) {
    std::size_t eol = rest.find('\n');
    std::string header = "multipart/mixed; boundary=" + rest.substr(0, eol);
    int r = boundary_push(header, CT_MULTI_MIXED);
    check(r == 1 || r == -1 || r == -3);
    rest.erase(0, eol == std::string::npos ? rest.size() : eol + 1);
  }
  check(mime_boundaries.depth <= BOUNDARY_DEPTH_MAX);
  if (rest.empty()) return;
  FilePos pos = decode(rest, encoding, text_mode);
  check(pos >= 0 && pos <= static_cast<FilePos>(rest.size()));
  std::string out = output();
  std::size_t lines = 1;
  for (char c : rest) lines += c == '\n';
  switch (encoding) {
    case TE_BASE64:
      check(out.size() <= rest.size() * 3 / 4 + 2);
      break;
    case TE_UUENCODE:
      check(out.size() <= 63 * (lines + rest.size() / 255));
      break;
    default:
      check(out.size() <= rest.size());
  }
  // Plain text, read as it is stored, with nothing that could stop it: every
  // byte but the last line end, and but the last byte when a piece begins
  // there (the end position is the last byte, and reading stops on it).
  bool plain = encoding != TE_QP && encoding != TE_BASE64 && encoding != TE_UUENCODE;
  if (plain && !text_mode && mime_boundaries.depth == 0) {
    std::size_t piece = 0;
    while (piece < rest.size() - 1) {
      std::size_t eol = rest.find('\n', piece);
      std::size_t line_end = eol == std::string::npos ? rest.size() : eol + 1;
      piece += std::min<std::size_t>(DECODE_LINE_SIZE - 1, line_end - piece);
    }
    std::string expected = rest.substr(0, piece == rest.size() - 1 ? piece : rest.size());
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    check(out == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_up_once();
  if (size == 0) return 0;
  mime_boundaries = {};
  if (data[0] & 0x80) {
    Shape shape{data + 1, size - 1 < 2 ? size - 1 : 2};
    std::string bytes(reinterpret_cast<const char*>(data) + 1 + shape.n, size - 1 - shape.n);
    if (data[0] & 0x40)
      base64_model(shape, bytes);
    else
      qp_model(shape, bytes);
  } else {
    raw_run(data, size);
  }
  return 0;
}
