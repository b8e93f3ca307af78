/*
 * Checks the string functions that work in buffers of a given size, both for the text they leave
 * and for the report made when something does not fit. The overrun tests make their call inside
 * report_of, which hands back what went to standard error. Sizes include the final NUL, so a size
 * of 10 holds 9 characters. The fixture resets the program's state around each test and starts a
 * fake clock at 0, against which the length of a report is measured. Further tests cover scanners,
 * parameter values, line ends and a status line written to a stream.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

using namespace morva;

namespace {

class BoundedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    use_fake_clock(0, 0);
  }
  void TearDown() override { reset_program_state(); }

  // Runs fn and returns the overrun report it produced ("" when none).
  static std::string report_of(const std::function<void()>& fn) {
    // GoogleTest allows one capture of standard error at a time, so fn must not call report_of
    // itself.
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
  }
};

// The size is what the function is told, not the real size of the array. It has to stay below 16,
// since the test looks at the byte just after it.
struct CopyCase {
  std::size_t size;
  const char* src;
  const char* expected;
  bool reports;
};

TEST_F(BoundedTest, CopyCutsAtSizeAndReportsWhenTheTextDoesNotFit) {
  const CopyCase cases[] = {
      {10, "123456789", "123456789", false},  // 9 characters fit in 10 bytes
      {10, "1234567890", "123456789", true},  // 10 do not: 9 are stored
      {10, "", "", false},
      {1, "a", "", true},
      {4, "abcdefgh", "abc", true},
  };
  for (const CopyCase& c : cases) {
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    // The report quotes the text the buffer held before the copy, so that has to be a proper
    // string and not the filler.
    buf[0] = '\0';
    std::string report = report_of([&] { bounded_copy(buf, c.size, "buf", c.src); });
    EXPECT_STREQ(buf, c.expected) << c.src;
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the buffer for " << c.src;
    EXPECT_EQ(!report.empty(), c.reports) << c.src;
  }
}

TEST_F(BoundedTest, ReportNamesCallerSizesAndPreviousTextOfACopy) {
  char buf[8] = "old";
  int line = 0;
  std::string report = report_of([&] {
    // The call has to stay on the very next line, because the report names the line of the call.
    // Anything put between the two makes the expected number wrong.
    line = __LINE__ + 1;
    bounded_copy(buf, sizeof buf, "namebuf", "a much longer text");
  });
  std::ostringstream want;
  // The file name is cut to its first 12 characters. The length given is that of the whole source
  // text, 18, not of the 7 characters that are stored.
  want << "*** BUFFER OVERRUN ***\n"
       << "File bounded_stri, line " << line << ", buffer \"namebuf\"\n"
       << "Buffer size 8, source string length 18\n"
       << "\"old\"\n";
  EXPECT_EQ(report, want.str());
  EXPECT_STREQ(buf, "a much ");
}

TEST_F(BoundedTest, ReportSoundsTwoTonesWithAPauseBetween) {
  char buf[2] = "";
  report_of([&] { bounded_copy(buf, sizeof buf, "t", "xyz"); });
  const std::vector<Tone>& tones = recorded_tones();
  // Silences are recorded as entries of 0 Hz, so two tones make four entries.
  ASSERT_EQ(tones.size(), 4u);
  EXPECT_EQ(tones[0].hz, 880);
  EXPECT_EQ(tones[0].ms, 100);
  EXPECT_EQ(tones[1].hz, 0);
  EXPECT_EQ(tones[2].hz, 650);
  EXPECT_EQ(tones[2].ms, 100);
  EXPECT_EQ(tones[3].hz, 0);
  EXPECT_EQ(clock_ms(), 250 + 3000);  // 100 + 50 pause + 100, then the box's 3 seconds
}

// Ends the test program when a report waits longer than any box would.
void give_up_after_a_minute(int ms) {
  // Static, so that the waits add up: a loop of many short pauses is caught just like one long
  // wait.
  static std::int64_t paused = 0;
  paused += ms;
  // The code 3 differs from the 0 and 4 used by the test below, so a failure tells which way the
  // child ended.
  if (paused > 60000) std::_Exit(3);
}

TEST_F(BoundedTest, WithoutTheTerminalTheReportNeverWaitsForAKey) {
  // Interactive start-up before the screen is set up: nothing to read a key from.
  reset_console_state();
  console_state.interactive = true;
  // The statement runs in a child process, so the pause hook it sets does not reach the other
  // tests. The child must end by itself: 0 if the console is still marked interactive after the
  // report, 4 if the report changed that.
  EXPECT_EXIT(
      {
        platform_hooks().pause = give_up_after_a_minute;
        char buf[4] = "";
        bounded_copy(buf, sizeof buf, "t", "too long");
        std::_Exit(console_state.interactive ? 0 : 4);
      },
      testing::ExitedWithCode(0), "BUFFER OVERRUN");
  // The interactive flag was set in the parent too, before the child was started.
  reset_console_state();
}

// A global, since capture_box_rows is handed nothing but the length of the pause.
std::vector<std::string> g_box_rows;

// The screen as it stands while the box waits its three seconds.
void capture_box_rows(int ms) {
  // Pauses of any other length are ignored, so they cannot replace the rows taken while the box
  // was up.
  if (ms == 3000) g_box_rows = headless_text_rows();
}

TEST_F(BoundedTest, ReportShowsTheBoxAndRestoresTheScreenAfterwards) {
  headless_start(80, 25);
  reset_console_state();
  std::vector<std::string> before = headless_text_rows();
  platform_hooks().pause = capture_box_rows;
  g_box_rows.clear();
  char buf[6] = "abc";
  int line = 0;
  report_of([&] {
    // As in the copy test, the call must stay directly below this line.
    line = __LINE__ + 1;
    bounded_cat(buf, sizeof buf, "savefile", "defgh");
  });
  std::string first = "File bounded_stri, line " + std::to_string(line) + ", buffer \"savefile\"";
  std::string joined = headless_join(g_box_rows);
  // For an append, the length reported is that of the old and new text together: 3 + 5 = 8. With a
  // size of 6, "abcde" is what remains.
  for (const std::string& part : {std::string("*** BUFFER OVERRUN ***"), first,
                                  std::string("Buffer size 6, source string length 8"),
                                  std::string("\"abc\""), std::string("Press a key to continue")}) {
    EXPECT_NE(joined.find(part), std::string::npos) << part << "\n" << joined;
  }
  EXPECT_EQ(headless_text_rows(), before);
  EXPECT_STREQ(buf, "abcde");
  headless_stop();
  reset_console_state();
}

TEST_F(BoundedTest, ReportShowsAtMost72CharactersAndLongNamesCut) {
  char buf[100];
  std::memset(buf, 'x', 80);
  buf[80] = '\0';
  std::string report = report_of([&] {
    // Called directly, so that the test can choose a module name, a line and a buffer name long
    // enough to be cut.
    overrun_report(buf, sizeof buf, 200, "a_very_long_module.cpp", 7,
                   "a_buffer_name_longer_than_16");
  });
  EXPECT_NE(report.find("File a_very_long_, line 7, buffer \"a_buffer_name_lo\"\n"),
            std::string::npos)
      << report;
  // The closing quote right after 72 characters is what proves the cut, as the buffer holds 80.
  EXPECT_NE(report.find("\"" + std::string(72, 'x') + "\"\n"), std::string::npos) << report;
}

TEST_F(BoundedTest, ALimitReportsTheFirstOverrunsOnlyAndCountsThemAll) {
  char buf[4];
  auto overrun = [&] {
    return report_of([&] { bounded_copy(buf, sizeof buf, "buf", "too long"); });
  };
  {
    // A limit works for as long as the object lives, so the braces here are part of the test.
    OverrunLimit once(1);
    EXPECT_NE(overrun(), "");
    EXPECT_EQ(overrun(), "");
    EXPECT_STREQ(buf, "too");  // cut all the same
    {
      OverrunLimit none(0);
      EXPECT_EQ(overrun(), "");
      EXPECT_EQ(none.overruns(), 1);
    }
    // The two overruns before the inner block are counted, the reported one and the silent one.
    // The one inside went to the inner limit alone.
    EXPECT_EQ(once.overruns(), 2);  // the inner limit counted for itself
    // The outer limit is in force again and its single report is already used up.
    EXPECT_EQ(overrun(), "");
  }
  EXPECT_NE(overrun(), "");  // no limit once it has gone
}

TEST_F(BoundedTest, CatAppendsOrCutsAndReportsTheExistingText) {
  struct CatCase {
    const char* before;
    const char* src;
    const char* expected;
    const char* report_tail;  // null: no report
  };
  const CatCase cases[] = {
      {"abc", "def", "abcdef", nullptr},
      {"abc", "defghi", "abcdefg", "Buffer size 8, source string length 9\n\"abc\"\n"},
      {"abcdefg", "x", "abcdefg", "Buffer size 8, source string length 8\n\"abcdefg\"\n"},
      {"", "1234567", "1234567", nullptr},
  };
  // The array has one byte more than the size passed on, as a guard. Appending "defghi" to "abc"
  // needs 9 characters where 7 fit, so "abcdefg" is stored while the report quotes the "abc" from
  // before.
  for (const CatCase& c : cases) {
    char buf[9];
    buf[8] = 'Z';
    std::memcpy(buf, c.before, std::strlen(c.before) + 1);
    std::string report = report_of([&] { bounded_cat(buf, 8, "tstring", c.src); });
    EXPECT_STREQ(buf, c.expected) << c.before << "+" << c.src;
    EXPECT_EQ(buf[8], 'Z');
    if (c.report_tail) {
      EXPECT_NE(report.find(c.report_tail), std::string::npos) << report;
    } else {
      EXPECT_EQ(report, "");
    }
  }
}

TEST_F(BoundedTest, CatOntoAnUnterminatedBufferNeverReadsPastIt) {
  char area[12];
  std::memset(area, 'q', sizeof area);
  // A NUL beyond the buffer keeps a search that runs too far inside the array. It would count 11 +
  // 3 = 14, whereas the right count stops at the size: 6 + 3 = 9.
  area[11] = '\0';
  // Only the first 6 bytes are the buffer; none of them is a NUL.
  std::string report = report_of([&] { bounded_cat(area, 6, "errtxt", "abc"); });
  // The sixth byte had to give way to the NUL. The report still quotes six characters, the buffer
  // as it was before.
  EXPECT_STREQ(area, "qqqqq");
  EXPECT_NE(report.find("Buffer size 6, source string length 9\n\"qqqqqq\"\n"), std::string::npos)
      << report;
}

struct JoinCase {
  std::size_t size;
  TextList list;
  const char* expected;
  int reported_length;  // -1: no report
};

// A null pointer ends the list just as an empty string does. The reported length is that of the
// whole join up to that end: 10 + 2 + 1 = 13 in the sixth row, and 4 in the last, where "ignored"
// does not count.
TEST_F(BoundedTest, JoinEndsTheListAtAnEmptyStringAndCutsToSize) {
  const JoinCase cases[] = {
      {10, {"x", "", "y"}, "x", -1},
      {10, {"x", nullptr, "y"}, "x", -1},
      {10, {"", "a", "b"}, "ab", -1},  // the first string counts even when empty
      {8, {"abc", "defg"}, "abcdefg", -1},
      {8, {"abc", "defgh"}, "abcdefg", 8},
      {8, {"abcdefghij", "kl", "m"}, "abcdefg", 13},
      {4, {"ab", "cd", "", "ignored"}, "abc", 4},
  };
  for (const JoinCase& c : cases) {
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    std::string report = report_of([&] { bounded_join(buf, c.size, "fhdrbuf", c.list); });
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[c.size], 'Z');
    if (c.reported_length < 0) {
      EXPECT_EQ(report, "") << c.expected;
    } else {
      // Here the report quotes the text after the cut, unlike the one for bounded_copy, which
      // quotes what was there before.
      std::string want = "Buffer size " + std::to_string(c.size) + ", source string length " +
                         std::to_string(c.reported_length) + "\n\"" + c.expected + "\"\n";
      EXPECT_NE(report.find(want), std::string::npos) << report;
    }
  }
}

TEST_F(BoundedTest, CatListAppendsTheJoinAndReportsTheCutResult) {
  char buf[10] = "ab";
  std::string report = report_of([&] {
    bounded_cat_list(buf, sizeof buf, "pathbuf", {"cd", "ef"});
  });
  EXPECT_STREQ(buf, "abcdef");
  EXPECT_EQ(report, "");

  // Starts from the "abcdef" of the first call: 6 + 6 = 12 characters are wanted and 9 fit. The
  // report quotes the cut result, where bounded_cat would quote the old text.
  report = report_of([&] { bounded_cat_list(buf, sizeof buf, "pathbuf", {"ghi", "jkl"}); });
  EXPECT_STREQ(buf, "abcdefghi");
  EXPECT_NE(report.find("Buffer size 10, source string length 12\n\"abcdefghi\"\n"),
            std::string::npos)
      << report;
}

TEST_F(BoundedTest, CatListOntoAFullBufferAppendsNothing) {
  char area[8];
  std::memset(area, 'w', sizeof area);
  std::string report = report_of([&] { bounded_cat_list(area, 5, "savefile", {"ab", "c"}); });
  // Without a NUL in its 5 bytes the buffer counts as full, so the reported length is 5 + 3 = 8.
  // The last byte becomes the NUL and nothing of the list is stored.
  EXPECT_EQ(std::string(area, 5), std::string("wwww\0", 5));
  EXPECT_EQ(area[5], 'w');
  EXPECT_NE(report.find("Buffer size 5, source string length 8\n"), std::string::npos) << report;
}

TEST_F(BoundedTest, CopyNPadsWithNulAndNeverReports) {
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  // A count of n writes n + 1 bytes: "ab" with 5 fills up to index 5 with NULs, and index 6 still
  // holds the Z. The destination needs room for that extra byte.
  std::string report = report_of([&] { copy_n(buf, "ab", 5); });
  EXPECT_EQ(std::string(buf, 7), std::string("ab\0\0\0\0Z", 7));
  report += report_of([&] { copy_n(buf, "abcdefgh", 3); });
  EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
  EXPECT_EQ(report, "");
  EXPECT_TRUE(recorded_tones().empty());
}

struct ScanCase {
  const char* s;
  const char* set;
  // When nothing in s belongs to the set, after_last is 0, the start, while first_of is the
  // length, the end. Neither function returns null.
  int trim_end;  // offsets from the start of s
  int after_last;
  int skip;
  int first_of;
};

TEST_F(BoundedTest, ScannersReturnTheRightPositions) {
  const ScanCase cases[] = {
      {"ab  \t", " \t", 2, 5, 0, 2}, {"    ", " \t", 0, 4, 4, 0},
      {"", " \t", 0, 0, 0, 0},       {"C:\\dir/file.txt", ":\\/", 15, 7, 0, 1},
      {"name", ":\\/", 4, 0, 0, 4},  {"  x", " ", 3, 2, 2, 0},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(trim_end_set(c.s, c.set) - c.s, c.trim_end) << c.s;
    EXPECT_EQ(after_last_of(c.s, c.set) - c.s, c.after_last) << c.s;
    EXPECT_EQ(skip_set(c.s, c.set) - c.s, c.skip) << c.s;
    EXPECT_EQ(find_first_of_set(c.s, c.set) - c.s, c.first_of) << c.s;
  }
}

TEST_F(BoundedTest, FindNocaseComparesLettersOnlyWithoutCase) {
  struct Case {
    const char* s;
    const char* pattern;
    int at;  // -1: not found
  };
  // In the last row the match begun at offset 0 fails on its third letter, and the search has to
  // go back to offset 1 to succeed.
  const Case cases[] = {
      {"Content-Type: text", "content-type", 0},
      {"x-BOUNDARY=1", "boundary", 2},
      {"abc", "abcd", -1},
      {"abc", "", 0},
      {"", "", 0},
      {"[A]", "[a]", 0},
      {"a@b", "A`B", -1},  // '@' and '`' differ by the case bit but are not letters
      {"aaab", "aab", 1},
  };
  for (const Case& c : cases) {
    const char* got = find_nocase(c.s, c.pattern);
    if (c.at < 0) {
      EXPECT_EQ(got, nullptr) << c.s;
    } else {
      // Stops the test here, since the offset below cannot be worked out from a null pointer.
      ASSERT_NE(got, nullptr) << c.s;
      EXPECT_EQ(got - c.s, c.at) << c.s;
    }
  }
}

TEST_F(BoundedTest, GetParamValueTakesQuotedOrBareValues) {
  struct Case {
    const char* s;
    bool need_equals;
    std::size_t size;
    int result;
    const char* out;
  };
  // The result is the length of the stored value, so 0 is an empty value and -1 a missing equals
  // sign. A quoted value may hold blanks and, if never closed, runs to the end of the text; a bare
  // one stops at a blank or a line end. With a size of 4, "abcdef" is cut to 3 characters.
  const Case cases[] = {
      {" = \"my file.txt\"; x", true, 64, 11, "my file.txt"},
      {"= my file.txt", true, 64, 2, "my"},
      {"name=x", true, 64, -1, ""},
      {"\t\"open", false, 64, 4, "open"},
      {"abcdef", false, 4, 3, "abc"},
      {"=\"\"", true, 64, 0, ""},
      {"value\r\n", false, 64, 5, "value"},
  };
  for (const Case& c : cases) {
    // The junk shows that the output is emptied even when the result is -1.
    char out[64] = "junk";
    EXPECT_EQ(get_param_value(out, c.size, c.s, c.need_equals), c.result) << c.s;
    EXPECT_STREQ(out, c.out) << c.s;
  }
}

TEST_F(BoundedTest, LineEndsAreCutAtTheFirstCrThenLf) {
  struct Case {
    std::string line;
    // The character found where the line was cut, or 0 when there was no line end.
    int cut;
    std::string rest;
  };
  const Case cases[] = {
      {"abc\n", '\n', "abc"},
      {"abc\r\n", '\r', "abc"},
      {"abc", 0, "abc"},
      {"a\nb\rc", '\n', "a"},
      {std::string("a\0b\n", 4), '\n', std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    std::string buf = c.line;
    int len = static_cast<int>(buf.size());
    // The call shortens len itself, and the checks below rely on the new value. A NUL inside the
    // line counts as data: "a", NUL, "b", LF goes from 4 bytes to 3.
    EXPECT_EQ(cut_line_end(buf.data(), len), c.cut);
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(len)), c.rest);
    EXPECT_EQ(buf[static_cast<std::size_t>(len)], '\0');
  }
  EXPECT_EQ(line_complete("x\n", 2), '\n');
  EXPECT_EQ(line_complete("x", 1), 0);
  EXPECT_EQ(line_complete("", 0), 0);
  EXPECT_EQ(line_complete("\n\0", 2), 0);  // the NUL is data: the line was cut
}

TEST_F(BoundedTest, WriteReadStatusWritesTheHeaderLineWithOptionalPrefix) {
  ScratchDir dir("morva-bounded");
  std::string path = (dir.path() / "status").string();
  reset_settings();
  // The prefix comes from the global settings, so they are reset before and after to keep this
  // value out of other tests.
  settings.quote = "> ";
  Stream* s = stream_open(path.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(write_read_status(s, false), 0);
  EXPECT_EQ(write_read_status(s, true), 0);
  // The file is read back only once the stream has closed without error, when everything written
  // has reached it.
  ASSERT_EQ(stream_close(s), 0);
  EXPECT_EQ(slurp(path), "Status: R\n> Status: R\n");
  reset_settings();
}

}  // namespace
