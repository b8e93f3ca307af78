// Reading MIME messages: the choice of pager, the multimedia menu, the part
// menus of a multipart walk, decoding parts to files under safe names, and the
// viewers run on them. The messages are those of tests/fixtures/viewer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "services/services.h"
#include "viewer/viewer.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

// The build has to define MORVA_FIXTURES as a string literal naming the fixtures directory.
const fs::path kFixtures = fs::path(MORVA_FIXTURES) / "viewer";

TEST(ProposedFileName, NamesFromAMessageAreBareAndHarmless) {
  const std::pair<const char*, const char*> cases[] = {
      {"pic.gif", "pic.gif"},
      {"C:\\pics\\pic.gif", "pic.gif"},
      {"../../home/alice/morva.rc", "morva.rc"},
      {"/etc/passwd", "passwd"},
      {"D:report.txt", "report.txt"},
      {"-rf", "rf"},
      {"--help.txt", "help.txt"},
      {"bad\x1b[2Jname\n", "bad[2Jname"},
      {"..", "OUTPUT.GIF"},
      {".", "OUTPUT.GIF"},
      {"dir/", "OUTPUT.GIF"},
      {"", "OUTPUT.GIF"},
      {"---", "OUTPUT.GIF"},
      // Hidden files are never proposed: leading dots are replaced.
      {".profile", "_profile"},
      {"C:\\.forward", "_forward"},
      {"..procmailrc", "__procmailrc"},
      {"...", "OUTPUT.GIF"},
      {"notes.txt.", "notes.txt."},
  };
  for (const auto& [from, expected] : cases) {
    char out[81];
    proposed_file_name(from, "OUTPUT.GIF", out, sizeof out);
    EXPECT_STREQ(out, expected) << from;
  }
  // At most 255 bytes, never a character cut in two.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "é";
  char out[1024];
  proposed_file_name(long_name.c_str(), "OUTPUT.GIF", out, sizeof out);
  EXPECT_EQ(std::string(out), long_name.substr(0, 254));
  proposed_file_name(long_name.c_str(), "OUTPUT.GIF", out, 52);
  EXPECT_EQ(std::string(out), long_name.substr(0, 50));
}

// Codes 1 to 3 tell which digit of the mode is not octal: 844 fails at the first, 684 at the
// second, 64x at the third. Code 4 means no blank after three digits, 5 no name, and -1 a
// different first word. Blanks around the name are trimmed while those inside it stay.
TEST(UuBeginLine, TheBeginLineAndItsName) {
  struct Case {
    const char* line;
    int result;
    const char* name;
  };
  const Case cases[] = {
      {"begin 644 file.txt\n", 0, "file.txt"},
      {"begin 755\t my file.tar.gz \r\n", 0, "my file.tar.gz"},
      {"begun 644 x\n", -1, ""},
      {"begin 844 x\n", 1, ""},
      {"begin 684 x\n", 2, ""},
      {"begin 64x x\n", 3, ""},
      {"begin 6444 x\n", 4, ""},
      {"begin 644  \t\n", 5, ""},
  };
  for (const Case& c : cases) {
    char name[256] = "";
    EXPECT_EQ(uu_begin_line(c.line, name, sizeof name), c.result) << c.line;
    // The name is compared on success alone; the table leaves it open what a failing call does to
    // the buffer.
    if (c.result == 0) {
      EXPECT_STREQ(name, c.name) << c.line;
    }
  }
}

class MimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    // The boundaries of a multipart walk are global, so they are cleared here to keep one test's
    // walk from reaching into the next.
    mime_boundaries = MimeBoundaries{};
    use_fake_clock(0, 977749500);
    // The headless terminal has to exist, with its size, before colours and screen are set up on
    // it.
    headless_start(80, 25);
    set_default_colours(1);
    screen_init();
    dir_.enter();
    // The tests work on a copy in the scratch directory, so marking messages as read cannot touch
    // the fixture.
    fs::copy_file(kFixtures / "mime.mbox", dir_.path() / "mbox");
    settings.SOH_ham = "From ";
    settings.SOH_UUCP = "From ";
    settings.transport = TRANSPORT_UUCP;
    // Transport and separators are set before the mailbox is read, since reading depends on
    // finding where each message starts.
    apply_transport();
    std::snprintf(mailbox.notefile, sizeof mailbox.notefile, "%s", (dir_.path() / "mbox").c_str());
    // If this assertion fails, googletest skips the test body, so the tests may rely on a loaded
    // message list.
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    // These are the defaults of the fixture: MIME on, the internal pager, the whole header shown.
    // Tests for other settings change them before calling read.
    settings.enablemime = 1;
    settings.extpager = 0;
    settings.weedlevel = 0;
  }
  void TearDown() override {
    reset_program_state();
    headless_stop();
  }

  // Positions are those of the messages in mime.mbox. A position that is not there gives null,
  // which the callers do not check for, so a test must name an existing message.
  static MboxEntry* message(int position) {
    for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next)
      if (e->position == position) return e;
    return nullptr;
  }

  // Reads the message with the terminal bytes, each group typed after the
  // screen was shown; the screens go to shots_.
  int read(int position, const std::vector<std::string>& groups) {
    // The screens of this reading only: a fresh record of them.
    headless_start(80, 25);
    // The pause queued before each group makes the terminal present the screen at that point.
    // Groups thus mark prompts: one string for each screen that the reader is expected to answer.
    for (const std::string& g : groups) {
      headless_push_key(HEADLESS_PAUSE);
      headless_type(g);
    }
    int result = read_message(message(position));
    shots_.clear();
    for (const ScreenShot& s : headless_presented()) shots_.push_back(headless_join(text_rows(s)));
    // Leftover keys mean that fewer prompts came up than the script assumed, so every reading also
    // checks its own number of prompts.
    EXPECT_EQ(headless_keys_left(), 0);
    return result;
  }
  // Any screen of the latest reading counts. A false result therefore says that the text appeared
  // on none of the presented screens, not just that it is missing from the last one.
  bool shown(const std::string& text) const {
    for (const std::string& s : shots_)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all_shots() const {
    std::string out;
    for (const std::string& s : shots_) out += s + "\n----\n";
    return out;
  }

  ScratchDir dir_{"morva-mime"};
  std::vector<std::string> shots_;
};

// The text around the parts, before the first boundary and after the last, is not content in MIME
// and must stay hidden, as must the HTML part that the second Enter ignores.
TEST_F(MimeTest, AlternativesShowThePlainPartAndOfferTheOthers) {
  // The multimedia menu (1 proposed), then Enter at the second alternative.
  EXPECT_EQ(read(1, {"\r", "\r", "q"}), 0);
  EXPECT_TRUE(shown("multipart/alternative")) << all_shots();
  EXPECT_TRUE(shown("plain text here")) << all_shots();
  EXPECT_TRUE(shown("Alternative 2 (text/html) next: ESC/ret/spc=ignore, v=view")) << all_shots();
  EXPECT_FALSE(shown("<p>html text</p>"));
  EXPECT_FALSE(shown("preamble never shown"));
  EXPECT_FALSE(shown("epilogue"));
}

// Here "v" chooses the second alternative and Enter takes what its part menu proposes, so the HTML
// source appears as text. Alternatives have their own prompt, hence no "more to come".
TEST_F(MimeTest, ViewingAnAlternativeOffersItAsText) {
  EXPECT_EQ(read(1, {"\r", "v", "\r", "q"}), 0);
  EXPECT_TRUE(shown("Content-Type: text/html")) << all_shots();  // the part menu's title
  EXPECT_FALSE(shown("Multipart message - more to come"));
  EXPECT_TRUE(shown("<p>html text</p>")) << all_shots();
}

// "R" is no answer to the prompt. It ends the walk and becomes the result of read_message, so the
// caller can carry it out as a command.
TEST_F(MimeTest, ACommandKeyAtAPartPromptIsHandedBack) { EXPECT_EQ(read(1, {"\r", "R"}), 'R'); }

TEST_F(MimeTest, ABase64AttachmentIsDecodedUnderTheNameItGives) {
  // Menu; "more to come"; the part menu proposes 2; the name box.
  EXPECT_EQ(read(2, {"\r", "\r", "\r", "\r", "q"}), 0);
  EXPECT_TRUE(shown("See the picture.")) << all_shots();
  EXPECT_TRUE(shown("Multipart message - more to come")) << all_shots();
  EXPECT_TRUE(shown(" 2. Let me decode it")) << all_shots();
  EXPECT_TRUE(shown("Enter Filename (including full path name if desired)")) << all_shots();
  EXPECT_EQ(slurp(dir_.path() / "pic.gif"), slurp(kFixtures / "attachment.bin"));
}

