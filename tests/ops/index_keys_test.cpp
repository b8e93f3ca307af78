// The index keys that reach the mailbox operations, run as the command loop
// runs them: what each key does and what it leaves on the screen.
#include <string>

#include "core/core.h"
#include "ops/ops.h"
#include "ops_fixture.h"
#include "platform/printer.h"

namespace {

std::string g_printed;
std::uint8_t record_byte(int, unsigned char byte) {
  g_printed += static_cast<char>(byte);
  // Always ready, so printing never stops to ask about a retry.
  return PRINTER_READY;
}
void no_close() {}

class IndexKeysTest : public OpsTest {
 protected:
  void SetUp() override {
    start(TRANSPORT_INTERNET);
    reset_core_state();
    open_mailbox(incoming(), kThreeMessages);
    // Set beforehand, so that finding it false later shows that the key under test cleared it.
    mailbox.indexvalid = true;
  }
  void TearDown() override {
    // The recording device and core state are put back before the base class resets the settings
    // and screen.
    reset_printer_device();
    reset_core_state();
    OpsTest::TearDown();
  }

  Redraw run(KeyCode k, const std::string& typed) {
    // The answers are queued before the key runs, since its prompts read them from there.
    keys(typed);
    Redraw redraw = run_index_key(k);
    EXPECT_EQ(headless_keys_left(), 0) << static_cast<char>(k);
    return redraw;
  }
};

TEST_F(IndexKeysTest, SaveKeysSaveTheWholeMessageOrItsBody) {
  EXPECT_EQ(run('s', "\x15=work\r"), Redraw::index);
  // No folder directory was made for this test, so saving has to create it along with the file.
  EXPECT_EQ(std::string(core_state.statmsg), (mail_ / "alice" / "work").string() + " created");
  EXPECT_EQ(run('w', "\x15=body\r"), Redraw::index);
  // Only the body is written, with the mode's CR LF line ends and the blank line that closed the
  // message. It is Bob's text, so the earlier save did not move on to the next message.
  EXPECT_EQ(slurp(mail_ / "alice" / "body"), "body one\r\n\r\n");
  // More than one message saved: the whole index again.
  tag_message(at(2));
  tag_message(at(3));
  run('s', "\x15=work\r");
  EXPECT_FALSE(mailbox.indexvalid);
}

TEST_F(IndexKeysTest, ChangeAndToggleKeysSwitchMailboxes) {
  fs::create_directories(mail_ / "alice");
  put_file(mail_ / "alice" / "work", on_disk("From w Mon Jan  6 10:00:00 2025\n\nw\n"));
  // Another mailbox replaces everything on display, hence a full redraw where saving asks only for
  // the index.
  EXPECT_EQ(run('c', "=work\r"), Redraw::full);
  EXPECT_EQ(std::string(mailbox.foldername), "work");
  EXPECT_EQ(settings.transport, TRANSPORT_INTERNET);
  // Queued separately because run() takes text; it abandons the mailbox prompt that the toggle key
  // opens.
  key(kEsc);
  run('T', "");
  EXPECT_EQ(settings.transport, TRANSPORT_INTERNET);  // abandoned: the mode stays
}

TEST_F(IndexKeysTest, PrintKeyPrintsTheCurrentMessage) {
  // With neither lp nor lpr to be found, printing goes straight to the recording device.
  search_only(dir_);  // no spooler here
  settings.print_port = 0;
  printer_device() = {record_byte, no_close};
  g_printed.clear();
  run('P', "");
  // Output starts with the separator line, so the headers are printed along with the body.
  EXPECT_EQ(g_printed.substr(0, 15), "From bob@exampl");
  // The current message was printed without having been tagged, and no tag is left behind.
  EXPECT_EQ(mailbox.tagcount, 0);
}

TEST_F(IndexKeysTest, QueueKeyOpensTheViewer) {
  // The pause lets the viewer present its screen before Enter closes it.
  key(HEADLESS_PAUSE);
  key(kEnter);
  EXPECT_EQ(run('l', ""), Redraw::full);
  EXPECT_NE(
      headless_join(text_rows(headless_presented().back())).find("No mail awaiting transmission."),
      std::string::npos);
}

}  // namespace
