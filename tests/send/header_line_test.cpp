// Folded header lines: where they break, that no line grows past 78
// characters unless one word is longer, that unfolding gives the value back,
// and that no value can start a header line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "platform/files.h"
#include "send/send.h"

namespace morva {
namespace {

// The field as written through a text stream: the bytes on disk.
std::string written(const char* name, const std::string& value) {
  ScratchDir dir("morva-fold");
  std::string path = (dir.path() / "h").string();
  Stream* s = stream_open(path.c_str(), "wt");
  EXPECT_EQ(write_header_line(s, name, value), 0);
  EXPECT_EQ(stream_close(s), 0);
  return slurp(path);
}

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF in " << bytes;
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string address_list(int n) {
  std::string to;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) to += ", ";
    to += "user" + std::to_string(i) + "@example.com";
  }
  return to;
}

struct FoldCase {
  const char* name;
  std::string value;
  std::vector<std::string> lines;
};

TEST(WriteHeaderLine, BreaksAfterCommasAndBlanksOutsideQuotesAndComments) {
  const FoldCase cases[] = {
      {"Subject:", "short", {"Subject: short"}},
      {"Cc:", "", {"Cc: "}},
      {"X-Note:", "\tleading tab kept", {"X-Note:\tleading tab kept"}},
      {"To:",
       address_list(10),
       {"To: user1@example.com, user2@example.com, user3@example.com,",
        " user4@example.com, user5@example.com, user6@example.com, user7@example.com,",
        " user8@example.com, user9@example.com, user10@example.com"}},
      // The comma inside the quoted name is no break, nor the blanks there.
      {"To:",
       "\"Smith, Joe and all the other people of the family Smith, Jr.\" <joe@example.com>, "
       "ann@example.org",
       {"To: \"Smith, Joe and all the other people of the family Smith, Jr.\"",
        " <joe@example.com>, ann@example.org"}},
      {"To:",
       "joe@example.com (Joe Smith, head of the department of long comments, 3rd floor), "
       "ann@example.org",
       {"To: joe@example.com", " (Joe Smith, head of the department of long comments, 3rd floor),",
        " ann@example.org"}},
      {"Subject:",
       "The quick brown fox jumps over the lazy dog and then the quick brown fox jumps again",
       {"Subject: The quick brown fox jumps over the lazy dog and then the quick brown",
        " fox jumps again"}},
      // Nothing to break at: one line, however long.
      {"Subject:", std::string(100, 'x'), {"Subject: " + std::string(100, 'x')}},
      // A comma with no blank after it is no break: a blank put in there
      // would stay in the value when it is unfolded.
      {"Subject:",
       "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,a,b,c,d,e,f,g,h,i,j,k",
       {"Subject: a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,a,b,c,d,e,f,g,h,i,j,k"}},
  };
  for (const FoldCase& c : cases) EXPECT_EQ(lines_of(written(c.name, c.value)), c.lines) << c.value;
}

// RFC 5322 unfolding: a CR LF followed by white space is taken out.
std::string unfolded(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.compare(i, 2, "\r\n") == 0 && i + 2 < bytes.size() &&
        (bytes[i + 2] == ' ' || bytes[i + 2] == '\t')) {
      ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

// A line that holds one word and nothing to break at (a comma breaks only
// before white space).
bool is_one_word(std::string line) {
  line.erase(0, line.rfind("To:", 0) == 0 ? 4 : 1);
  return line.find_first_of(" \t") == std::string::npos;
}

TEST(WriteHeaderLine, LinesStayWithin78AndUnfoldToTheValue) {
  std::vector<std::string> values = {address_list(30), std::string(77, 'a') + " b",
                                     std::string(78, 'a') + ", b", "x " + std::string(200, 'y'),
                                     "\"q, q\" <a@b>, " + std::string(70, 'z') + ", (c, c) d@e"};
  for (int n = 60; n < 90; ++n) values.push_back(std::string(n, 'w') + " tail word, more");
  for (int n = 1; n < 40; ++n) values.push_back(address_list(n));
  for (const std::string& v : values) {
    std::string bytes = written("To:", v);
    EXPECT_EQ(unfolded(bytes), "To: " + v + "\r\n") << v;
    for (const std::string& line : lines_of(bytes)) {
      if (!is_one_word(line)) {
        EXPECT_LE(line.size(), 78u) << line;
      }
      EXPECT_FALSE(line.empty()) << v;
    }
  }
}

TEST(WriteHeaderLine, LineBreaksInAValueNeverStartAHeaderLine) {
  struct Case {
    std::string value;
    std::string line;
  } cases[] = {
      {"hello\r\nBcc: victim@example.com", "Subject: hello Bcc: victim@example.com"},
      {"hello\nBcc: x", "Subject: hello Bcc: x"},
      {"hello\rX: y", "Subject: hello X: y"},
      {"folded\r\n value", "Subject: folded value"},  // a fold unfolds
      {"end\r\n", "Subject: end "},
      {"\n\n\nX: y", "Subject: X: y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(written("Subject:", c.value)), std::vector<std::string>{c.line}) << c.value;
  }
}

TEST(WriteHeaderLine, AFailedWriteStopsTheField) {
  ScratchDir dir("morva-fold");
  std::string path = (dir.path() / "h").string();
  Stream* s = stream_open(path.c_str(), "wt");
  stream_buffer(s, 0);
  file_faults().write_budget = 90;
  EXPECT_EQ(write_header_line(s, "To:", address_list(10)), 1);
  reset_file_faults();
  stream_close(s);
}

}  // namespace
}  // namespace morva