TEST_F(MimeTest, ADecodedFileMayBeNamedFromTheHomeDirectory) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  fs::create_directory(dir_.path() / "home");
  ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
  EXPECT_EQ(read(2, {"\r", "\r", "\r", "\x15~/pic.gif\r", "q"}), 0);
  EXPECT_EQ(slurp(dir_.path() / "home" / "pic.gif"), slurp(kFixtures / "attachment.bin"));
  EXPECT_FALSE(fs::exists(dir_.path() / "~"));
  if (old)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// Both readings use the same keys up to the question; the answer alone decides. After "n" the old
// content must be intact, after "y" the file must equal the decoded attachment byte for byte.
TEST_F(MimeTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  put_file(dir_.path() / "pic.gif", "keep me");
  EXPECT_EQ(read(2, {"\r", "\r", "\r", "\r", "n", "q"}), 0);
  EXPECT_TRUE(shown("File exists. Replace it?")) << all_shots();
  EXPECT_EQ(slurp(dir_.path() / "pic.gif"), "keep me");
  EXPECT_EQ(read(2, {"\r", "\r", "\r", "\r", "y", "q"}), 0);
  EXPECT_EQ(slurp(dir_.path() / "pic.gif"), slurp(kFixtures / "attachment.bin"));
}

// Opening pic.gif for writing would follow the link and overwrite victim. The script has no "y" or
// "n", since the link is refused without the replace question.
TEST_F(MimeTest, NothingIsWrittenThroughASymbolicLink) {
  put_file(dir_.path() / "victim", "precious");
  fs::create_symlink(dir_.path() / "victim", dir_.path() / "pic.gif");
  EXPECT_EQ(read(2, {"\r", "\r", "\r", "\r", "q"}), 0);
  EXPECT_TRUE(shown("Will not write through a symbolic link:")) << all_shots();
  EXPECT_EQ(slurp(dir_.path() / "victim"), "precious");
}

// Enter takes the proposed choice, which processes the inner multipart; "2" skips it. "last part"
// must show in both cases: it proves that the walk finds its way back to the outer boundary.
TEST_F(MimeTest, ANestedMultipartIsProcessedOrSkippedWhole) {
  struct Case {
    const char* answer;
    bool inner_shown;
  };
  for (const Case& c : {Case{"\r", true}, Case{"2\r", false}}) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(read(3, {"\r", c.answer, "q"}), 0);
    EXPECT_TRUE(shown("A new multipart section has been found, of type")) << all_shots();
    EXPECT_TRUE(shown("  multipart/mixed")) << all_shots();
    EXPECT_TRUE(shown("first part")) << all_shots();
    EXPECT_EQ(shown("inner part"), c.inner_shown) << all_shots();
    EXPECT_TRUE(shown("last part")) << all_shots();
  }
}

// The script holds no "q": after the two error texts the reading ends by itself with 0.
TEST_F(MimeTest, AUuencodedPartWithoutABeginLineIsAnError) {
  EXPECT_EQ(read(4, {"\r", "\r", "\r"}), 0);
  EXPECT_TRUE(shown("Can't find uuencode \"begin\" line!")) << all_shots();
  EXPECT_TRUE(shown("Not a valid uuencoded attachment")) << all_shots();
}

// This part carries two names. The one in its "begin" line wins, so data.bin must not appear
// beside from-begin.bin.
TEST_F(MimeTest, AUuencodedPartTakesTheNameOfItsBeginLine) {
  EXPECT_EQ(read(5, {"\r", "\r", "\r", "\r", "q"}), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "data.bin"));
  EXPECT_EQ(slurp(dir_.path() / "from-begin.bin"), slurp(kFixtures / "attachment.bin"));
}

TEST_F(MimeTest, QuotedPrintableTextIsOfferedToTheInternalPager) {
  settings.extpager = 1;
  // The command "false" prints nothing, so the decoded text can reach a screen through the
  // internal pager alone. That makes the last check meaningful: after "n" the text must not show.
  settings.pager = "false $";
  EXPECT_EQ(read(6, {"y", "q"}), 0);
  EXPECT_TRUE(shown("MIME message (q-p).  The internal pager can read it for you. Use it?"));
  EXPECT_TRUE(shown("café au lait, softly joined")) << all_shots();  // 0xE9 in windows-1252
  // "No" leads to the multimedia menu, 2 proposed without a multimedia program.
  EXPECT_EQ(read(6, {"n", "\r"}), 0);
  EXPECT_TRUE(shown("This mail is probably a multimedia mail. Its Content-Type is"));
  EXPECT_TRUE(shown("You have not defined a multimedia mail program, so you won't"));
  EXPECT_FALSE(shown("softly joined"));
}

