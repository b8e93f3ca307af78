// What the UUCP mailer receives, byte for byte, for a file transmission and a
// quoting reply: the envelope line, then the message file as its one header
// block (with its Message-Id) and body, all with bare line feeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "send/send.h"
#include "send/send_flow.h"
#include "support/support.h"

using namespace morva;

namespace {

class UucpFilesTest : public SendMessageTest {
 protected:
  // The base SetUp runs first, so nothing it does can replace the mailer chosen here. The script
  // counts the got- files already there and copies its file under the next number, so no run
  // overwrites an earlier one.
  void SetUp() override {
    SendMessageTest::SetUp();
    use_transport(TRANSPORT_UUCP);
    // The mailer keeps each file it is given as got-1, got-2, ...
    settings.uucpcall =
        script("rmail.sh", "n=$(ls got-* 2>/dev/null | wc -l); cp \"$2\" got-$((n + 1))\n") +
        " % $";
  }
  // The mailbox is global, so the messages a test has read are dropped before the base class
  // clears up.
  void TearDown() override {
    reset_mailbox_state();
    SendMessageTest::TearDown();
  }
  // The UUCP mailbox with one message from Bob to the user and Carol.
  bool read_one_message() {
    reset_mailbox_state();
    put_file(path("mail/alice"),
             "From bob@there.example Fri Dec  1 10:00:00 2000\n"
             "From: Bob <bob@there.example>\n"
             "To: ALICE@here, carol@c.example\n"
             "Subject: Plans\n"
             "Message-Id: <7@there.example>\n"
             "\n"
             "Noon?\n");
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", path("mail/alice").c_str());
    return read_mailbox(READ_FRESH) == READ_OK && mailbox.head != nullptr;
  }
  // Real ids contain the time and process; plain_ids() brings them to a short numbered form that
  // can be written into the expected text.
  std::string got(int n) const {
    return plain_ids(slurp(dir_.path() / ("got-" + std::to_string(n))));
  }

