// Loading files into the editor's lines and saving them back, with the
// failures that must leave the old file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor_fixture.h"

namespace editor_test {
namespace {

namespace fs = std::filesystem;

using TextFiles = EditorTest;

// One row of the loading table: the bytes put into the file and the lines that loading them must
// give.
struct LoadCase {
  const char* what;
  std::string content;
  std::vector<std::string> lines;
};

// The limit of 158 counts bytes, not characters. In the row with a character at the cut, 157 bytes
// plus its three make 160, so the first piece stops at 157 and the whole character starts the next
// line.
TEST_F(TextFiles, LoadsLinesCutIntoPiecesOfAtMost158) {
  // The NUL row passes lengths 5 and 4 because a string built from the bare literal would stop at
  // the NUL.
  const LoadCase cases[] = {
      {"an empty file is one empty line", "", {""}},
      {"a last line without its line end", "abc", {"abc"}},
      {"CR LF line ends", "abc\r\ndef\r\n", {"abc", "def"}},
      {"LF line ends", "abc\ndef\n", {"abc", "def"}},
      {"empty lines", "\n\r\n", {"", ""}},
      {"400 characters: 158, 158 and 84", xs(400) + "\r\n", {xs(158), xs(158), xs(84)}},
      {"exactly 158 characters stay one line", xs(158) + "\r\n" + "b\r\n", {xs(158), "b"}},
      {"316 characters make two lines, no empty third", xs(316) + "\n", {xs(158), xs(158)}},
      {"a CR inside a line is kept", "a\rb\r\n", {"a\rb"}},
      {"a character at the cut goes whole to the next piece",
       xs(157) + "\xE4\xBC\x9A" + "b\n",
       {xs(157),
        "\xE4\xBC\x9A"
        "b"}},
      {"NUL and Ctrl-Z are characters", std::string("a\0b\x1a\n", 5), {std::string("a\0b\x1a", 4)}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    put_file(file("in.txt"), c.content);
    // The rows share one fixture, so the state left by the row before is reset ahead of each load.
    reset_editor_state();
    ASSERT_TRUE(load_text(file("in.txt").c_str()));
    EXPECT_EQ(lines(), c.lines);
    // The count is stored apart from the list, so the two are compared separately.
    EXPECT_EQ(editor.line_count, static_cast<int>(c.lines.size()));
    EXPECT_EQ(editor.cur_line, editor.first_line);
  }
}

TEST_F(TextFiles, LineEndSplitAcrossReadBlocksIsOneLineEnd) {
  // The CR of the line end is the last byte of the first 64 KiB block.
  put_file(file("in.txt"), xs(65535) + "\r\nnext\r\n");
  ASSERT_TRUE(load_text(file("in.txt").c_str()));
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 65535 / 158 + 2);
  EXPECT_EQ(got[got.size() - 2], xs(65535 % 158));
  EXPECT_EQ(got.back(), "next");
}

TEST_F(TextFiles, MissingFileIsANewEmptyText) {
  ASSERT_TRUE(load_text(file("new.txt").c_str()));
  EXPECT_EQ(lines(), std::vector<std::string>{""});
  // Loading alone must not create the file.
  EXPECT_FALSE(fs::exists(file("new.txt")));
}

TEST_F(TextFiles, UnreadableFileIsReportedAndNotEdited) {
  // A directory opens but cannot be read: editing it would replace it.
  fs::create_directory(file("sub"));
  console_state.interactive = false;
  // A failed load has to return false, unlike a missing file, which counts as a new text.
  EXPECT_FALSE(load_text(file("sub").c_str()));
  std::string screen = headless_join(text_rows(headless_presented().back()));
  EXPECT_NE(screen.find("Can't open file to edit"), std::string::npos) << screen;
  EXPECT_TRUE(fs::is_directory(file("sub")));
}

TEST_F(TextFiles, SaveWritesTextLinesAndKeepsPermissions) {
  put_file(file("msg.txt"), "old\n");
  ::chmod(file("msg.txt").c_str(), 0640);
  make_text({"first", "", "third  "});
  save_text(file("msg.txt").c_str());
  EXPECT_EQ(slurp(file("msg.txt")), "first\r\n\r\nthird  \r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file("msg.txt").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving only permissions and the
  // special mode bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The iterator skips "." and "..", so a count of 1 means msg.txt alone is there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "a temporary file was left";
}

TEST_F(TextFiles, SaveThroughALinkReplacesItsTarget) {
  put_file(file("real.txt"), "old\n");
  fs::create_symlink(file("real.txt"), file("link.txt"));
  make_text({"new"});
  save_text(file("link.txt").c_str());
  // A rename onto the link's own name would turn link.txt into a regular file and leave real.txt
  // with the old text.
  EXPECT_TRUE(fs::is_symlink(file("link.txt")));
  EXPECT_EQ(slurp(file("real.txt")), "new\r\n");
}

TEST_F(TextFiles, FailedSaveLeavesTheOldFileAndIsReported) {
  struct FailCase {
    const char* what;
    FileFaults faults;
  };
  const FailCase cases[] = {
      {"the disk fills up", {10, false, false}},
      {"the flush to disk fails", {-1, true, false}},
      {"the rename fails", {-1, false, true}},
  };
  console_state.interactive = false;
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from the same old file, so its result does not depend on the row before.
    put_file(file("msg.txt"), "the old text\n");
    // These lines come to 50 bytes with their CR LF ends, so a limit of 10 bytes is hit in the
    // middle of the writing.
    make_text({"a new text that is longer than ten bytes", "second"});
    file_faults() = c.faults;
    save_text(file("msg.txt").c_str());
    // The faults are cleared as soon as the save returns, so they touch neither the checks below
    // nor the next row.
    reset_file_faults();
    EXPECT_EQ(slurp(file("msg.txt")), "the old text\n");
    std::string screen = headless_join(text_rows(headless_presented().back()));
    EXPECT_NE(screen.find("Write error while saving edited file"), std::string::npos) << screen;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << "a temporary file was left";
  }
}

TEST_F(TextFiles, SaveWhereNoFileCanBeMadeIsReported) {
  console_state.interactive = false;
  make_text({"text"});
  // The directory does not exist, so the save fails before any byte is written, yet the user must
  // get the same message as for a failed write.
  save_text(file("no-such-dir/msg.txt").c_str());
  std::string screen = headless_join(text_rows(headless_presented().back()));
  EXPECT_NE(screen.find("Write error while saving edited file"), std::string::npos) << screen;
}

}  // namespace
}  // namespace editor_test