// The decoded text lands under the default name OUTPUT.ENC in the scratch directory, which is the
// working directory since enter().
TEST_F(MimeTest, ABase64TextIsDecodedThroughThePartMenu) {
  EXPECT_EQ(read(7, {"\r", "\r", "q"}), 0);
  EXPECT_TRUE(shown("Content-Type: text/plain")) << all_shots();
  EXPECT_EQ(slurp(dir_.path() / "OUTPUT.ENC"), "decoded base64 text\n");
}

// "See it as text" of an encoded text shows its text, in its character set;
// the message is shown on after it.
TEST_F(MimeTest, AnEncodedTextSeenAsTextIsShownDecoded) {
  struct Case {
    int position;
    const char* decoded;
    const char* encoded;
  };
  for (const Case& c : {Case{7, "decoded base64 text", "ZGVjb2RlZCBiYXNlNjQgdGV4dAo="},
                        Case{10, "Grüße aus Köln", "R3L832UgYXVzIEv2bG4K"}}) {
    SCOPED_TRACE(c.decoded);
    EXPECT_EQ(read(c.position, {"1\r", "q", "q"}), 0);
    EXPECT_TRUE(shown(c.decoded)) << all_shots();
    EXPECT_FALSE(shown(c.encoded)) << all_shots();
  }
  // A command key in the decoded text is handed back to the loop.
  EXPECT_EQ(read(7, {"1\r", "r"}), 'r');
}

