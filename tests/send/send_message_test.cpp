/*
 * Sends whole messages through send() and send_message() and compares what they leave on disk with
 * the exact text expected. With the queue, a message becomes numbered pairs in the spool
 * directory, a .txt file with the message and a .wrk file with its route, one pair per recipient
 * domain. With UUCP, a shell script plays the mailer and logs what it was handed. Settings such as
 * the editor, saveall or the queue directory are global, so each test changes them before it
 * sends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/command_output.h"
#include "common/crlf.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "dates/dates.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "send/send.h"
#include "send/send_flow.h"
#include "services/services.h"

using namespace morva;
namespace fs = std::filesystem;

namespace {

// The Message-Id line of a queue file as it stands, time and process included.
std::string raw_message_id(const std::string& file) {
  std::string text = slurp(file);
  std::size_t at = text.find("Message-Id: ");
  // Without the field the result is empty, so two files that both lack it compare equal. If no
  // newline follows, npos - at still exceeds what is left and substr() stops at the end of the
  // text.
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST_F(SendMessageTest, ANewMessageBecomesOneQueueJob) {
  std::string date = date_line();
  EXPECT_EQ(send("Hello Bob,\nsee you.\n", "bob@there.example", "Greetings"), 0);
  EXPECT_EQ(spool_files(), (std::vector<std::string>{"1.txt", "1.wrk"}));
  EXPECT_EQ(spool("1.txt"), crlf(date + "From: Alice Example <alice@here.example>\n"
                                        "Message-Id: <1@here.example>\n"
                                        "To: bob@there.example\n"
                                        "Subject: Greetings\n"
                                        "X-Mailer: Morva 0.2.1-L\n"
                                        "\n"
                                        "Hello Bob,\nsee you.\n"));
  // The .wrk file holds the destination domain, then the sender, then one recipient per line.
  EXPECT_EQ(spool("1.wrk"), crlf("there.example\nalice@here.example\nbob@there.example\n"));
  // The work files are gone.
  for (const char* name : {"mailtext.txt", "mailtext.txk", "HEADER.TMP"})
    EXPECT_FALSE(fs::exists(dir_.path() / name)) << name;
}

// The six-byte literal is a, NUL, b, Ctrl-Z, c and newline. Its length is given because the NUL
// would otherwise end it, and it is split after \x1a because the c would be read as another hex
// digit. Line ends are still expected as CR LF.
TEST_F(SendMessageTest, TheBodyReachesTheQueueByteForByte) {
  // Without MIME nothing is encoded: a long line, a NUL and a Ctrl-Z go as they are.
  std::string body = "first\n" + std::string(1500, 'L') + "\n" +
                     std::string(
                         "a\0b\x1a"
                         "c\n",
                         6);
  ASSERT_EQ(send(body, "bob@there.example", "Raw"), 0);
  std::string text = spool("1.txt");
  std::size_t at = text.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at + 4), crlf(body));
}

// A subject beyond ASCII goes out as UTF-8 encoded words on folded lines;
// the body, pure ASCII, goes as it is.
TEST_F(SendMessageTest, ASubjectBeyondAsciiGoesOutAsEncodedWords) {
  std::string date = date_line();
  ASSERT_EQ(send("Hej!\n", "bob@there.example",
                 "Re: Sm\xC3\xB6rg\xC3\xA5sbord p\xC3\xA5 fredag och l\xC3\xB6rdag med sill och "
                 "potatis"),
            0);
  // Readers drop the white space between two adjacent encoded words, so the space before "med" has
  // to travel inside the second word, as its leading underscore. The space that folds the line
  // does not count.
  EXPECT_EQ(
      spool("1.txt"),
      crlf(date + "From: Alice Example <alice@here.example>\n"
                  "Message-Id: <1@here.example>\n"
                  "To: bob@there.example\n"
                  "Subject: Re: =?utf-8?Q?Sm=C3=B6rg=C3=A5sbord_p=C3=A5_fredag_och_l=C3=B6rdag?=\n"
                  " =?utf-8?Q?_med_sill_och_potatis?=\n"
                  "X-Mailer: Morva 0.2.1-L\n"
                  "\n"
                  "Hej!\n"));
}

TEST_F(SendMessageTest, RecipientsAtTwoDomainsMakeTwoJobsAndNoSubjectIsNamed) {
  // The last argument is the copy. Its domain differs from a.example only in case, so it joins the
  // first job instead of making a third one, and keeps its own spelling there.
  EXPECT_EQ(send("x\n", "one@a.example, two@b.example", nullptr, "three@A.EXAMPLE"), 0);
  EXPECT_EQ(spool_files(), (std::vector<std::string>{"1.txt", "1.wrk", "2.txt", "2.wrk"}));
  EXPECT_EQ(spool("1.wrk"),
            crlf("a.example\nalice@here.example\none@a.example\nthree@A.EXAMPLE\n"));
  EXPECT_EQ(spool("2.wrk"), crlf("b.example\nalice@here.example\ntwo@b.example\n"));
  std::string text = spool("2.txt");
  // One message, one Message-Id: the first job's, in every job of it.
  EXPECT_NE(text.find(crlf("Message-Id: <1@here.example>\nTo: one@a.example, "
                           "two@b.example\nCc: three@A.EXAMPLE\n"
                           "Subject: No Subject specified\n")),
            std::string::npos)
      << text;
  EXPECT_EQ(raw_message_id(path("spool/1.txt")), raw_message_id(path("spool/2.txt")));
  // The next message has an id of its own.
  EXPECT_EQ(send("y\n", "four@a.example", "Next"), 0);
  // An id is numbered after the first job of its message. The message before used up jobs 1 and 2,
  // so this one gets 3.
  EXPECT_NE(spool("3.txt").find("Message-Id: <3@here.example>"), std::string::npos);
}

TEST_F(SendMessageTest, HeaderLinesEditedByTheUserTakeEffect) {
  // The editor fills in Cc, adds a blind copy, empties the X-Mailer line and
  // types on the body's line.
  settings.edit = script("editor.sh",
                         "sed -i -e 's/^Cc: \\r$/Cc: carol@c.example\\r/' "
                         "-e 's/^Bcc: \\r$/Bcc: secret@hidden.example\\r/' "
                         "-e 's/^X-Mailer:.*$/X-Mailer:\\r/' "
                         "-e '$ s/^\\r$/typed in the editor\\r/' \"$1\"\n") +
                  " $";
  console_state.interactive = true;
  headless_type("es");
  std::string date = date_line();
  EXPECT_EQ(send_message(nullptr, "bob@there.example", "Edited", nullptr, {}, KIND_NEW), 0);
  EXPECT_EQ(spool_files(),
            (std::vector<std::string>{"1.txt", "1.wrk", "2.txt", "2.wrk", "3.txt", "3.wrk"}));
  // Neither the emptied X-Mailer line nor the Bcc line is in the expected text, not even in the
  // blind recipient's own job.
  std::string expected = date +
                         "From: Alice Example <alice@here.example>\n"
                         "Message-Id: <N@here.example>\n"
                         "To: bob@there.example\n"
                         "Cc: carol@c.example\n"
                         "Subject: Edited\n"
                         "\n"
                         "typed in the editor\n";
  for (char n : {'1', '2', '3'}) {
    std::string e = expected;
    e[e.find("<N@") + 1] = '1';  // every job of the message carries the first one's id
    EXPECT_EQ(spool(std::string(1, n) + ".txt"), crlf(e)) << n;
  }
  EXPECT_EQ(spool("3.wrk"), crlf("hidden.example\nalice@here.example\nsecret@hidden.example\n"));
}

TEST_F(SendMessageTest, WithoutAnyRecipientLeftNothingIsQueued) {
  // With To and Cc deleted the send still returns 0, but it takes no job number, keeps no sent
  // copy in spite of saveall, and removes its work file.
  settings.edit = script("editor.sh", "sed -i -e '/^To:/d' -e '/^Cc:/d' \"$1\"\n") + " $";
  settings.saveall = 1;
  console_state.interactive = true;
  headless_type("es");
  EXPECT_EQ(send_message(nullptr, "bob@there.example", "Gone", nullptr, {}, KIND_NEW), 0);
  EXPECT_TRUE(spool_files().empty());
  EXPECT_FALSE(fs::exists(path("spool/seqf")));
  EXPECT_FALSE(fs::exists(path("mail/alice")));
  EXPECT_FALSE(fs::exists(path("mailtext.txt")));
}

TEST_F(SendMessageTest, TheSentCopyIsAReadMessageInTheFolderSaveallNames) {
  put_file(path("mail/alice.keep"), "");
  // With saveall 1 the copy goes to "sent", with 2 to the recipient's folder even if that has to
  // be made. With 3 the recipient's folder is used only when it exists, so 3 is tried both ways.
  struct Case {
    int saveall;
    bool bob_exists;
    const char* folder;
  } cases[] = {{1, true, "sent"}, {2, false, "bob"}, {3, false, "sent"}, {3, true, "bob"}};
  for (const Case& c : cases) {
    fs::remove_all(path("mail/alice"));
    if (c.bob_exists) {
      fs::create_directories(path("mail/alice"));
      put_file(path("mail/alice/bob"), "");
    }
    settings.saveall = c.saveall;
    std::string date = date_line();
    ASSERT_EQ(send("From here on\nthe end\n", "Bob <bob@there.example>", "Copy"), 0) << c.saveall;
    std::string copy = plain_ids(slurp(dir_.path() / "mail" / "alice" / c.folder));
    // A body line starting with "From " gets a > in front, or a reader of the folder would take it
    // for the next message. The expected id is the case's index plus one, one job number per send;
    // &c - cases gives the index only because c is a reference into the array.
    EXPECT_EQ(copy, crlf("From alice@here.example (Alice Example)\n" + date +
                         "From: Alice Example <alice@here.example>\n"
                         "Message-Id: <" +
                         std::to_string(&c - cases + 1) +
                         "@here.example>\n"
                         "To: Bob <bob@there.example>\n"
                         "Subject: Copy\n"
                         "X-Mailer: Morva 0.2.1-L\n"
                         "Status: R\n"
                         "\n"
                         ">From here on\nthe end\n"))
        << c.saveall << " " << c.folder;
  }
}

TEST_F(SendMessageTest, AFirstSendMakesTheQueueDirectory) {
  fs::remove_all(path("spool"));
  settings.queuedir = path("spool/mail");
  settings.sequence_path = path("spool/mail/seqf");
  EXPECT_EQ(send("Hello\n", "bob@there.example", "First"), 0);
  EXPECT_TRUE(seen_boxes().empty());
  for (const char* dir : {"spool", "spool/mail"})
    EXPECT_EQ(fs::status(path(dir)).permissions(), fs::perms::owner_all) << dir;
  // The sequence file holds the last number given out, 1 after the first job.
  EXPECT_EQ(slurp(path("spool/mail/seqf")), crlf("1\n"));
  EXPECT_TRUE(fs::exists(path("spool/mail/1.txt")));
}

TEST_F(SendMessageTest, AFailedQueueJobKeepsTheTypedText) {
  // A queue directory that cannot be made: its name is taken by a file.
  fs::remove_all(path("spool"));
  put_file(path("spool"), "");
  EXPECT_EQ(send("precious words\n", "bob@there.example", "Lost?"), 1);
  EXPECT_NE(slurp(path("mailtext.txt")).find("precious words"), std::string::npos);
  // The size check guards the index below. The box gives the path, what failed and the system's
  // reason, in that order.
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines,
            (std::vector<std::string>{path("spool"), "Can't make the queue directory",
                                      "Not a directory"}));
}

// A UUCP mailer that records its arguments and the file it was given, and
// fails for recipients named "fail".
class UucpSendTest : public SendMessageTest {
 protected:
  void SetUp() override {
    SendMessageTest::SetUp();
    use_transport(TRANSPORT_UUCP);
    // In the command, % becomes the recipient and $ the file name, so the script sees them as $1
    // and $2. Its last line sets the exit status: failure only for the recipient "fail".
    settings.uucpcall = script("rmail.sh",
                               "for a in \"$@\"; do printf '[%s]' \"$a\" >> calls.log; done\n"
                               "echo >> calls.log\n"
                               "cat \"$2\" >> calls.log\n"
                               "[ \"$1\" != fail ]\n") +
                        " % $";
  }
};

TEST_F(UucpSendTest, EachRecipientGetsItsOwnFileNumberAndMailerRun) {
  std::string date = date_line();
  EXPECT_EQ(send("hi\n", "bob@there.example, carol", "Two"), 0);
  std::string file = path("uucpmail.txt");
  auto expected = [&](const char* to, int n) {
    std::string id = "Message-Id: <" + std::to_string(n) + "@here>\n";
    return "[" + std::string(to) + "][" + file + "]\n" + "From alice remote from here\n" + date +
           "From: Alice Example <alice@here>\n" + id +
           "To: bob@there.example, carol\nSubject: Two\nX-Mailer: Morva 0.2.1-L\n\nhi\n";
  };
  // Both runs get the same path and the same id 1, since it is one message. They come one after
  // the other, in the order of the To line, so the log can simply be compared with the two texts
  // joined.
  EXPECT_EQ(plain_ids(slurp(path("calls.log"))),
            expected("bob@there.example", 1) + expected("carol", 1));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(spool_files().empty());  // no queue job, no sent copy in UUCP mode
}

TEST_F(UucpSendTest, AMailerThatFailsOrCannotBeCalledLeavesTheFileAndTheSessionGoesOn) {
  EXPECT_EQ(send("hi\n", "fail", "One"), 1);
  EXPECT_TRUE(fs::exists(path("uucpmail.txt")));
  EXPECT_NE(headless_join(headless_text_rows()).find("Error spawning mailer. Do a"),
            std::string::npos);
  // The text is kept whatever the user does with the mailer's file.
  EXPECT_NE(slurp(path("dead.letter")).find("\nSubject: One\nX-Mailer: Morva 0.2.1-L\n\nhi\n\n"),
            std::string::npos);

  // A command line too long to build is reported the same way.
  fs::remove(path("uucpmail.txt"));
  // The 300 extra characters make the command too long. The file left by the first send was
  // removed above, so finding it again shows that this send wrote it.
  settings.uucpcall = path("rmail.sh") + " % $ " + std::string(300, 'x');
  EXPECT_EQ(send("hi\n", "bob@there.example", "Long"), 1);
  EXPECT_TRUE(fs::exists(path("uucpmail.txt")));
}

}  // namespace