  // The envelope line of a UUCP message file; the message's one header block
  // follows it.
  static std::string envelope() { return "From alice remote from here\n"; }
};

TEST_F(UucpFilesTest, ABase64FileTransmission) {
  put_file(path("pic.gif"), std::string("GIF89a\0\xff\x1a", 9));
  // The full path is given here, yet only its last part, pic.gif, may appear in the Content-Type
  // line.
  send_state.transmit_name = path("pic.gif");
  Stream* body = stream_open(path("pic.gif").c_str(), "rb");
  std::string date = date_line();
  ASSERT_EQ(send_message(body, "bob@there.example", "Picture", nullptr,
                         {true, CT_IMAGE_GIF, TE_BASE64}, KIND_TRANSMIT),
            0);
  stream_close(body);
  EXPECT_EQ(got(1), envelope() + date +
                        "From: Alice Example <alice@here>\n"
                        "Message-Id: <1@here>\n"
                        "To: bob@there.example\n"
                        "Subject: Picture\n"
                        "X-Mailer: Morva 0.2.1-L\n"
                        "MIME-Version: 1.0\n"
                        "Content-Type: image/gif; name=\"pic.gif\"\n"
                        "Content-Transfer-Encoding: base64\n"
                        "\n"
                        "R0lGODlhAP8a\n");
}

// In the quoted-printable case the space before the line end becomes =20, as trailing spaces may
// be lost on the way. The content ends without a newline, so the last line ends in a soft break,
// "end=", which tells the reader not to add one.
TEST_F(UucpFilesTest, QuotedPrintableAndUuencodedTransmissions) {
  // In the uuencoded case "Cat" becomes #0V%T: the # stands for a length of 3, as 32 + 3 is its
  // character code, and the other four characters carry six bits each. The line with a lone
  // backquote has length zero and closes the data. The table before it lists the 64 characters in
  // use.
  struct Case {
    const char* name;
    std::string content;
    int ctype;
    int encoding;
    std::string mime_and_body;
  } cases[] = {
      {"notes.txt", "caf\xE9 \r\nend", CT_TEXT_LATIN1, TE_QP,
       "Content-Type: text/plain; charset=\"iso-8859-1\"; name=\"notes.txt\"\n"
       "Content-Transfer-Encoding: quoted-printable\n\ncaf=E9=20\nend=\n"},
      {"cat.bin", "Cat", CT_APP_OCTET, TE_UUENCODE,
       "Content-Type: application/octet-stream; name=\"cat.bin\"\n"
       "Content-Transfer-Encoding: x-uuencode\n\n"
       "table\n`!\"#$%&'()*+,-./0123456789:;<=>?\n@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\n"
       "begin 644 cat.bin\n#0V%T\n`\nend\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // One counter serves for both the got- file and the expected id, because each send makes one
    // mailer run and takes one number.
    ++n;
    put_file(path(c.name), c.content);
    send_state.transmit_name = c.name;
    Stream* body = stream_open(path(c.name).c_str(), "rb");
    std::string date = date_line();
    ASSERT_EQ(send_message(body, "bob@there.example", "File", nullptr, {true, c.ctype, c.encoding},
                           KIND_TRANSMIT),
              0);
    stream_close(body);
    std::string id = "Message-Id: <" + std::to_string(n) + "@here>\n";
    EXPECT_EQ(got(n), envelope() + date + "From: Alice Example <alice@here>\n" + id +
                          "To: bob@there.example\nSubject: File\nX-Mailer: Morva 0.2.1-L\n"
                          "MIME-Version: 1.0\n" +
                          c.mime_and_body)
        << c.name;
  }
}

TEST_F(UucpFilesTest, ASubjectBeyondAsciiIsEncodedInTheEnvelopeAndTheMessage) {
  std::string date = date_line();
  ASSERT_EQ(send("Hej!\n", "bob@there.example", "Sm\xC3\xB6rg\xC3\xA5s"), 0);
  // Each letter beyond ASCII is two bytes in UTF-8, so it becomes two escapes: the o with dots is
  // =C3=B6.
  const std::string subject = "=?utf-8?Q?Sm=C3=B6rg=C3=A5s?=";
  EXPECT_EQ(got(1), envelope() + date +
                        "From: Alice Example <alice@here>\n"
                        "Message-Id: <1@here>\n"
                        "To: bob@there.example\n"
                        "Subject: " +
                        subject + "\nX-Mailer: Morva 0.2.1-L\n\nHej!\n");
}

TEST_F(UucpFilesTest, ABlindCopyEditedInGetsItsOwnFileAndIsInNone) {
  settings.edit =
      script("editor.sh", "sed -i -e 's/^Bcc: \\r$/Bcc: secret@hidden.example\\r/' \"$1\"\n") +
      " $";
  console_state.interactive = true;
  headless_type("es");
  std::string date = date_line();
  ASSERT_EQ(send_message(nullptr, "bob@there.example", "Quiet", nullptr, {}, KIND_NEW), 0);
  // One message: every recipient's file carries the same Message-Id.
  const std::string id = "Message-Id: <1@here>\n";
  // Two recipients make two mailer runs. The whole file is compared, so a Bcc line or the hidden
  // address in either one would fail the test.
  for (int n : {1, 2}) {
    EXPECT_EQ(got(n), envelope() + date + "From: Alice Example <alice@here>\n" + id +
                          "To: bob@there.example\nSubject: Quiet\nX-Mailer: Morva 0.2.1-L\n\n")
        << n;
  }
}

TEST_F(UucpFilesTest, AQuotingReply) {
  ASSERT_TRUE(read_one_message());
  console_state.interactive = true;
  settings.dotmenu = 1;
  // The first three Returns are used up before text entry begins, as the expected body has no
  // empty lines between the quoted text and "Yes.". The lone dot then ends the message.
  headless_type("\r\r\rYes.\r.\r");
  std::string date = date_line();
  EXPECT_STREQ(reply_message(mailbox.head, false, true), "Message done");
  // Both In-Reply-To and References take the Message-Id of the message answered, and the quoted
  // text comes before the typed one.
  EXPECT_EQ(got(1), envelope() + date +
                        "From: Alice Example <alice@here>\n"
                        "Message-Id: <1@here>\n"
                        "To: Bob <bob@there.example>\n"
                        "Subject: Re: Plans\n"
                        "In-Reply-To: <7@there.example>\n"
                        "References: <7@there.example>\n"
                        "X-Mailer: Morva 0.2.1-L\n"
                        "\n"
                        "In message <7@there.example> Bob writes:\n"
                        "> Noon?\n"
                        "Yes.\n");
}

TEST_F(UucpFilesTest, AGroupReplyGoesToEveryoneButTheUser) {
  ASSERT_TRUE(read_one_message());
  console_state.interactive = true;
  headless_type("\r\r\rs");
  std::string date = date_line();
  EXPECT_STREQ(reply_message(mailbox.head, true, false), "Message done");
  // One message: every recipient's file carries the same Message-Id.
  const std::string id = "Message-Id: <1@here>\n";
  // Bob comes from the From line of the original and Carol from its To line. Both files list both
  // of them, whichever one the run is for.
  for (int n : {1, 2}) {
    EXPECT_EQ(got(n), envelope() + date + "From: Alice Example <alice@here>\n" + id +
                          "To: Bob <bob@there.example>, carol@c.example\n"
                          "Subject: Re: Plans\nIn-Reply-To: <7@there.example>\n"
                          "References: <7@there.example>\nX-Mailer: Morva 0.2.1-L\n\n")
        << n;
  }
  // Every run keeps its own file, so a third one would mean that the user was sent a copy too.
  EXPECT_FALSE(std::filesystem::exists(path("got-3")));
}

}  // namespace
