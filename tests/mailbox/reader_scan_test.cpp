// The reader against a plain model of the rules, on random mailboxes that put
// separators, long lines, carriage returns and both line ends at every
// distance from each other, so that the fast scan of message bodies is
// checked wherever its blocks and chunks happen to fall.
#include <random>

#include "mailbox/reader_fixture.h"

using namespace morva;

namespace {

struct Model {
  std::string copy;
  std::vector<std::size_t> starts;  // message offsets in the copy
};

// The rules read line by line: pieces of at most 1023 bytes (the line end
// counting one), a header block from a separator line to an empty line,
// separator lines merged until a Subject line comes. Every line keeps its own
// line end in the copy, in both modes.
Model model(const std::string& mailbox) {
  Model m;
  bool in_header = false, prev_complete = true, after_separator = false;
  std::size_t at = 0;
  while (at < mailbox.size()) {
    std::size_t lf = mailbox.find('\n', at);
    bool has_end = lf != std::string::npos;
    std::size_t stop = has_end ? lf : mailbox.size();
    std::size_t text_end = (has_end && stop > at && mailbox[stop - 1] == '\r') ? stop - 1 : stop;
    std::string memory = mailbox.substr(at, text_end - at) + (has_end ? "\n" : "");
    std::string own_end = !has_end ? "" : text_end < stop ? "\r\n" : "\n";
    at = has_end ? lf + 1 : mailbox.size();
    for (std::size_t k = 0; k < memory.size(); k += 1023) {
      std::string piece = memory.substr(k, 1023);
      bool piece_end = !piece.empty() && piece.back() == '\n' && k + piece.size() == memory.size();
      std::string text = piece_end ? piece.substr(0, piece.size() - 1) : piece;
      std::size_t start = m.copy.size();
      if (!in_header) {
        in_header = text.rfind("From ", 0) == 0;
      } else if (prev_complete && piece_end && text.empty()) {
        in_header = false;
        after_separator = false;
      }
      m.copy += text + (piece_end ? own_end : "");
      prev_complete = piece_end;
      if (!in_header || text.empty() || text[0] == ' ' || text[0] == '\t') continue;
      if (text.rfind("From ", 0) == 0) {
        if (!after_separator) m.starts.push_back(start);
        after_separator = true;
      } else if (text.rfind("Subject:", 0) == 0) {
        after_separator = false;
      }
    }
  }
  return m;
}

std::string random_mailbox(std::mt19937& rng, bool crlf_mostly, int lines) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int lengths[] = {0, 1, 5, 40, 1021, 1022, 1023, 1024, 2045, 2046, 2047, 3000};
  std::string text;
  for (; lines > 0; --lines) {
    std::string line;
    switch (pick(10)) {
      case 0:
        line = "From someone@example.org";
        break;
      case 1:
        line = "Subject: s";
        break;
      case 2:
        line = "To: t";
        break;
      case 3:
        line = "";
        break;
      case 4:
        line = pick(2) ? " continued" : "From";
        break;
      default:
        line = std::string(lengths[pick(12)], static_cast<char>('a' + pick(26)));
        break;
    }
    if (line.size() > 1030 && pick(3) == 0) {
      line.replace(pick(2) ? 1023 : 1022, 5, "From ");  // a piece that begins a message
    }
    if (pick(20) == 0 && !line.empty()) line[pick(static_cast<int>(line.size()))] = '\r';
    if (pick(30) == 0) line += '\0';
    bool crlf = pick(10) == 0 ? !crlf_mostly : crlf_mostly;
    text += line + (crlf ? "\r\n" : "\n");
  }
  if (pick(2)) text.pop_back();  // no line end at the end
  return text;
}

}  // namespace

TEST_F(ReaderTest, FastBodyScanKeepsTheRulesEverywhere) {
  // Both forms of the scan: the wide one where the processor has it, and the
  // narrow one that older processors use.
  for (bool narrow : {false, true}) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 80; ++round) {
      bool internet = round % 2 == 0;
      SCOPED_TRACE(testing::Message() << "round " << round << (narrow ? " narrow" : " wide"));
      reset_mailbox_state();
      mailbox_faults().narrow_scan = narrow;
      set_mailbox("inbox");
      set_mode(internet ? TRANSPORT_INTERNET : TRANSPORT_UUCP);
      // Some mailboxes span several read blocks.
      int lines = round % 20 == 0 ? 4000 : 100 + static_cast<int>(rng() % 300);
      std::string mailbox_text = random_mailbox(rng, internet, lines);
      write_bytes(mailbox_path_, mailbox_text);
      Model want = model(mailbox_text);

      ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
      std::fflush(nullptr);
      ASSERT_EQ(copy_bytes(), want.copy);
      std::vector<std::size_t> got;
      for (MboxEntry* e : entries()) got.push_back(static_cast<std::size_t>(e->offset));
      ASSERT_EQ(got, want.starts);
      expect_copy_is(want.copy);
    }
  }
}
