/*
 * Runs enter_message_text() with scripted keys, or with standard input replaced by a file, and
 * compares the resulting mailtext.txt with the exact text expected. Each run starts from a
 * HEADER.TMP holding the header lines; entry joins them with an empty line and the body, which may
 * come from typing, a quote file, a forwarded or transmitted file, an editor or a signature.
 * Settings, console and mailbox state are global, so the fixture resets them on both sides of a
 * test. The header file is used up by a run, so a test that enters text again first puts it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/crlf.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "send/send.h"

using namespace morva;

namespace {

// There is no empty line at the end: entry adds the one that separates header and body, so
// expected texts read kHeader, then "\n", then the body.
const std::string kHeader = "From: Alice <alice@here>\nTo: bob@there\nSubject: Hi\n";

// In these tests entry returns 0 for a message that goes out as it is, 1 for one that was encoded,
// -1 for one the user abandoned and -2 when the quote file cannot be opened.
class TextEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    start_box_capture();
    dir_.enter();
    settings.start_dir = dir_.path().string();
    settings.config_dir = dir_.path().string();
    settings.user = "alice";
    settings.mailtext_path = path("mailtext.txt");
    put_file(path("HEADER.TMP"), crlf(kHeader));
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
  }

  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  std::string message() const { return slurp(dir_.path() / "mailtext.txt"); }
  std::string screen() const { return headless_join(headless_text_rows()); }

  // Text entry with the user at the keyboard, typing the given keys.
  int typed(const std::string& keys, int kind = KIND_NEW) {
    // The keys are queued before entry starts and add to those already waiting, so a test can
    // queue some of its own first.
    console_state.interactive = true;
    headless_type(keys);
    return enter_message_text(nullptr, "bob@there", "Hi", {}, kind);
  }

  // Text entry without a terminal: the body comes from standard input.
  int from_stdin(const std::string& input, Stream* body = nullptr, int kind = KIND_NEW) {
    put_file(path("stdin"), input);
    // The real standard input is kept in a duplicate and put back after the call, so that later
    // tests do not read from this test's file.
    int saved = ::dup(0);
    int fd = ::open(path("stdin").c_str(), O_RDONLY);
    ::dup2(fd, 0);
    ::close(fd);
    int rc = enter_message_text(body, "bob@there", "Hi", {}, kind);
    ::dup2(saved, 0);
    ::close(saved);
    return rc;
  }

  ScratchDir dir_{"send-entry"};
};

TEST_F(TextEntryTest, InlineEntryWritesTheTypedLinesAfterTheHeader) {
  settings.dotmenu = 1;
  // A lone dot ends the text. A line that should start with a dot is typed with two, and the first
  // is dropped; the empty line in the middle is kept.
  EXPECT_EQ(typed("line one\r..dot first\r\rlast\r.\r"), 0);
  EXPECT_EQ(message(), crlf(kHeader + "\nline one\n.dot first\n\nlast\n"));
  EXPECT_FALSE(file_exists(path("HEADER.TMP").c_str()));
  std::string s = screen();
  EXPECT_NE(s.find("Type message text.  Enter a '.' on a line by itself to end."),
            std::string::npos);
  EXPECT_NE(s.find("Commands: .p - redisplay msg, .e - invoke editor, .? - help"),
            std::string::npos);
  EXPECT_NE(s.find("EOF"), std::string::npos);
}

// A line of characters beyond ASCII fills the row's 80 columns however many
// bytes it takes, and ends there as a line of ASCII does.
TEST_F(TextEntryTest, InlineEntryLinesBeyondAsciiFillTheRowAsTyped) {
  settings.dotmenu = 1;
  std::string full;
  for (int i = 0; i < 79; ++i) full += "\xD0\x96";  // Ж
  full += "z";
  // The first line is 79 two-byte characters and a z: 80 columns but 159 bytes. No Return is typed
  // after it, so the break before the next character comes from the column count alone.
  EXPECT_EQ(typed(full + "\xE4\xBC\x9A\xE8\xAD\xB0 \xC3\xA9\r.\r"), 0);
  EXPECT_EQ(message(), crlf(kHeader + "\n" + full + "\n\xE4\xBC\x9A\xE8\xAD\xB0 \xC3\xA9\n"));
}

TEST_F(TextEntryTest, InlineEntryEscapeCommandsAnswerOnTheScreen) {
  settings.dotmenu = 1;
  settings.escape = '~';
  // Reading drops the rest of a line from a Ctrl-Z on but goes on with the next line, and the
  // unfinished last line gets a line end. So " junk" is lost and "third" stays.
  put_file(path("insert.txt"), "first\r\nsecond\x1a junk\nthird");
  put_file(path("other.txt"), "x\n");
  struct Case {
    const char* keys;
    std::vector<const char*> shown;
    const char* body;
  } cases[] = {
      {"~?\r", {"~e      - Invoke Editor", "~~      - Enter a ~ into message", "(continue)"}, ""},
      {"~x\r", {"Unknown ~ escape. ~? for help"}, ""},
      {"~r\r", {"No file name specified"}, ""},
      {"~r nothere\r", {"No such file"}, ""},
      {"~r *.txt\r", {"Matching *.txt:", "insert.txt      mailtext.txt    other.txt"}, ""},
      {"~r *.none\r", {"No files *.none found"}, ""},
      {"~r insert.txt\r", {"Reading file insert.txt"}, "first\nsecond\nthird\n"},
      {"~~~\r", {}, "~~\n"},
  };
  for (const Case& c : cases) {
    // A fresh screen for each case, or text left by an earlier one could satisfy the search.
    headless_start(80, 25);
    put_file(path("HEADER.TMP"), crlf(kHeader));
    EXPECT_EQ(typed(std::string(c.keys) + "~\r"), 0) << c.keys;
    EXPECT_EQ(message(), crlf(kHeader + "\n" + c.body)) << c.keys;
    for (const char* text : c.shown)
      EXPECT_NE(screen().find(text), std::string::npos) << c.keys << ": " << text << "\n"
                                                        << screen();
  }
}

TEST_F(TextEntryTest, InlineEntryShowsTheTextSoFarAndQuitAbandons) {
  settings.dotmenu = 1;
  EXPECT_EQ(typed("kept on screen\r.p\r.q\r"), -1);
  EXPECT_NE(screen().find("kept on screen"), std::string::npos);
}

// ".m" inserts a message's body as it stands in the mailbox: the numbered one,
// or without a number the one after the highlighted message.
TEST_F(TextEntryTest, InlineEntryInsertsAMessageOfTheOpenMailbox) {
  settings.dotmenu = 1;
  put_file(path("alice"),
           "From a@x Fri Dec  1 10:00:00 2000\nFrom: a@x\nSubject: one\n\nfirst body\n\n"
           "From b@x Fri Dec  1 11:00:00 2000\nFrom: b@x\nSubject: two\n\nsecond body\n"
           "=41 as it stands\n");
  struct Case {
    // The second body's =41 must come through undecoded, and the first body keeps the empty line
    // that stands before the next message. Without a number the message after the highlighted one
    // is taken, but an explicit 0 is a number and matches nothing.
    const char* keys;
    int highlighted;  // msgno of cmsg
    const char* shown;
    const char* body;
  } cases[] = {
      {".m 2\r", 1, "Inserting message 2", "second body\n=41 as it stands\n"},
      {".m   1\r", 2, "Inserting message 1", "first body\n\n"},
      {".m\r", 1, "Inserting message 2", "second body\n=41 as it stands\n"},
      {".m 0\r", 2, "No such message", ""},
      {".m 3\r", 1, "No such message", ""},
      {".m -1\r", 1, "No such message", ""},
  };
  for (const Case& c : cases) {
    reset_mailbox_state();
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", path("alice").c_str());
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    // The highlighted message can be set only after the mailbox has been read, since mbox_at()
    // looks it up in the list just built.
    mailbox.cmsg = mbox_at(c.highlighted);
    headless_start(80, 25);
    put_file(path("HEADER.TMP"), crlf(kHeader));
    EXPECT_EQ(typed(std::string(c.keys) + ".\r"), 0) << c.keys;
    EXPECT_EQ(message(), crlf(kHeader + "\n" + c.body)) << c.keys;
    EXPECT_NE(screen().find(c.shown), std::string::npos) << c.keys << "\n" << screen();
  }
  reset_mailbox_state();
  put_file(path("HEADER.TMP"), crlf(kHeader));
  EXPECT_EQ(typed(".m 1\r.\r"), 0);
  EXPECT_NE(screen().find("No such message"), std::string::npos) << "no mailbox open";
}

TEST_F(TextEntryTest, MenuBeepsAtOtherKeysAndSendsOnS) {
  EXPECT_EQ(typed("xs"), 0);
  EXPECT_NE(screen().find("Enter s to send, e to edit or a to abandon the message:"),
            std::string::npos);
  ASSERT_FALSE(recorded_tones().empty());
  EXPECT_EQ(recorded_tones()[0].hz, 440);
  EXPECT_EQ(recorded_tones()[0].ms, 250);
  EXPECT_EQ(message(), crlf(kHeader + "\n"));
}

TEST_F(TextEntryTest, AbandonAsksFirstOnlyWhenTheSettingSaysSo) {
  EXPECT_EQ(typed("A"), -1);
  settings.confirmsendabort = 1;
  put_file(path("HEADER.TMP"), crlf(kHeader));
  headless_type("a");
  // The whole key sequence is a, a pause, n, a, y: the first question is declined, which leads
  // back to the menu, and the second is confirmed. The last run below declines and then sends.
  headless_push_keys({HEADLESS_PAUSE});
  EXPECT_EQ(typed("nay"), -1);
  bool asked = false;
  // The question has gone from the screen by the time entry returns, so every screen shown on the
  // way is searched.
  for (const ScreenShot& shot : headless_presented())
    asked =
        asked || headless_join(text_rows(shot)).find("Really abort message?") != std::string::npos;
  EXPECT_TRUE(asked);
  put_file(path("HEADER.TMP"), crlf(kHeader));
  EXPECT_EQ(typed("ans"), 0);
}

TEST_F(TextEntryTest, SignatureIsAppendedOnceWithItsDashes) {
  put_file(path("alice.sig"), "Alice\nwww");
  settings.dotmenu = 1;
  EXPECT_EQ(typed("body\r.\r"), 0);
  EXPECT_EQ(message(), crlf(kHeader + "\nbody\n\n-- \nAlice\nwww\n"));

  // Once appended, not again for the same message; a new one starts afresh.
  Stream* f = stream_open(path("again").c_str(), "w+t");
  // The signature went out with the message above, so this call succeeds and writes nothing. A
  // null stream clears that memory, and the next call writes again.
  EXPECT_EQ(add_signature(f), 0);
  stream_close(f);
  EXPECT_EQ(slurp(path("again")), "");
  EXPECT_EQ(add_signature(nullptr), 0);
  settings.nosigdashes = 1;
  f = stream_open(path("again").c_str(), "w+t");
  EXPECT_EQ(add_signature(f), 0);
  stream_close(f);
  EXPECT_EQ(slurp(path("again")), crlf("Alice\nwww\n"));

  // A disk that fills up is told apart.
  add_signature(nullptr);
  f = stream_open(path("full").c_str(), "w+t");
  // Three bytes are fewer than the signature's first line needs, so the write fails part way. The
  // faults are lifted again before the stream is closed.
  file_faults().write_budget = 3;
  EXPECT_EQ(add_signature(f), 1);
  reset_file_faults();
  stream_close(f);
}

TEST_F(TextEntryTest, WithoutATerminalTheBodyComesFromStandardInput) {
  EXPECT_EQ(from_stdin("one\r\ntwo\nno end"), 0);
  EXPECT_EQ(message(), crlf(kHeader + "\none\ntwo\nno end\n"));
}

TEST_F(TextEntryTest, EightBitOrOverlongTextGoesOutQuotedPrintable) {
  settings.enablemime = 1;
  // The literal is split because \x9C5 would be read as a single escape.
  EXPECT_EQ(from_stdin("caf\x82 \x9C"
                       "5\n"),
            1);
  EXPECT_EQ(message(),
            crlf(kHeader + "MIME-Version: 1.0\nContent-Type: text/plain; charset=\"iso-8859-1\"\n"
                           "Content-Transfer-Encoding: quoted-printable\n\ncaf=82 =A35\n"));
  // The line is pure ASCII, so its length alone decides: with enclong set it is encoded and the
  // result is 1, otherwise it goes out unchanged.
  std::string long_line(79, 'x');
  struct Case {
    int enclong;
    bool encoded;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    settings.enclong = c.enclong;
    put_file(path("HEADER.TMP"), crlf(kHeader));
    EXPECT_EQ(from_stdin(long_line + "\n"), c.encoded ? 1 : 0) << c.enclong;
    EXPECT_EQ(message().find("quoted-printable") != std::string::npos, c.encoded);
  }
  // Pure text goes out as it is; a Ctrl-Z in typed text is kept as data.
  put_file(path("HEADER.TMP"), crlf(kHeader));
  EXPECT_EQ(from_stdin("plain\n"), 0);
  EXPECT_EQ(message(), crlf(kHeader + "\nplain\n"));
  put_file(path("HEADER.TMP"), crlf(kHeader));
  // The Ctrl-Z is enough to have the text encoded, where it appears as =1A.
  EXPECT_EQ(from_stdin("a\x1a"
                       "b\n"),
            1);
  EXPECT_NE(message().find(crlf("\n\na=1Ab\n")), std::string::npos);
}

TEST_F(TextEntryTest, QuotingReplyTakesTheQuoteFileAndDeletesIt) {
  put_file(path("!QWERTY.$$$"), crlf("In message <1@x> Bob writes:\n> hello\n"));
  EXPECT_EQ(from_stdin("my answer\n", nullptr, KIND_QUOTING_REPLY), 0);
  EXPECT_EQ(message(), crlf(kHeader + "\nIn message <1@x> Bob writes:\n> hello\nmy answer\n"));
  EXPECT_FALSE(file_exists(path("!QWERTY.$$$").c_str()));

  put_file(path("HEADER.TMP"), crlf(kHeader));
  // The run above deleted the quote file, so this one finds none: it reports that in a box and
  // returns -2.
  EXPECT_EQ(from_stdin("", nullptr, KIND_QUOTING_REPLY), -2);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.at(1), "Can't open quote file");
}

TEST_F(TextEntryTest, TransmittedFileGoesOutWholeWithoutSignatureOrEntry) {
  put_file(path("alice.sig"), "Alice\n");
  // Eight bytes with a NUL, a Ctrl-Z, an 8-bit byte and a bare newline. Opened as binary, they
  // give the twelve base64 characters expected below; a newline turned into CR LF first would
  // change them.
  std::string data("ab\0\x1a\xff\ncd", 8);
  put_file(path("data.bin"), data);
  Stream* body = stream_open(path("data.bin").c_str(), "rb");
  console_state.interactive = true;  // no key is read: none is scripted
  EXPECT_EQ(
      enter_message_text(body, "bob@there", "Hi", {true, CT_APP_OCTET, TE_BASE64}, KIND_TRANSMIT),
      1);
  stream_close(body);
  EXPECT_EQ(message(), crlf(kHeader + "MIME-Version: 1.0\nContent-Type: application/octet-stream\n"
                                      "Content-Transfer-Encoding: base64\n\nYWIAGv8KY2Q=\n"));

  // Not encoded: the file as text, its CR LF line ends kept as line ends.
  put_file(path("HEADER.TMP"), crlf(kHeader));
  put_file(path("text.txt"), "one\r\ntwo\n");
  body = stream_open(path("text.txt").c_str(), "rb");
  EXPECT_EQ(enter_message_text(body, "bob@there", "Hi", {}, KIND_TRANSMIT), 0);
  stream_close(body);
  EXPECT_EQ(message(), crlf(kHeader + "\none\ntwo\n"));
}

TEST_F(TextEntryTest, ForwardedMessageCanBeAddedToAndIsSigned) {
  put_file(path("alice.sig"), "Alice\n");
  put_file(path("fwd"), crlf("Forwarded message follows:\n\n> old text\n"));
  Stream* body = stream_open(path("fwd").c_str(), "rt");
  // The forwarded text comes first, then what the user adds, then the signature.
  EXPECT_EQ(from_stdin("see below\n", body, KIND_FORWARD), 0);
  stream_close(body);
  EXPECT_EQ(message(), crlf(kHeader + "\nForwarded message follows:\n\n> old text\nsee below\n"
                                      "\n-- \nAlice\n"));
}

}  // namespace

namespace {

// An editor that records what it was given and adds a line (or, with a
// second argument, the MIME fields and an 8-bit line).
class EditorTest : public TextEntryTest {
 protected:
  void SetUp() override {
    TextEntryTest::SetUp();
    put_file(path("editor.sh"),
             "#!/bin/sh\n"
             "cat \"$1\" >> seen.log; echo '---' >> seen.log\n"
             "printf 'added\\r\\n' >> \"$1\"\n");
    // The script is run as a command by its path, so it has to be executable.
    std::filesystem::permissions(path("editor.sh"), std::filesystem::perms::owner_all);
    settings.edit = path("editor.sh") + " $";
  }
  std::string seen() const { return slurp(dir_.path() / "seen.log"); }
};

TEST_F(EditorTest, FirstEditMergesTheHeaderAndTheSignatureComesOnce) {
  put_file(path("alice.sig"), "Alice\n");
  EXPECT_EQ(typed("ees"), 0);
  std::string signed_body = kHeader + "\n\n-- \nAlice\n";
  // The signature is already in the file at the first edit, and the second edit sees it once,
  // followed by the line the first one added.
  EXPECT_EQ(seen(), crlf(signed_body) + "---\n" + crlf(signed_body + "added\n") + "---\n");
  EXPECT_EQ(message(), crlf(signed_body + "added\nadded\n"));
  EXPECT_FALSE(file_exists(path("HEADER.TMP").c_str()));
  EXPECT_EQ(headless_record().suspends, 2);
}

TEST_F(EditorTest, UseEdShowsTheBodyAloneFirst) {
  settings.use_ed = 1;
  EXPECT_EQ(typed("s"), 0);
  // With use_ed the editor runs before any key is read, on the body alone; the header lines are
  // joined on afterwards. That is why the single key s is enough.
  EXPECT_EQ(seen(), "---\n");  // an empty body, no header lines
  EXPECT_EQ(message(), crlf(kHeader + "\nadded\n"));
}

TEST_F(EditorTest, InlineEditGoesOnAppendingToTheEditedFile) {
  settings.dotmenu = 1;
  EXPECT_EQ(typed("before\r.e\rafter\r.\r"), 0);
  // Typing after the edit must go on at the end of the file as the editor left it, or "after"
  // would overwrite "added".
  EXPECT_EQ(message(), crlf(kHeader + "\nbefore\nadded\nafter\n"));
  std::string s = screen();
  EXPECT_NE(s.find("Invoking editor"), std::string::npos);
  EXPECT_NE(s.find("Back from editor ..."), std::string::npos);
}

TEST_F(EditorTest, EditedEightBitTextGetsTheMimeFieldsAfterTheUsersHeader) {
  settings.enablemime = 1;
  settings.dotmenu = 1;
  EXPECT_EQ(typed("caf\xC3\xA9\r.e\r.\r"), 1);  // kept as typed: UTF-8
  // The edit has already merged the header into the message, so the MIME fields must be put in
  // between the user's last header line and the empty line, not just written ahead of the body.
  EXPECT_EQ(message(),
            crlf(kHeader + "MIME-Version: 1.0\nContent-Type: text/plain; charset=\"utf-8\"\n"
                           "Content-Transfer-Encoding: quoted-printable\n\ncaf=C3=A9\nadded\n"));
}

TEST_F(EditorTest, AnEditorThatCannotRunLeavesTheMessageAsItWas) {
  settings.edit = path("missing-editor") + " $";
  EXPECT_EQ(typed("e s"), 0);  // the blank closes the report that it could not run
  EXPECT_EQ(message(), crlf(kHeader + "\n"));
}

// Whoever types on the last line of a new message, in the built-in editor or
// another one, types the body: the empty line ending the header lines stays.
TEST_F(EditorTest, TextTypedOnTheLastLineOfANewMessageIsItsBody) {
  const std::string words =
      "Hello Bob, this line runs on past the right margin of the editor today";
  // Both cases type the same 70 characters. The built-in editor breaks them before "today" and
  // leaves the space at the end of the first line; the script puts them in as one line. In the
  // keys, Ctrl-PageDown goes to the last line and Escape q leaves the editor with the text kept.
  struct Case {
    const char* name;
    std::string edit;
    std::vector<std::string> keys;
    std::string body;
  } cases[] = {
      {"built-in, wrapped",
       "builtin+",
       {"e", "\x1b[6;5~", words, "\x1bq", "s"},
       "Hello Bob, this line runs on past the right margin of the editor \ntoday\n"},
      {"external", path("last-line.sh") + " $", {"es"}, words + "\n"},
  };
  put_file(path("last-line.sh"), "#!/bin/sh\nsed -i '$ s/^\\r*$/" + words + "\\r/' \"$1\"\n");
  std::filesystem::permissions(path("last-line.sh"), std::filesystem::perms::owner_all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(path("HEADER.TMP"), crlf(kHeader));
    settings.edit = c.edit;
    console_state.interactive = true;
    for (const std::string& piece : c.keys) headless_type(piece);
    EXPECT_EQ(enter_message_text(nullptr, "bob@there", "Hi", {}, KIND_NEW), 0);
    EXPECT_EQ(message(), crlf(kHeader + "\n" + c.body));
  }
}

TEST_F(TextEntryTest, TheBuiltInEditorEditsTheMergedMessage) {
  settings.edit = "builtin+";
  console_state.interactive = true;
  headless_type("e");
  headless_type("\x1b[B");  // the second line: To
  // End moves to the end of the To line, the new recipient is typed there, Escape q leaves the
  // editor and s sends.
  for (const char* piece : {"\x1b[F", ", carol@c", "\x1bq", "s"}) headless_type(piece);
  EXPECT_EQ(enter_message_text(nullptr, "bob@there", "Hi", {}, KIND_NEW), 0);
  EXPECT_EQ(message(), crlf("From: Alice <alice@here>\nTo: bob@there, carol@c\nSubject: Hi\n\n"));
}

// A To line made long in the built-in editor stays one header line: wrapped,
// its later recipients would be neither a header field nor sent to.
TEST_F(TextEntryTest, TheBuiltInEditorNeverWrapsTheHeaderLines) {
  settings.edit = "builtin+";
  console_state.interactive = true;
  // The To line grows to 78 characters, longer than the 70-character body line that the same
  // editor wraps.
  const std::string more = ", carol@c.example, dave@d.example, erin@e.example, fred@f.example";
  for (const std::string& piece : {std::string("e"), std::string("\x1b[B"), std::string("\x1b[F"),
                                   more, std::string("\x1bq"), std::string("s")})
    headless_type(piece);
  EXPECT_EQ(enter_message_text(nullptr, "bob@there", "Hi", {}, KIND_NEW), 0);
  EXPECT_EQ(message(),
            crlf("From: Alice <alice@here>\nTo: bob@there" + more + "\nSubject: Hi\n\n"));
}

TEST_F(TextEntryTest, BuiltInEditorNamedInTheConfigurationFileIsTheBuiltInOne) {
  const char line[] = "edit builtin+";
  // The length leaves out the terminating NUL, so line has to be an array: sizeof of a pointer
  // would give another number.
  config_line(line, sizeof line - 1);
  console_state.interactive = true;
  for (const char* piece : {"e", "\x1b[B", "\x1b[F", ", carol@c", "\x1bq", "s"})
    headless_type(piece);
  EXPECT_EQ(enter_message_text(nullptr, "bob@there", "Hi", {}, KIND_NEW), 0);
  EXPECT_EQ(message(), crlf("From: Alice <alice@here>\nTo: bob@there, carol@c\nSubject: Hi\n\n"));
}

}  // namespace