// With mimeinline a MIME message shows its text at once: no question, no
// menu; the other parts stand as one line each.
TEST_F(MimeTest, InlineTheTextOfEveryKindOfMessageIsShownAtOnce) {
  settings.mimeinline = 1;
  struct Case {
    int position;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {7, {"decoded base64 text"}, {"ZGVjb2Rl"}},
      {10, {"Grüße aus Köln", "zweite Zeile"}, {"R3L8"}},
      {6, {"café au lait, softly joined"}, {"=E9"}},
      {1, {"plain text here"}, {"<p>html text</p>", "preamble never shown", "epilogue"}},
      {2, {"See the picture.", "[2] image/gif pic.gif 1 KB"}, {"R0lGOD"}},
      {3, {"first part", "inner part", "last part"}, {"Multipart"}},
      // HTML only: through w3m, in its own character set.
      {11, {"Hello there", "café au lait", "first item"}, {"<h1>", "<b>"}},
      // A forwarded message: its header lines decoded, then its text.
      {12,
       {"Forwarded below, and the report.", "From: Bob <bob@example.org>", "Subject: Inner résumé",
        "inner body text", "[3] application/pdf report.pdf 1 KB"},
       {"X-Hidden", "JVBER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(read(c.position, {"q"}), 0);
    for (const std::string& text : c.shown) EXPECT_TRUE(shown(text)) << text << all_shots();
    for (const std::string& text : c.hidden) EXPECT_FALSE(shown(text)) << text << all_shots();
    EXPECT_FALSE(shown("Multimedia"));
    EXPECT_FALSE(shown("MIME message"));
    EXPECT_TRUE(message(c.position)->status & ST_READ);
  }
  // Nothing made for the pager stays behind: the working copy and the
  // mailbox are all there is.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

// The part list (key v) saves a part decoded, byte for byte, under the name
// it gives; it also pipes one to a command.
TEST_F(MimeTest, InlineThePartListSavesAndPipesParts) {
  settings.mimeinline = 1;
  EXPECT_EQ(read(12, {"v", "3\r", "1\r", "\r", "\r", "q"}), 0);
  EXPECT_TRUE(shown("Parts of the message")) << all_shots();
  EXPECT_TRUE(shown("[1] text/plain")) << all_shots();
  EXPECT_TRUE(shown(" 3. Pipe it to a command")) << all_shots();
  EXPECT_EQ(slurp(dir_.path() / "report.pdf"), slurp(kFixtures / "report.pdf"));
  // Piped: the command reads the decoded part on its standard input.
  std::string out = (dir_.path() / "piped").string();
  std::string command = "cp /dev/stdin " + out + "\r";
  EXPECT_EQ(read(12, {"v", "3\r", "3\r", command, "\r", "\r", "q"}), 0);
  EXPECT_EQ(slurp(out), slurp(kFixtures / "report.pdf")) << all_shots();
}

// A single "q" is enough: with MIME off there is no menu and no part prompt, and the pager shows
// preamble, boundaries and HTML source as plain text.
TEST_F(MimeTest, WithMimeOffEveryMessageIsShownAsItIs) {
  settings.enablemime = 0;
  EXPECT_EQ(read(1, {"q"}), 0);
  EXPECT_FALSE(shown("Multimedia"));
  EXPECT_TRUE(shown("preamble never shown")) << all_shots();
  EXPECT_TRUE(shown("<p>html text</p>"));
}

// Message 8 has neither header, and each buffer then receives "(none)", so a caller can print both
// without a test of its own.
TEST_F(MimeTest, TheHeaderTextsOfAMessage) {
  char type[256], encoding[256];
  mime_header_texts(message(6), mailbox.copyfile, type, sizeof type, encoding, sizeof encoding);
  EXPECT_STREQ(type, "text/plain; charset=iso-8859-1");
  EXPECT_STREQ(encoding, "quoted-printable");
  mime_header_texts(message(8), mailbox.copyfile, type, sizeof type, encoding, sizeof encoding);
  EXPECT_STREQ(type, "(none)");
  EXPECT_STREQ(encoding, "(none)");
}

TEST_F(MimeTest, TheExternalPagerGetsAPrivateCopyThatIsRemovedAfterwards) {
  fs::path script = dir_.path() / "pager";
  fs::path log = dir_.path() / "pager.log";
  put_file(script, "#!/bin/sh\necho \"$# $1 $(stat -c %a \"$1\")\" > " + log.string() +
                       "\ncat \"$1\" >> " + log.string() + "\n");
  ::chmod(script.c_str(), 0755);
  settings.pager = script.string() + " $";
  // With 2 the external pager runs without asking, so the reading below needs no keys at all.
  settings.extpager = 2;
  settings.weedlevel = 3;
  EXPECT_EQ(read(8, {}), 0);
  std::string seen = slurp(log);
  // One argument, a name beginning with MORVA, and mode 600 show that "$" was replaced by a
  // temporary file that other users cannot read.
  EXPECT_EQ(seen.substr(0, 7), "1 MORVA") << seen;
  EXPECT_NE(seen.find(" 600\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("plain message"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Subject:"), std::string::npos) << seen;  // weeded at weedlevel
  // The log starts with "1 ", so the name begins at index 2 and runs to the next blank. The file
  // must be gone once the pager has returned.
  std::string name = seen.substr(2, seen.find(' ', 2) - 2);
  EXPECT_FALSE(fs::exists(dir_.path() / name)) << name;
  EXPECT_TRUE(message(8)->status & ST_READ);
}

// However long the file name, the viewer gets it whole: a wider field for a
// long command line, and for one no field can hold, a question.
TEST_F(MimeTest, AViewerCommandNeverCutsTheFileName) {
  fs::path script = dir_.path() / "viewer";
  put_file(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " +
                       (dir_.path() / "viewer.log").string() + "\n");
  ::chmod(script.c_str(), 0755);
  settings.miscview = script.string() + " $";
  console_state.start_dir = dir_.path().string();  // where a run of the viewer comes back to
  struct Case {
    std::string name;
    const char* confirm;  // the answer to the viewer's field or question
  };
  const Case cases[] = {
      {"a picture with a rather long name.gif", "\r"},
      {"a name of just under fifty characters here.gif", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(2, {"\r", "\r", "\r", "\x15" + c.name + "\r", c.confirm, "q"}), 0);
    EXPECT_EQ(slurp(dir_.path() / "viewer.log"), "[" + c.name + "]\n") << all_shots();
  }
}

TEST_F(MimeTest, AViewerRunsOnTheDecodedFileWithItsNameQuoted) {
  fs::path script = dir_.path() / "viewer";
  // Each argument is printed in brackets on a line of its own, so a name split at its blank would
  // give two lines.
  put_file(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " +
                       (dir_.path() / "viewer.log").string() + "\n");
  ::chmod(script.c_str(), 0755);
  // The "$" stands for the file name. Unquoted, the shell would split "my pic; x.gif" at the blank
  // and run "x.gif" as a second command.
  settings.miscview = script.string() + " $";
  // Menu; "more to come"; decode; the name typed over; the viewer's line.
  EXPECT_EQ(read(2, {"\r", "\r", "\r", "\x15my pic; x.gif\r", "\r", "q"}), 0);
  EXPECT_TRUE(shown("Enter the command to use to view this file")) << all_shots();
  EXPECT_EQ(slurp(dir_.path() / "viewer.log"), "[my pic; x.gif]\n");
  EXPECT_EQ(slurp(dir_.path() / "my pic; x.gif"), slurp(kFixtures / "attachment.bin"));
}

}  // namespace
