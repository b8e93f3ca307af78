/*
 * Tests how morva.rc and the environment become the program's settings, which problems get shown,
 * listed or end the program, and where the file is looked for. The tests write a configuration
 * into a scratch directory named by MORVA, let read_config or check_config read it, then look at
 * the global settings and console_state, the captured stderr and the fake clock. That state is
 * shared, so the fixture resets it before a test and the table-driven tests reset it again before
 * a case. Endings of the program are checked in death tests, and the problems screen on a headless
 * display.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "console/console.h"
#include "core/core.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"

using namespace morva;

namespace {

// The variables cleared before a test and put back after it. saved_ holds their old values in this
// same order, so the two are matched by index. A variable that the configuration code reads but
// that is absent here would let the user's own environment into the results.
const char* const kEnvironment[] = {"MORVA",    "TAVIK",       "HOME",     "XDG_CONFIG_HOME",
                                    "MAILDIR",  "HAMNODENAME", "NODENAME", "MAILBOX",
                                    "SPOOLDIR", "NAME",        "EDITOR",   "PAGER"};

// Every setting that warns when missing, so that a test sees only its own messages.
const char kComplete[] =
    "smtp /mail\n"
    "host ham.example\n"
    "uucphost uu.example\n"
    "user alice\n"
    "fullname Alice\n"
    "queuedir /queue\n"
    "SOH-ham From \n"
    "SOH-UUCP From \n"
    "ham-ext .txt\n"
    "uucp-ext .\n"
    "uucpcall uux\n"
    "sequence seqf\n";

// Lines added to the complete file, the setting they should give and what
// they should show on the way.
struct SettingCase {
  // Appended to the complete file, so an entry here comes after the one of the same keyword there.
  // For most keywords the later one wins; for user the first one stays.
  std::string lines;
  // Called after the file has been read, since it looks at the global settings at that moment. It
  // turns the value into text, so that numbers, flags and strings fit one table.
  std::function<std::string()> got;
  std::string expected;
  // Compared exactly, so a case that leaves it out also asserts that reading the lines printed
  // nothing on stderr.
  std::string shown = "";
};

// Gives a test its own configuration directory and start values, and puts the environment back
// afterwards. Tests with an expected exit call read_config themselves inside EXPECT_EXIT, because
// read and read_with need a configuration with which read_config returns.
class ConfigTest : public ::testing::Test {
 protected:
  // Saves and clears the environment first, then points MORVA at the scratch directory, so that a
  // file written there is the one found. The value from getenv is copied into a string before
  // unsetenv, which may make the pointer invalid.
  void SetUp() override {
    reset_program_state();
    for (const char* name : kEnvironment) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    setenv("MORVA", dir_.c_str(), 1);
    fresh();
  }

  // Start values, as before a program start.
  static void fresh() {
    // Starting the clock at zero lets clock_ms() tell directly how long the warnings since then
    // have waited. Neither the environment nor the files on disk are touched by this function, and
    // several tests rely on that: HOME set once serves a whole table, and a morva.rc can be read a
    // second time.
    use_fake_clock(0, 0);
    reset_settings();
    reset_console_state();
    // Needed because reading a configuration with the UUCP transport turns the text mode off,
    // which would otherwise carry over into the next case.
    set_default_text_mode(true);
  }

  // Also runs after a failed ASSERT, so the environment does not leak into later tests. A variable
  // that was unset before is removed again rather than set to an empty text, which is a different
  // thing to the code under test: an empty PAGER, for instance, still counts as a value.
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kEnvironment[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kEnvironment[i]);
      }
    }
    reset_program_state();
  }

  // Replaces a file of the same name, so a later case does not see the lines of an earlier one.
  void write_file(const char* name, const std::string& text) { put_file(dir_ + "/" + name, text); }

  // Reads a morva.rc of the text; returns what was shown on the way.
  std::string read(const std::string& text) {
    // The text has to give host, uucphost, user and smtp, or the environment has to: without one
    // of them read_config ends the program, and with it the test run.
    write_file("morva.rc", text);
    testing::internal::CaptureStderr();
    read_config();
    return testing::internal::GetCapturedStderr();
  }

  // Reads the complete file followed by extra lines.
  std::string read_with(const std::string& extra) { return read(kComplete + extra); }

  // N is deduced from the array, so a table can grow without a count to keep in step. A failed
  // expectation does not stop the loop; the lines of the case are printed with it to tell which
  // one failed.
  template <std::size_t N>
  void check(const SettingCase (&cases)[N]) {
    for (const SettingCase& c : cases) {
      // Start values for each case, so that a setting seen afterwards comes from this case's file
      // or from a default, not from the case before.
      fresh();
      std::string shown = read_with(c.lines);
      EXPECT_EQ(c.got(), c.expected) << c.lines;
      EXPECT_EQ(shown, c.shown) << c.lines;
    }
  }

  // Must be declared before dir_, which is initialised from it. The directory exists from the
  // fixture's construction until after TearDown.
  ScratchDir scratch_{"morva-config"};
  const std::string dir_ = scratch_.path().string();
  std::vector<std::optional<std::string>> saved_;
};

// Keeps a setting that is unset ("unset") apart from one that is set but empty ("[]"). The
// brackets also make blanks at the end visible, as in "[From ]".
std::string text_of(const SettingText& t) { return t ? "[" + *t + "]" : "unset"; }

TEST_F(ConfigTest, EveryValueKindParsesAndStoresItsValue) {
  // Escapes are decimal with up to three digits: \065\066 gives characters 65 and 66, "AB"; \1234
  // gives character 123, "{", followed by a plain 4; \12b gives character 12, the form feed, and
  // b. Numbers wrap at 16 bits, so 70000 becomes 70000 - 65536 = 4464. The twelve bytes of
  // boxchars are compared with an explicit length, because a plain C string would end at the first
  // NUL.
  const SettingCase cases[] = {
      // path: no escapes, a pair of quotes unsets
      {"multimedia mm a\\nb", [] { return text_of(settings.multimedia); }, "[mm a\\nb]"},
      {"multimedia x\nmultimedia \"\"", [] { return text_of(settings.multimedia); }, "unset"},
      // command templates
      {"pager less", [] { return text_of(settings.pager); }, "[less $]"},
      {"pager less %s -R %s", [] { return text_of(settings.pager); }, "[less $ -R %s]"},
      {"pager view $ now", [] { return text_of(settings.pager); }, "[view $ now]"},
      {"gifview \"\"", [] { return text_of(settings.gifview); }, "unset"},
      {"miscview \"\"", [] { return text_of(settings.miscview); }, "[]"},
      // text with escapes
      {"fullname A\\sB\\tC\\q", [] { return text_of(settings.fullname); }, "[A B\tCq]"},
      {"opthdr3 X-A: \\065\\066", [] { return text_of(settings.opthdr[3]); }, "[X-A: AB]"},
      {"opthdr0 \\1234", [] { return text_of(settings.opthdr[0]); }, "[{4]"},
      {"opthdr1 a\\12b", [] { return text_of(settings.opthdr[1]); }, "[a\fb]"},
      {"opthdr2 end\\", [] { return text_of(settings.opthdr[2]); }, "[end\\]"},
      {"reply r@x\nhamreply h@x", [] { return text_of(settings.reply); }, "[h@x]"},
      // text, first only
      {"user bob", [] { return text_of(settings.user); }, "[alice]"},
      // five characters
      {"builtin-key-end ESCAPE", [] { return std::string(settings.builtin_key_end); }, "ESCAP"},
      {"builtin-key-end ab", [] { return std::string(settings.builtin_key_end); }, "ab   "},
      // flags
      {"autodel 0", [] { return std::to_string(settings.autodel); }, "0"},
      {"enablemime yes", [] { return std::to_string(settings.enablemime); }, "1"},
      {"help 0", [] { return std::to_string(settings.help); }, "1"},
      {"help 1", [] { return std::to_string(settings.help); }, "0"},
      {"insertmode 1", [] { return std::to_string(console_state.insertmode); }, "1"},
      // numbers
      {"builtin-tabsize 8x", [] { return std::to_string(settings.builtin_tabsize); }, "8"},
      {"builtin-tabsize x", [] { return std::to_string(settings.builtin_tabsize); }, "0"},
      {"builtin-tabsize 70000", [] { return std::to_string(settings.builtin_tabsize); }, "4464"},
      {"video 0", [] { return std::to_string(console_state.direct_video); }, "0"},
      {"video 5", [] { return std::to_string(console_state.direct_video); }, "1"},
      // characters
      {"escape ;", [] { return std::string(1, settings.escape); }, ";"},
      {"movedirection d", [] { return std::string(1, settings.movedirection); }, "D"},
      {"movedirection x", [] { return std::string(1, settings.movedirection); }, "A"},
      // weed lists: exceptions first
      {"weedout Received: X-* !X-Mailer",
       [] {
         // Joins the entries in stored order with a bar after each one, so that the comparison
         // covers the order as well as the contents.
         std::string s;
         for (const std::string& e : *settings.weedlist1) s += e + "|";
         return s;
       },
       "!X-Mailer|Received:|X-*|"},
      {"weedlist2 From: Subject:", [] { return std::to_string(settings.weedlist2->size()); }, "2"},
      // transport
      {"start UUCP", [] { return std::to_string(settings.transport); }, "1"},
      {"start internet", [] { return std::to_string(settings.transport); }, "0"},
      {"start xyz", [] { return std::to_string(settings.transport); }, "0"},
      // colour scheme
      {"colours terminal", [] { return std::to_string(console_state.terminal_colours); }, "1"},
      {"colours Terminal", [] { return std::to_string(console_state.terminal_colours); }, "1"},
      {"colors 1f", [] { return std::to_string(console_state.terminal_colours); }, "0"},
      // sort key
      {"sortby 1", [] { return std::to_string(settings.sortby); }, "1"},
      {"sortby 0", [] { return std::to_string(settings.sortby); }, "0"},
      {"sortby Subject", [] { return std::to_string(settings.sortby); }, "2"},
      {"sortby from", [] { return std::to_string(settings.sortby); }, "3"},
      {"sortby size", [] { return std::to_string(settings.sortby); }, "4"},
      {"sortby date", [] { return std::to_string(settings.sortby); }, "1"},
      {"sortby reverse-subject",
       [] { return std::to_string(settings.sortby) + std::to_string(settings.sortreverse); }, "21"},
      {"sortby reverse-1",
       [] { return std::to_string(settings.sortby) + std::to_string(settings.sortreverse); }, "11"},
      {"sortby reverse-size\nsortby 0",
       [] { return std::to_string(settings.sortby) + std::to_string(settings.sortreverse); }, "00"},
      {"sortby thread", [] { return std::to_string(settings.sortby); }, "0"},
      // age
      {"yeardispage 6 m", [] { return std::to_string(settings.yeardispage); }, "182"},
      {"yeardispage 10d", [] { return std::to_string(settings.yeardispage); }, "10"},
      // indicators
      {"textoverind 0", [] { return std::to_string(console_state.textoverind_on); }, "0"},
      {"textoverind 0\ntextoverind x",
       [] {
         // The second line turns the indicators on again although the first one had switched them
         // off, and a lone x is not enough to replace the pair of characters, which stays "<>".
         return std::to_string(console_state.textoverind_on) + console_state.textoverind_left +
                console_state.textoverind_right;
       },
       "1<>"},
      {"textoverind [ ]",
       [] {
         // The two words give the left and the right character, and giving them also leaves the
         // indicators on.
         return std::to_string(console_state.textoverind_on) + console_state.textoverind_left +
                console_state.textoverind_right;
       },
       "1[]"},
      // boxchars: positions after the value become NUL
      {"boxchars abc",
       [] { return std::string(reinterpret_cast<const char*>(console_state.boxchars), 12); },
       std::string("abc\0\0\0\0\0\0\0\0\0", 12)},
  };
  check(cases);
}

TEST_F(ConfigTest, PathSettingsTakeTheHomeDirectory) {
  // Set once for the table: the reset between cases leaves the environment alone.
  setenv("HOME", "/home/alice", 1);
  // Besides ~ and $HOME at the start, these cases fix the clean-up of paths: a backslash becomes a
  // slash and a slash at the end is dropped. sequence_path is built from two settings: with
  // queuedir ~/spool and the complete file's "sequence seqf" it is /home/alice/spool/seqf, while a
  // sequence that is itself a full path stands alone.
  const SettingCase cases[] = {
      {"smtp ~/mail/", [] { return text_of(settings.smtp); }, "[/home/alice/mail]"},
      {"smtp ~\\mail", [] { return text_of(settings.smtp); }, "[/home/alice/mail]"},
      {"queuedir $HOME/spool", [] { return text_of(settings.queuedir); }, "[/home/alice/spool]"},
      {"queuedir ~/spool", [] { return settings.sequence_path; }, "/home/alice/spool/seqf"},
      {"sequence ~/seqf", [] { return settings.sequence_path; }, "/home/alice/seqf"},
      {"folderdir ~/Mail/", [] { return text_of(settings.folderdir); }, "[/home/alice/Mail]"},
      {"folderdir ~", [] { return text_of(settings.folderdir); }, "[/home/alice]"},
      {"uucpcall ~/bin/uux %", [] { return text_of(settings.uucpcall); },
       "[/home/alice/bin/uux %]"},
      {"multimedia ~/bin/mm", [] { return text_of(settings.multimedia); }, "[/home/alice/bin/mm]"},
      // Only paths, and only at their start.
      {"smtp /var/~/mail", [] { return text_of(settings.smtp); }, "[/var/~/mail]"},
      {"fullname ~/x", [] { return text_of(settings.fullname); }, "[~/x]"},
  };
  check(cases);
  // The file below has no smtp line, so the directory has to come from MAILDIR. The text in the
  // variable really holds "$HOME", which shows that values from the environment are expanded like
  // those from the file.
  fresh();
  setenv("MAILDIR", "$HOME/box", 1);
  read("host h\nuucphost u\nuser alice\n");
  EXPECT_EQ(text_of(settings.smtp), "[/home/alice/box]");
}

TEST_F(ConfigTest, InvalidEntriesWarnForTwoSecondsAndKeepTheEarlierValue) {
  struct Case {
    const char* lines;
    // The name expected between the quotes of the warning. It is the keyword as written in the
    // rejected line, which matters where two keywords fill the same setting.
    const char* keyword;
    std::function<std::string()> got;
    std::string expected;
  };
  // 255 is the start value of a cursor shape, so seeing it means that nothing was stored: "1,2,3"
  // leaves even the first shape alone although 1 and 2 would be valid. weedout and weedlist1 fill
  // the same list; once the first has set it, the second is refused and A stays.
  const Case cases[] = {
      {"opthdr4 ok\nopthdr4 bad\\0651", "opthdr4", [] { return text_of(settings.opthdr[4]); },
       "[ok]"},
      {"cursors 1,2,3", "cursors",
       [] { return std::to_string(console_state.shape_overwrite.start); }, "255"},
      {"cursors 6,7,0,300", "cursors",
       [] { return std::to_string(console_state.shape_insert.start); }, "255"},
      {"cursors 6,7,-1,12", "cursors",
       [] { return std::to_string(console_state.shape_insert.start); }, "255"},
      {"yeardispage 9 d\nyeardispage 0 d", "yeardispage",
       [] { return std::to_string(settings.yeardispage); }, "9"},
      {"yeardispage 3 x", "yeardispage", [] { return std::to_string(settings.yeardispage); }, "0"},
      {"yeardispage -2 m", "yeardispage", [] { return std::to_string(settings.yeardispage); }, "0"},
      {"weedout A\nweedlist1 B", "weedlist1", [] { return (*settings.weedlist1)[0]; }, "A"},
      {"colours pc", "colours", [] { return std::to_string(console_state.terminal_colours); }, "0"},
  };
  for (const Case& c : cases) {
    fresh();
    std::string shown = read_with(c.lines);
    EXPECT_EQ(shown, std::string("Warning: invalid \"") + c.keyword + "\" entry\n") << c.lines;
    // The clock began at 0 in fresh(), so exactly 2000 means one warning with one wait, and no
    // real time passes in the test.
    EXPECT_EQ(clock_ms(), 2000) << c.lines;
    EXPECT_EQ(c.got(), c.expected) << c.lines;
  }
}

TEST_F(ConfigTest, ValidCursorShapesReachTheConsole) {
  // The first pair is the shape for overwriting, the second the one for inserting. The blank after
  // the first comma is accepted.
  EXPECT_EQ(read_with("cursors 6, 7,0,12"), "");
  EXPECT_EQ(console_state.shape_overwrite.start, 6);
  EXPECT_EQ(console_state.shape_overwrite.end, 7);
  EXPECT_EQ(console_state.shape_insert.start, 0);
  EXPECT_EQ(console_state.shape_insert.end, 12);
}

TEST_F(ConfigTest, ColoursSetTheGivenAttributesAndCompleteTitleAndMarker) {
  // Three values reach normal, highlight and prompt in that order. The title and the marker are
  // not given and are filled in: the title is 0x71, the two hexadecimal digits of the normal 0x17
  // exchanged, and the marker equals the message attribute.
  read_with("colors 17,1f,30");
  EXPECT_EQ(console_state.attr_normal, 0x17);
  EXPECT_EQ(console_state.attr_highlight, 0x1f);
  EXPECT_EQ(console_state.attr_prompt, 0x30);
  EXPECT_EQ(console_state.attr_title, 0x71);
  EXPECT_EQ(console_state.attr_marker, console_state.attr_message);

  fresh();
  // With all seven given, the last four are shell, message, title and marker, and the given title
  // and marker are kept instead of being filled in.
  read_with("colors 01,02,03,04,05,06,07");
  EXPECT_EQ(console_state.attr_shell, 0x04);
  EXPECT_EQ(console_state.attr_message, 0x05);
  EXPECT_EQ(console_state.attr_title, 0x06);
  EXPECT_EQ(console_state.attr_marker, 0x07);
}

TEST_F(ConfigTest, LineSyntax) {
  // A carriage return ends a value, with or without a line feed after it, and text after a closing
  // quote is dropped, while blanks at the end of an unquoted value stay. A text is cut at 256
  // characters. The case with a raw NUL passes its length, 14 = 9 for "fullname " and 5 for "ab",
  // NUL and "cd"; without it the string would end at the NUL before it got into the file.
  const SettingCase cases[] = {
      {"#pager less\npager\npager ", [] { return text_of(settings.pager); }, "unset"},
      {"   \tHOST  \t h2.example", [] { return text_of(settings.host); }, "[h2.example]"},
      // A keyword running on into a longer word is no keyword (see below).
      {"hostname", [] { return text_of(settings.host); }, "[ham.example]"},
      {"fullname \"Ann Lee\" junk", [] { return text_of(settings.fullname); }, "[Ann Lee]"},
      {"fullname \"open end", [] { return text_of(settings.fullname); }, "[open end]"},
      {"ham-ext .mb  ", [] { return text_of(settings.ham_ext); }, "[.mb  ]"},
      {"ham-ext .a\r\nham-ext .b\rjunk", [] { return text_of(settings.ham_ext); }, "[.b]"},
      {"nosuchkeyword 1\nabc", [] { return text_of(settings.pager); }, "unset"},
      {"fullname " + std::string(600, 'x'),
       [] { return std::to_string(settings.fullname->size()); }, "256"},
      {std::string("fullname ab\0cd", 14), [] { return text_of(settings.fullname); }, "[ab]"},
      // An escaped NUL empties the text, which unsets it: the default then applies.
      {"fullname keep\nfullname \\0", [] { return text_of(settings.fullname); }, "[]",
       "Full name not defined\n"},
  };
  check(cases);
}

TEST_F(ConfigTest, MissingSettingsTakeTheirDefaultsWithTheirWarnings) {
  // Just the four settings without which the program ends, so that every other one has to fall
  // back on its default.
  std::string shown = read("smtp /mail\nhost h\nuucphost u\nuser alice\n");
  EXPECT_EQ(shown,
            "Mailqueue directory not defined\n"
            "Full name not defined\n"
            "SOH for Internet not defined, using default\n"
            "SOH for uucp not defined, using default\n"
            "Mailboxextension for Internet not defined, using default\n"
            "Mailboxextension for uucp not defined, using default\n"
            "No uucp mailer specified, can't send mail\n"
            "No sequence file specified, creating one\n");
  // Eight messages above, two seconds each: 16000 ms on the fake clock.
  EXPECT_EQ(clock_ms(), 8 * 2000);
  EXPECT_EQ(text_of(settings.queuedir), "[/spool/mail]");
  EXPECT_EQ(text_of(settings.fullname), "[]");
  EXPECT_EQ(text_of(settings.SOH_ham), "[From ]");
  EXPECT_EQ(text_of(settings.uucp_ext), "[.]");
  EXPECT_EQ(text_of(settings.uucpcall), "[]");
  EXPECT_EQ(text_of(settings.edit), "[builtin+]");
  EXPECT_EQ(text_of(settings.quote), "[> ]");
  EXPECT_EQ(text_of(settings.print), "[PRN]");
  EXPECT_EQ(text_of(settings.miscview), "[program]");
  // Put together from two defaults, the queue directory /spool/mail and the file name seqf.
  EXPECT_EQ(settings.sequence_path, "/spool/mail/seqf");
  EXPECT_EQ(settings.help, 1);
  EXPECT_EQ(console_state.attr_title, 0x71);
}

// The UUCP mailer is never run while sendmail takes the mail: its absence
// is then neither warned about at start-up nor listed when checking.
TEST_F(ConfigTest, WithSendmailAMissingUucpMailerIsNoProblem) {
  std::string text = kComplete;
  // 13 is the length of "uucpcall uux" with its line feed, so the whole line goes and no empty one
  // is left behind.
  text.erase(text.find("uucpcall uux\n"), 13);
  EXPECT_EQ(read(text + "sendmail msmtp\n"), "");
  EXPECT_EQ(clock_ms(), 0);
  EXPECT_EQ(text_of(settings.uucpcall), "[]");
  // Only the settings are reset; check_config reads the same morva.rc that read() has just left on
  // disk.
  fresh();
  check_config();
  EXPECT_EQ(settings.diagnostics, std::vector<std::string>{});

  // The same text without the sendmail line is the counter-check: the warning is back.
  fresh();
  EXPECT_EQ(read(text), "No uucp mailer specified, can't send mail\n");
  fresh();
  // An empty sendmail entry counts as no sendmail, so the mailer is needed again. The problem
  // carries no line number, since a missing setting has no line.
  write_file("morva.rc", text + "sendmail \"\"\n");
  check_config();
  EXPECT_EQ(settings.diagnostics,
            std::vector<std::string>{dir_ + "/morva.rc: missing setting uucpcall: No uucp "
                                            "mailer specified, can't send mail"});
}

TEST_F(ConfigTest, EnvironmentFillsWhatTheFileLeavesUnset) {
  setenv("MAILDIR", "/env/mail/", 1);
  setenv("HAMNODENAME", "env.ham", 1);
  setenv("NODENAME", "env.uucp", 1);
  setenv("SPOOLDIR", "/env/spool", 1);
  setenv("NAME", "Env Name", 1);
  setenv("EDITOR", "vi", 1);
  setenv("PAGER", "less %s", 1);
  // Leaves out smtp, host, uucphost, queuedir, fullname, edit and pager, the settings the
  // variables above are to supply. The empty output expected next shows that a value from the
  // environment is as good as one from the file: no warning, and no end of the program.
  std::string shown = read(
      "user alice\nSOH-ham From \nSOH-UUCP From \nham-ext .txt\nuucp-ext .\nuucpcall u\n"
      "sequence s\nmailhost relay\nsmarthost 2\n");
  EXPECT_EQ(shown, "");
  EXPECT_EQ(text_of(settings.smtp), "[/env/mail]");
  EXPECT_EQ(settings.hostname, "env.ham");
  EXPECT_EQ(text_of(settings.uucphost), "[env.uucp]");
  EXPECT_EQ(text_of(settings.queuedir), "[/env/spool]");
  EXPECT_EQ(text_of(settings.fullname), "[Env Name]");
  EXPECT_EQ(text_of(settings.edit), "[vi $]");
  EXPECT_EQ(text_of(settings.pager), "[less $]");
  EXPECT_EQ(settings.extpager, 1);
  // Kept because a mailhost is set; with smarthost 2 alone the value falls back to 0, as the table
  // of derived settings shows.
  EXPECT_EQ(settings.smarthost, 2);
}

TEST_F(ConfigTest, PagerFromTheEnvironmentTakesTheTemplateRuleOnlyWhenNotEmpty) {
  struct Case {
    const char* pager_env;
    const char* pager;
    int extpager;
  };
  // The template rule adds " $" when the command has no place for the file, so "more" becomes
  // "more $", while "less -R $" stays as it is. An empty PAGER yields a setting that is set but
  // empty, and extpager goes to 0.
  const Case cases[] = {
      {"more", "[more $]", 1},
      {"less -R $", "[less -R $]", 1},
      {"", "[]", 0},  // an empty command is no pager at all
  };
  for (const Case& c : cases) {
    fresh();
    setenv("PAGER", c.pager_env, 1);
    read_with("");
    EXPECT_EQ(text_of(settings.pager), c.pager) << c.pager_env;
    EXPECT_EQ(settings.extpager, c.extpager) << c.pager_env;
  }
}

// An editor named by EDITOR gets the message file like one set in the file;
// an empty EDITOR names none, and the built-in editor is used.
TEST_F(ConfigTest, EditorFromTheEnvironmentIsHandedTheFile) {
  struct Case {
    const char* editor_env;  // null: unset
    const char* file_line;
    const char* edit;
  };
  const Case cases[] = {
      {"vi", "", "[vi $]"},        {"emacs -nw %s", "", "[emacs -nw $]"},
      {"nano $", "", "[nano $]"},  {"", "", "[builtin+]"},
      {nullptr, "", "[builtin+]"}, {"vi", "edit joe\n", "[joe $]"},  // the file's setting wins
  };
  for (const Case& c : cases) {
    fresh();
    // A null pointer must not reach setenv, and the variable has to be removed explicitly because
    // the case before may have set it.
    if (c.editor_env) {
      setenv("EDITOR", c.editor_env, 1);
    } else {
      unsetenv("EDITOR");
    }
    read_with(c.file_line);
    EXPECT_EQ(text_of(settings.edit), c.edit) << (c.editor_env ? c.editor_env : "unset");
  }
}

TEST_F(ConfigTest, MailboxVariableWinsOverTheUserEntry) {
  setenv("MAILBOX", "carol", 1);
  // Two user entries, alice from the complete file and bob, lose to the variable. The address and
  // the notename derived from the user have to follow it, not the file.
  read_with("user bob");
  EXPECT_EQ(text_of(settings.user), "[carol]");
  EXPECT_EQ(text_of(settings.usraddr), "[carol]");
  EXPECT_EQ(settings.notename, "carol");
}

TEST_F(ConfigTest, RequiredSettingsEndTheProgramWithCode255) {
  struct Case {
    const char* drop;  // the line removed from the complete file
    const char* message;
  };
  const Case cases[] = {
      {"host ham.example\n", "Hostname for Internet undefined"},
      {"uucphost uu.example\n", "Hostname for uucp undefined"},
      {"user alice\n", "Username undefined"},
      {"smtp /mail\n", "Mail directory not defined"},
  };
  // Exactly one required line is missing per case, and the fixture has cleared the variables that
  // could replace it, so the message can be traced to that line.
  for (const Case& c : cases) {
    std::string text = kComplete;
    text.erase(text.find(c.drop), std::strlen(c.drop));
    write_file("morva.rc", text);
    // The statement runs in a child process, so the exit does not end the tests. The pattern is
    // anchored at both ends: the message has to be the only output, with no other warning before
    // or after it.
    EXPECT_EXIT(read_config(), testing::ExitedWithCode(255), std::string("^") + c.message + "\n$")
        << c.drop;
  }
}

TEST_F(ConfigTest, MissingFileNamesEveryPlaceLookedIn) {
  setenv("HOME", "/nowhere/home", 1);
  // The order is the order of the search. TAVIK is unset and adds no place; HOME adds only its
  // .config directory here, because MORVA already names the directory for morva.rc and tavik.rc.
  const std::string places = "  " + dir_ + "/morva.rc\n  " + dir_ + "/tavik.rc\n" +
                             "  /nowhere/home/.config/morva/morva.rc\n";
  EXPECT_EXIT(read_config(), testing::ExitedWithCode(255),
              "^Cannot open a configuration file, check your installation. Looked for:\n" + places +
                  "MORVA or TAVIK may name the directory of morva.rc; see man morva.rc.\n$");
}

TEST_F(ConfigTest, AMorvaRcThatCannotBeReadIsNamedWithTheReason) {
  // A directory stands for any morva.rc there that cannot be read: the
  // user's file is named, and no tavik.rc is looked for in its place.
  std::filesystem::create_directory(dir_ + "/morva.rc");
  // A complete file, so that falling back on it would let read_config return normally and the exit
  // check would fail.
  write_file("tavik.rc", kComplete);
  EXPECT_EXIT(read_config(), testing::ExitedWithCode(255),
              "^Cannot read " + dir_ + "/morva.rc: not a regular file\n$");
}

// Each case names the variables set (the rest unset) and where the file
// that is read lies; "-" puts no file there.
TEST_F(ConfigTest, TheFileIsLookedForInMorvaTavikHomeThenTheXdgDirectory) {
  ScratchDir other_dir("morva-config-other");
  const std::string other = other_dir.path().string();
  struct Case {
    const char* morva;
    const char* tavik;
    const char* home;
    const char* xdg;
    std::string file;  // the file written, read as the configuration
  };
  // The same directory with a slash at its end, to see that config_file still has single slashes.
  // The cases hold pointers into this string, into other and into dir_, so none of them may change
  // while the loop runs.
  std::string slash = other + "/";
  const Case cases[] = {
      {slash.c_str(), nullptr, nullptr, nullptr, other + "/morva.rc"},
      {slash.c_str(), nullptr, nullptr, nullptr, other + "/tavik.rc"},
      {nullptr, other.c_str(), dir_.c_str(), nullptr, other + "/morva.rc"},
      {nullptr, nullptr, slash.c_str(), nullptr, other + "/tavik.rc"},
      // Nothing in the home directory: ~/.config, or XDG_CONFIG_HOME when set.
      {nullptr, nullptr, other.c_str(), nullptr, other + "/.config/morva/morva.rc"},
      {nullptr, nullptr, other.c_str(), slash.c_str(), other + "/morva/morva.rc"},
      {slash.c_str(), nullptr, nullptr, other.c_str(), other + "/morva/morva.rc"},
      // A relative XDG_CONFIG_HOME is no place: ~/.config serves.
      {nullptr, nullptr, other.c_str(), "relative", other + "/.config/morva/morva.rc"},
  };
  for (const Case& c : cases) {
    fresh();
    // Removes the file of the case before, so that the directory holds just the one file this case
    // is about, then makes the subdirectories it needs.
    std::filesystem::remove_all(other);
    std::filesystem::create_directories(std::filesystem::path(c.file).parent_path());
    // The file names itself in fullname, which replaces Alice. The setting thus tells which file
    // was read, independently of what config_file claims.
    put_file(c.file, std::string(kComplete) + "fullname From " + c.file + "\n");
    // Sets or clears all four variables, including the MORVA that SetUp had pointed at the
    // fixture's directory and whatever the previous case left. Only the first pair spells out its
    // type; the braced ones take theirs from it.
    for (auto [name, value] : {std::pair{"MORVA", c.morva},
                               {"TAVIK", c.tavik},
                               {"HOME", c.home},
                               {"XDG_CONFIG_HOME", c.xdg}}) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    // A decoy in the fixture's own directory, which the third case names as HOME while TAVIK names
    // the other one. Reading it by mistake would give the full name Alice.
    write_file("morva.rc", kComplete);
    testing::internal::CaptureStderr();
    read_config();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.file;
    EXPECT_EQ(text_of(settings.fullname), "[From " + c.file + "]");
    EXPECT_EQ(settings.config_file, c.file);
    // Without a slash at the end, even where the variable had one.
    EXPECT_EQ(settings.config_dir, std::filesystem::path(c.file).parent_path().string());
  }
}

TEST_F(ConfigTest, DerivedSettings) {
  // Print ports count from zero, so lpt2 is 1 and PRN is 0; an unknown printer gives 99 and a
  // message. The two MMDF flags are packed into one number, uucp times 10 plus Internet, so "10"
  // means that only the uucp one is set. Numbers outside their range fall back instead of being
  // cut to the limit: weedlevel 7 becomes 1, not 3. In an edit command the slashes change in the
  // program's name but not in its arguments.
  const SettingCase cases[] = {
      {"quote >_", [] { return text_of(settings.quote); }, "[> ]"},
      {"quote \"> \"", [] { return text_of(settings.quote); }, "[> ]"},
      {"print lpt2", [] { return std::to_string(settings.print_port); }, "1"},
      {"print prn", [] { return std::to_string(settings.print_port); }, "0"},
      {"print LPT5", [] { return std::to_string(settings.print_port); }, "99",
       "Unknown printer LPT5\n"},
      {"print COM1", [] { return std::to_string(settings.print_port); }, "99",
       "Unknown printer COM1\n"},
      {"sequence seqf", [] { return settings.sequence_path; }, "/queue/seqf"},
      {"sequence C:\\q\\seq", [] { return settings.sequence_path; }, "C:\\q\\seq"},
      {"queuedir C:\\spool\\", [] { return settings.queue_pattern; }, "C:/spool/*.wrk"},
      {"smtp /var/mail/", [] { return text_of(settings.smtp); }, "[/var/mail]"},
      {"SOH-ham MMDF", [] { return std::to_string(settings.mmdf); }, "1"},
      {"SOH-UUCP mmdf", [] { return std::to_string(settings.mmdf_uucp * 10 + settings.mmdf); },
       "10"},
      {"weedlevel 7", [] { return std::to_string(settings.weedlevel); }, "1"},
      {"subjectsize 5", [] { return std::to_string(settings.subjectsize); }, "0"},
      {"saveall -1", [] { return std::to_string(settings.saveall); }, "0"},
      {"enclong 2", [] { return std::to_string(settings.enclong); }, "2"},
      {"smarthost 2", [] { return std::to_string(settings.smarthost); }, "0"},  // no mailhost
      {"pager \"\"\nextpager 2", [] { return std::to_string(settings.extpager); }, "0"},
      {"user abcdefghij", [] { return text_of(settings.user) + settings.notename; },
       "[alice]alice"},
      {"edit C:\\bin\\ed.exe -x a\\b", [] { return text_of(settings.edit); },
       "[C:/bin/ed.exe -x a\\b $]"},
      {"fullname Ann Lee", [] { return settings.quoted_fullname; }, "Ann Lee"},
      {"fullname Lee, Ann", [] { return settings.quoted_fullname; }, "\"Lee, Ann\""},
      {"fullname \\\"A. Lee\\\"", [] { return settings.quoted_fullname; }, "\"A. Lee\""},
      {"fullname A \\\"B\\\" C\\\\", [] { return settings.quoted_fullname; },
       "\"A \\\"B\\\" C\\\\\""},
  };
  check(cases);
}

TEST_F(ConfigTest, NotenameIsTheWholeUserName) {
  std::string text = kComplete;
  // The line is replaced in place, because an added one would be ignored: the first user entry
  // wins. The ten characters of "user alice" go and the line feed stays.
  text.replace(text.find("user alice"), 10, "user abcdefghij");
  read(text);
  EXPECT_EQ(settings.notename, "abcdefghij");
  EXPECT_EQ(text_of(settings.usraddr), "[abcdefghij]");
}

TEST_F(ConfigTest, TransportModeSelectsThePairedValuesAndTheFileMode) {
  // Both halves of the pairs get known values, so that the checks can tell which half was chosen.
  // fresh() had left the text mode on, so finding it off is the work of the uucp start.
  read_with("start uucp\nSOH-UUCP From_ \nuucp-ext .\nham-ext .txt");
  EXPECT_EQ(settings.transport, TRANSPORT_UUCP);
  EXPECT_EQ(settings.mailbox_ext, ".");
  EXPECT_EQ(settings.hostname, "uu.example");
  EXPECT_EQ(settings.soh, "From_ ");
  EXPECT_FALSE(default_text_mode());

  // Switches without reading the file again: apply_transport picks the other half of the pairs
  // from the settings already in memory and sets the text mode to match, so it has to be called
  // after the transport is changed.
  settings.transport = TRANSPORT_INTERNET;
  apply_transport();
  EXPECT_EQ(settings.mailbox_ext, ".txt");
  EXPECT_EQ(settings.hostname, "ham.example");
  EXPECT_EQ(settings.soh, "From ");
  EXPECT_TRUE(default_text_mode());
}

TEST_F(ConfigTest, BrokenFilesNeverStopTheReading) {
  std::string junk;
  // Gives the same bytes on every run. 7919 leaves 239 modulo 256, an odd number, so the products
  // run through all 256 byte values before they repeat, sixteen times in 4096 bytes. NULs, line
  // feeds and control characters are therefore among them.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) % 256);
  // Known keywords with empty, cut off or senseless values, to reach the parsers of the single
  // kinds, which the random bytes would hardly hit.
  std::string wrong =
      "colors zz,\ncursors ,,,\nyeardispage m\ntextoverind \"\"\nsortby \"\"\nescape \"\"\n"
      "start \"\"\nboxchars \"\"\nbuiltin-key-end \"\"\nweedlist2 \"\"\nvideo -\n"
      "opthdr9 \\999\\\n";
  // The line feed after the junk keeps the long line apart from it, and the 10000 characters are
  // far more than one read of the line buffer takes. The complete file comes first, so the checks
  // below ask whether its values survive what follows.
  std::string shown = read_with(junk + "\n" + std::string(10000, 'q') + "\n" + wrong);
  EXPECT_EQ(text_of(settings.host), "[ham.example]");
  EXPECT_EQ(text_of(settings.user), "[alice]");
  EXPECT_NE(shown.find("Warning: invalid \"cursors\" entry\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Warning: invalid \"yeardispage\" entry\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Hostname"), std::string::npos);
}

// The complete file takes lines 1 to 12: an added line is line 13.
TEST_F(ConfigTest, ProblemsOfTheFileAreListedWithTheirLineAndWaitForNothing) {
  struct Case {
    std::string line;
    std::string problem;  // at line 13; empty: none
  };
  // The values offered are shown as written, "\0651" included, but control characters come out as
  // question marks, so a stray escape sequence cannot act on the terminal. Several values listed
  // as problems still have an effect when read; the list of problems and the stored value are
  // separate matters. The cases with an empty problem mark the limits of the checks, such as
  // capitals, blanks after commas and lines of blanks.
  const Case cases[] = {
      {"enablemine 1", "unknown setting enablemine"},
      {"  Xyzzy\tplugh", "unknown setting Xyzzy"},
      {"\x1b[2Jclear 1", "unknown setting ?[2Jclear"},
      {"sortby colour",
       "sortby takes 0 or 1, arrival, date, subject, from or size, with reverse- before it or not, "
       "not colour"},
      {"sortby reverse-",
       "sortby takes 0 or 1, arrival, date, subject, from or size, with reverse- before it or not, "
       "not reverse-"},
      {"sortby 2",
       "sortby takes 0 or 1, arrival, date, subject, from or size, with reverse- before it or not, "
       "not 2"},
      {"autodel off", "autodel takes 0 or 1, not off"},
      {"help yes", "help takes 0 or 1, not yes"},
      {"weedlevel 7", "weedlevel takes a number from 0 to 3, not 7"},
      {"saveall -1", "saveall takes a number from 0 to 3, not -1"},
      {"video 2", "video takes 0 or 1, not 2"},
      {"builtin-tabsize 8x", "builtin-tabsize takes a number from 3 to 19, not 8x"},
      {"builtin-rightmargin 200", "builtin-rightmargin takes a number from 31 to 159, not 200"},
      {"start xyz", "start takes uucp or internet, not xyz"},
      {"movedirection x", "movedirection takes U, D or A, not x"},
      {"escape ab", "escape takes one character, not ab"},
      {"escape \\001\\002", "escape takes one character, not ??"},
      {"autodel \"\"", "autodel takes 0 or 1, not \"\""},
      {"colors 17,zz",
       "colors takes up to seven hexadecimal attributes such as 17,1f,30, not 17,zz"},
      {"colors 1,2,3,4,5,6,7,8",
       "colors takes up to seven hexadecimal attributes such as 17,1f,30, not 1,2,3,4,5,6,7,8"},
      {"boxchars abc", "boxchars takes twelve characters, not abc"},
      {"cursors 1,2,3", "cursors takes four numbers from 0 to 255 such as 6,7,0,12, not 1,2,3"},
      {"cursors 6,7,0,300",
       "cursors takes four numbers from 0 to 255 such as 6,7,0,12, not 6,7,0,300"},
      {"yeardispage 0 d", "yeardispage takes a number above 0 and d or m such as 6 m, not 0 d"},
      {"yeardispage 3 x", "yeardispage takes a number above 0 and d or m such as 6 m, not 3 x"},
      {"colours pc", "colours takes terminal, not pc"},
      {"autodel \\0651", "autodel takes 0 or 1, not \\0651"},
      {"print LPT9", "print takes PRN or LPT1 to LPT4, not LPT9"},
      {"print COM1", "print takes PRN or LPT1 to LPT4, not COM1"},
      // Where the table does not know what the keyword takes.
      {"opthdr4 bad\\0651", "invalid opthdr4 entry: bad\\0651"},
      // What the reader takes as it is.
      {"#enablemine 1", ""},
      {"   \t# an indented comment", ""},
      {"      ", ""},
      {"pager", ""},
      {"help 0", ""},
      {"start UUCP", ""},
      {"sortby 1", ""},
      {"sortby SUBJECT", ""},
      {"sortby reverse-from", ""},
      {"sortby reverse-0", ""},
      {"movedirection d", ""},
      {"escape ;", ""},
      {"yeardispsep \\s", ""},
      {"colors 17, 1f,30", ""},
      {"builtin-tabsize 8", ""},
      {"boxchars abcdefghijkl", ""},
      {"print lpt2", ""},
      {"print Prn", ""},
      {"cursors 6, 7,0,12", ""},
      {"yeardispage 6 M", ""},
      {"hostname.example", "unknown setting hostname.example"},
      {"reply \"\"", ""},
  };
  for (const Case& c : cases) {
    fresh();
    std::string shown = read_with(c.line);
    std::vector<std::string> expected;
    // For a case without a problem the expected list stays empty, so the comparison also catches a
    // complaint about a line that is in order.
    if (!c.problem.empty()) expected.push_back(dir_ + "/morva.rc:13: " + c.problem);
    EXPECT_EQ(settings.diagnostics, expected) << c.line;
    // Only the invalid entries and an unknown printer warn (for two seconds)
    // as they always did.
    bool warns = shown.starts_with("Warning: invalid") || shown.starts_with("Unknown printer ");
    // Unknown keywords and values of a wrong form are only collected for later, so they must not
    // cost the user a wait while the file is read.
    EXPECT_EQ(clock_ms(), warns ? 2000 : 0) << c.line;
    if (!warns) {
      EXPECT_EQ(shown, "") << c.line;
    }
  }
}

// A keyword followed directly by a letter, a digit, "-" or "_" is part of a
// longer word: the line is listed as unknown and leaves every setting as it
// was. A value glued on with other characters follows its keyword.
TEST_F(ConfigTest, AKeywordRunningOnIntoALongerWordIsAnUnknownSetting) {
  struct Case {
    std::string line;
    std::string problem;  // at line 13; empty: none
    std::function<std::string()> got;
    std::string expected;
  };
  // The expected values are those of the complete file or the defaults, which shows that the
  // unknown line changed nothing. For colors17,1f the test asks whether normal became 0x17 and
  // expects 0; for the quoted form it expects 23, which is 0x17 in decimal.
  const Case cases[] = {
      {"hostname other.example", "unknown setting hostname", [] { return text_of(settings.host); },
       "[ham.example]"},
      {"fullnamex Someone Else", "unknown setting fullnamex",
       [] { return text_of(settings.fullname); }, "[Alice]"},
      {"smtpserver mail.example.org", "unknown setting smtpserver",
       [] { return text_of(settings.smtp); }, "[/mail]"},
      {"helpp 1", "unknown setting helpp", [] { return std::to_string(settings.help); }, "1"},
      {"HostName other.example", "unknown setting HostName", [] { return text_of(settings.host); },
       "[ham.example]"},
      {"host_name h", "unknown setting host_name", [] { return text_of(settings.host); },
       "[ham.example]"},
      {"SOH-hamx X", "unknown setting SOH-hamx", [] { return text_of(settings.SOH_ham); },
       "[From ]"},
      {"ham-ext-2 .x", "unknown setting ham-ext-2", [] { return text_of(settings.ham_ext); },
       "[.txt]"},
      {"weedlevel2", "unknown setting weedlevel2",
       [] { return std::to_string(settings.weedlevel); }, "1"},
      {"colors17,1f", "unknown setting colors17,1f",
       [] { return std::to_string(console_state.attr_normal == 0x17); }, "0"},
      {"hostx", "unknown setting hostx", [] { return text_of(settings.host); }, "[ham.example]"},
      // Values glued on with punctuation.
      {"smtp/var/mail", "", [] { return text_of(settings.smtp); }, "[/var/mail]"},
      {"HOST\"h2.example\"", "", [] { return text_of(settings.host); }, "[h2.example]"},
      {"ham-ext.mbx", "", [] { return text_of(settings.ham_ext); }, "[.mbx]"},
      {"quote>_", "", [] { return text_of(settings.quote); }, "[> ]"},
      {"colors\"17,1f\"", "", [] { return std::to_string(console_state.attr_normal); }, "23"},
      {"Fullname\tAnn", "", [] { return text_of(settings.fullname); }, "[Ann]"},
      // A keyword at the end of the line has no value.
      {"pager", "", [] { return text_of(settings.pager); }, "unset"},
      {"fullname", "", [] { return text_of(settings.fullname); }, "[Alice]"},
      {"  PAGER \t", "", [] { return text_of(settings.pager); }, "unset"},
  };
  for (const Case& c : cases) {
    fresh();
    // An unknown setting prints nothing while the file is read; it appears in the diagnostics
    // alone.
    EXPECT_EQ(read_with(c.line), "") << c.line;
    std::vector<std::string> expected;
    if (!c.problem.empty()) expected.push_back(dir_ + "/morva.rc:13: " + c.problem);
    EXPECT_EQ(settings.diagnostics, expected) << c.line;
    EXPECT_EQ(c.got(), c.expected) << c.line;
  }
}

TEST_F(ConfigTest, ValuesOfAWrongFormKeepWorkingAsTheyAreRead) {
  // Five lines, five problems, yet reading goes on with what each value gives: "off" leaves
  // autodel at 1, the tab size 40 is stored although 3 to 19 is asked for, and weedlevel 7 and
  // sortby 2 end up as 1 and as the date.
  read_with("autodel off\nbuiltin-tabsize 40\nweedlevel 7\nsortby 2\nstart xyz");
  EXPECT_EQ(settings.diagnostics.size(), 5u);
  EXPECT_EQ(settings.autodel, 1);
  EXPECT_EQ(settings.builtin_tabsize, 40);
  EXPECT_EQ(settings.weedlevel, 1);
  EXPECT_EQ(settings.sortby, SORT_BY_DATE);
  EXPECT_EQ(settings.transport, TRANSPORT_INTERNET);
}

TEST_F(ConfigTest, ProblemsCountPhysicalLines) {
  // A line too long for the buffer is read in pieces, all of one line.
  std::string text = std::string("# first\r\n") + "fullname " + std::string(600, 'x') +
                     "\n\nenablemine 1\n" + kComplete;
  read(text);
  // Fatal on failure, because the next two lines index the list.
  ASSERT_EQ(settings.diagnostics.size(), 2u);
  EXPECT_EQ(settings.diagnostics[0], dir_ + "/morva.rc:2: unknown setting " + std::string(98, 'x'));
  EXPECT_EQ(settings.diagnostics[1], dir_ + "/morva.rc:4: unknown setting enablemine");
}

TEST_F(ConfigTest, AnEndForAMissingSettingShowsTheProblemsFirst) {
  // No user line, and none of the optional settings either. The pattern allows just the listed
  // problem and the fatal message, so the end has to come before the warnings about the optional
  // settings.
  write_file("morva.rc", "enablemine 1\nsmtp /mail\nhost h\nuucphost u\n");
  EXPECT_EXIT(read_config(), testing::ExitedWithCode(255),
              "^" + dir_ + "/morva.rc:1: unknown setting enablemine\nUsername undefined\n$");
}

TEST_F(ConfigTest, CheckingListsEveryProblemWithoutShowingOrEnding) {
  // Three lines with problems, and of the settings that are needed or warned about only smtp is
  // there. read_config would end the program with this file; check_config has to go on and collect
  // the rest.
  write_file("morva.rc", "enablemine 1\nsmtp /mail\nprint COM1\ncursors 1\n");
  testing::internal::CaptureStderr();
  check_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The printer and the cursor entry would each wait two seconds in read_config; checking takes no
  // time on the clock.
  EXPECT_EQ(clock_ms(), 0);
  const std::string file = dir_ + "/morva.rc";
  // The order is part of the check: first the problems of single lines as they stand in the file,
  // then the missing settings, those that end the program ahead of those that only warn. Where a
  // variable could supply the setting, its name is given as well.
  const std::vector<std::string> expected = {
      file + ":1: unknown setting enablemine",
      file + ":3: print takes PRN or LPT1 to LPT4, not COM1",
      file + ":4: cursors takes four numbers from 0 to 255 such as 6,7,0,12, not 1",
      file +
          ": missing setting host (or the variable HAMNODENAME): Hostname for Internet undefined",
      file + ": missing setting uucphost (or the variable NODENAME): Hostname for uucp undefined",
      file + ": missing setting user (or the variable MAILBOX): Username undefined",
      file +
          ": missing setting queuedir (or the variable SPOOLDIR): Mailqueue directory not defined",
      file + ": missing setting fullname (or the variable NAME): Full name not defined",
      file + ": missing setting SOH-ham: SOH for Internet not defined, using default",
      file + ": missing setting SOH-UUCP: SOH for uucp not defined, using default",
      file + ": missing setting ham-ext: Mailboxextension for Internet not defined, using default",
      file + ": missing setting uucp-ext: Mailboxextension for uucp not defined, using default",
      file + ": missing setting uucpcall: No uucp mailer specified, can't send mail",
      file + ": missing setting sequence: No sequence file specified, creating one",
  };
  EXPECT_EQ(settings.diagnostics, expected);
}

TEST_F(ConfigTest, CheckingACompleteFileFindsNothing) {
  write_file("morva.rc", kComplete);
  check_config();
  EXPECT_EQ(settings.diagnostics, std::vector<std::string>{});
}

TEST_F(ConfigTest, CheckingWithoutAFileEndsWithCode1) {
  // The code is 1 here, while read_config ends with 255 for the same missing file. The pattern has
  // no end anchor, because the places looked in follow.
  EXPECT_EXIT(check_config(), testing::ExitedWithCode(1),
              "^Cannot open a configuration file, check your installation. Looked for:\n");
}

TEST_F(ConfigTest, TheProblemsScreenShowsThemAllOnceAndWaitsForAKey) {
  struct Case {
    int count;             // problems
    std::string last_row;  // row 23, above the prompt
  };
  // Rows 3 to 23 have room for 21 lines. Problem 21 falls on row 3 + 20 = 23, so 21 problems just
  // fit. With 22, the last row is given up for the note: 20 are shown and 22 - 20 = 2 are left,
  // which is why it never says "1 more".
  const Case cases[] = {
      {2, ""},
      {21, "problem 21"},
      {22, "... and 2 more: morva --check-config lists them all"},
  };
  for (const Case& c : cases) {
    fresh();
    headless_start(80, 25);
    screen_init();
    for (int i = 1; i <= c.count; ++i)
      settings.diagnostics.push_back("problem " + std::to_string(i));
    // Queued before the call, because show_config_problems waits for a key and does not return
    // without one.
    headless_push_keys({HEADLESS_PAUSE, {0x1C0D, 0}});
    show_config_problems();
    // Fatal on failure, since the screen is taken by index next. One presented screen means that
    // the list is shown once and not drawn again while waiting.
    ASSERT_EQ(headless_presented().size(), 1u) << c.count;
    std::vector<std::string> rows = text_rows(headless_presented()[0]);
    // Takes row numbers from 1, as the screen is described, and drops the blanks at the end. For a
    // blank row find_last_not_of gives npos, npos + 1 is 0, and the result is an empty text.
    auto text_at = [&](int row) {
      std::string r = rows[static_cast<std::size_t>(row - 1)];
      return r.substr(0, r.find_last_not_of(' ') + 1);
    };
    // Centred on 80 columns: the title has 29 characters, and (80 - 29) / 2 gives 25 blanks before
    // it.
    EXPECT_EQ(text_at(1), std::string(25, ' ') + "Problems in the configuration") << c.count;
    EXPECT_EQ(text_at(2), "") << c.count;
    EXPECT_EQ(text_at(3), " problem 1") << c.count;
    EXPECT_EQ(text_at(4), " problem 2") << c.count;
    EXPECT_EQ(text_at(23), c.last_row.empty() ? "" : " " + c.last_row) << c.count;
    EXPECT_EQ(text_at(25), "Hit return or ESC to continue") << c.count;
    // Cleared for the screen that follows.
    EXPECT_EQ(headless_text_rows()[2].find_first_not_of(' '), std::string::npos);
    headless_stop();
  }
}

TEST_F(ConfigTest, NoProblemsNoScreen) {
  headless_start(80, 25);
  screen_init();
  // No key is queued here, so the call has to return without waiting for one as well as without
  // presenting a screen.
  show_config_problems();
  EXPECT_TRUE(headless_presented().empty());
  headless_stop();
}

TEST_F(ConfigTest, FreeConfigDropsEverySettingText) {
  // Covers the different holders of text: a single setting from the added lines, user from the
  // complete file, one element of the opthdr array and a weed list. All have to be unset
  // afterwards, not merely empty.
  read_with("reply r@x\nopthdr2 X-A: 1\nweedout A");
  free_config();
  EXPECT_FALSE(settings.reply);
  EXPECT_FALSE(settings.user);
  EXPECT_FALSE(settings.opthdr[2]);
  EXPECT_FALSE(settings.weedlist1);
}

}  // namespace
