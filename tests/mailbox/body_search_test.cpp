// The body search: a word found in text as stored, letters in either case,
// wherever it falls against the chunks and the blocks read; and the messages
// whose bodies hold it, in display order.
#include <string>

#include "mailbox/pieces.h"
#include "mailbox/reader_fixture.h"
#include "mailbox/word_search.h"

using namespace morva;

namespace {

constexpr std::size_t kNone = std::string::npos;

// Where the word is found in the text by both widths of the scan (the same
// place, or kNone from both).
std::size_t found_at(const std::string& word, const std::string& text) {
  std::size_t at[2];
  for (bool narrow : {false, true}) {
    mailbox_faults().narrow_scan = narrow;
    const char* hit = FoldedWord(word).find_in(text);
    at[narrow] = hit ? static_cast<std::size_t>(hit - text.data()) : kNone;
  }
  mailbox_faults().narrow_scan = false;
  EXPECT_EQ(at[0], at[1]) << word;
  return at[0];
}

TEST(FoldedWord, FindsTheWordAsStoredWithLettersInEitherCase) {
  const std::string filler(150, '.');
  struct Case {
    const char* what;
    std::string word, text;
    std::size_t at;
  } cases[] = {
      {"at the start", "Hello", "hello world", 0},
      {"mixed case", "wORLD", filler + "say World!", 154},
      {"the first of two", "ab", filler + "xAbyaBz", 151},
      {"at the very end", "end", filler + "the END", 154},
      {"one byte", "q", filler + "Q", 150},
      {"not there", "word", filler + "wor d wrd", kNone},
      {"cut by the end", "words", filler + "word", kNone},
      {"longer than the text", "a longer word", "short", kNone},
      // Only letters fold: '@' and '`' differ by the case bit, as do '[' and
      // '{', and bytes beyond ASCII.
      {"@ is not `", "a@b", filler + "A`B a@B", 154},
      {"[ is not {", "[x]", filler + "{x} [X]", 154},
      {"bytes beyond ASCII as they are", "\xc4x", filler + "\xe4x \xc4X", 153},
      {"NUL bytes are data", std::string("a\0b", 3), filler + std::string("ab a\0B", 6), 153},
      {"first and last alike, the middle not", "abca", filler + "abba abca", 155},
  };
  for (const Case& c : cases) EXPECT_EQ(found_at(c.word, c.text), c.at) << c.what;
}

TEST(FoldedWord, FoundAtEveryPlaceAgainstTheChunks) {
  for (std::size_t length : {1u, 2u, 7u, 40u}) {
    std::string word;
    for (std::size_t i = 0; i < length; ++i) word += static_cast<char>('a' + i % 26);
    for (std::size_t at = 0; at + length <= 300; ++at) {
      std::string text(300, 'z');
      text.replace(at, length, word);
      text[at] = ascii_upper(text[at]);
      ASSERT_EQ(found_at(word, text.substr(0, std::min<std::size_t>(300, at + length + at % 3))),
                at)
          << length << " at " << at;
    }
  }
}

class BodySearchTest : public ReaderTest {
 protected:
  // Reads the mailbox; the entries in display order.
  std::vector<MboxEntry*> read(const std::string& text) {
    write_bytes(mailbox_path_, text);
    EXPECT_EQ(read_mailbox(READ_FRESH), READ_OK);
    return entries();
  }
  // The msgno of the message found from position `from` on, 0 for none.
  static int found(const std::vector<MboxEntry*>& list, std::size_t from, const char* word) {
    MboxEntry* e = find_body_text(list.at(from), word);
    return e ? e->msgno : 0;
  }
};

TEST_F(BodySearchTest, OnlyBodiesCountAndTheSearchGoesForward) {
  auto list = read(
      "From a\nSubject: apples\nX-Fruit: pears\n\nNothing here.\n"
      "From b\nSubject: b\n\nsome PEARS\n"
      "From c\nSubject: c\nX-Note: no empty line, so no body: pears\n"
      "From d\nSubject: d\n\npears at the end");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(found(list, 0, "pears"), 2);
  EXPECT_EQ(found(list, 1, "Pears"), 2);  // from that message itself
  EXPECT_EQ(found(list, 2, "pears"), 4);
  EXPECT_EQ(found(list, 0, "apples"), 0);
  EXPECT_EQ(found(list, 0, "nothing here"), 1);
  EXPECT_EQ(find_body_text(list[0], ""), nullptr);
}

TEST_F(BodySearchTest, CrLfLineEndsInTheCopy) {
  set_mode(TRANSPORT_INTERNET);
  auto list = read(crlf("From a\nSubject: kiwi\n\nno\n\nFrom b\nSubject: b\n\nA kiwi\n"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(found(list, 0, "KIWI"), 2);
}

TEST_F(BodySearchTest, SortedListIsSearchedInDisplayOrder) {
  settings.sortdirection = 1;  // newest first: the file's last message heads the list
  write_bytes(mailbox_path_, "From a\n\nplum\nFrom b\n\nnone\nFrom c\n\nplum\n");
  ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK);
  auto list = entries();
  ASSERT_EQ(list.size(), 3u);
  ASSERT_EQ(list[0]->msgno, 3);
  EXPECT_EQ(found(list, 0, "plum"), 3);
  EXPECT_EQ(found(list, 1, "plum"), 1);
}

// A message longer than the blocks read: the word and the header's end are
// found when they straddle a block's edge, at every offset across it.
TEST_F(BodySearchTest, WordsAndHeaderEndsAcrossTheBlocks) {
  const std::string word = "needle";
  std::string head = "From a\nSubject: big\n\n";
  std::string big = head + std::string(BLOCK_SIZE + 64, 'x') + "\n";
  std::string mailbox_text = big;
  std::vector<std::size_t> body_offsets;
  for (std::size_t back = 1; back < word.size(); ++back) {
    std::string body(BLOCK_SIZE + 64, 'x');
    body.replace(BLOCK_SIZE - back, word.size(), word);
    body_offsets.push_back(mailbox_text.size());
    mailbox_text += head + body + "\n";
  }
  // Headers as long as a block, their empty line up to the block's edge or
  // across it.
  struct Edge {
    const char* empty_line;
    std::size_t past;  // bytes of the header beyond the block
  };
  const Edge edges[] = {{"\n\r\n", 0}, {"\n\r\n", 1}, {"\n\r\n", 2}, {"\n\n", 1}};
  for (const Edge& edge : edges) {
    std::string header = "From h\nX-Long: ";
    std::string end = edge.empty_line;
    header += std::string(BLOCK_SIZE + edge.past - header.size() - end.size(), 'y') + end;
    mailbox_text += header + "the needle\n";
  }
  auto list = read(mailbox_text);
  ASSERT_EQ(list.size(), 1 + (word.size() - 1) + std::size(edges));
  EXPECT_EQ(found(list, 0, "needle"), 2);
  for (std::size_t i = 1; i < word.size(); ++i)
    EXPECT_EQ(found(list, i, "NEEDLE"), static_cast<int>(i + 1)) << i;
  for (std::size_t i = word.size(); i < list.size(); ++i)
    EXPECT_EQ(found(list, i, "needle"), static_cast<int>(i + 1)) << i;
}

}  // namespace
