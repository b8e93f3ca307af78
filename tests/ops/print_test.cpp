// Printing: through a fake spooler on PATH that keeps what it is given, and
// straight to a printer device whose faults a test seam plays.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/crlf.h"
#include "ops/ops.h"
#include "ops_fixture.h"
#include "platform/printer.h"

namespace {

std::vector<std::uint8_t> g_statuses;  // what the printer answers, in turn; then ready
std::string g_printed;                 // the bytes it took
int g_closes = 0;

std::uint8_t fake_send(int port, unsigned char byte) {
  EXPECT_EQ(port, 1);
  if (!g_statuses.empty()) {
    std::uint8_t status = g_statuses.front();
    g_statuses.erase(g_statuses.begin());
    if (status != PRINTER_READY) return status;
  }
  g_printed += static_cast<char>(byte);
  return PRINTER_READY;
}

void fake_close() { ++g_closes; }

const std::string kPrinted = kBobCopied + kDaveCopied;

class PrintTest : public OpsTest {
 protected:
  void SetUp() override {
    start_with_mailbox(TRANSPORT_UUCP, kThreeMessages);
    fs::create_directories(bin_);
    search_only(bin_);
    tag_message(at(1));
    tag_message(at(3));
    g_statuses.clear();
    g_printed.clear();
    g_closes = 0;
  }
  void TearDown() override {
    reset_printer_device();
    OpsTest::TearDown();
  }

  // A spooler of that name on PATH that keeps a copy of what it is given
  // (as lp and lpr do), notes the file's name and mode, and says the
  // complaint lines on its standard error.
  void fake_spooler(int status, const char* name = "lp", const std::string& complaint = "") {
    put_file(bin_ / name, "#!/bin/sh\n/bin/cp \"$1\" \"" + (dir_ / "printed").string() +
                              "\"\n/usr/bin/stat -c '%n %a' \"$1\" > \"" +
                              (dir_ / "handed").string() + "\"\n/usr/bin/printf '" + complaint +
                              "' >&2\nexit " + std::to_string(status) + "\n");
    ::chmod((bin_ / name).c_str(), 0755);
  }

  void fake_printer() {
    settings.print_port = 1;
    printer_device() = {fake_send, fake_close};
  }

  std::vector<fs::path> print_files() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(queue_)) found.push_back(e.path());
    return found;
  }

  fs::path bin_ = dir_ / "bin";
};

TEST_F(PrintTest, SpoolerGetsTheTaggedMessagesInAPrivateFile) {
  // lp, else lpr.
  for (const char* spooler : {"lp", "lpr"}) {
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    fs::remove_all(queue_);
    fs::create_directories(queue_);
    fake_spooler(0, spooler);
    tag_message(at(1));
    tag_message(at(3));
    print_messages();
    EXPECT_EQ(slurp(dir_ / "printed"), kPrinted) << spooler;
    EXPECT_EQ(mailbox.tagcount, 0);
    // The spooler was handed a file in the queue directory, "PRN" and six
    // letters, the user's only; it keeps its own copy, so none is left.
    std::string handed = slurp(dir_ / "handed");
    std::string prefix = (queue_ / "PRN").string();
    EXPECT_EQ(handed.substr(0, prefix.size()), prefix) << spooler;
    EXPECT_EQ(handed.substr(prefix.size() + 6), " 600\n") << spooler;
    EXPECT_TRUE(print_files().empty()) << spooler;
    EXPECT_TRUE(seen_boxes().empty());
    EXPECT_EQ(g_closes, 0);
  }
}

TEST_F(PrintTest, AMissingQueueDirectoryIsMadeForThePrintFile) {
  fs::remove_all(queue_);
  fake_spooler(0);
  print_messages();
  EXPECT_EQ(slurp(dir_ / "printed"), kPrinted);
  EXPECT_EQ(fs::status(queue_).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_F(PrintTest, NoPrinterNamedPrintsNothingAndLeavesNoFile) {
  settings.print = "COM1";
  settings.print_port = PRINT_PORT_NONE;
  printer_device() = {fake_send, fake_close};
  print_messages();
  EXPECT_EQ(g_printed, "");
  EXPECT_TRUE(print_files().empty());
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.at(0), "Unknown printer COM1");
}

TEST_F(PrintTest, RefusedByTheSpoolerTheFileGoesAndItsReasonShows) {
  struct Case {
    std::string complaint;
    std::vector<std::string> shown_after_path;
  };
  const Case cases[] = {
      {"lp: Error - No default destination.\\n", {"lp: Error - No default destination."}},
      {"\\nfirst\\r\\nsecond\\n", {"first"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    seen_boxes().clear();
    fake_spooler(1, "lp", c.complaint);
    tag_message(at(1));
    print_messages();
    EXPECT_TRUE(print_files().empty());
    ASSERT_EQ(seen_boxes().size(), 1u) << c.complaint;
    EXPECT_EQ(seen_boxes()[0].title, "Print error");
    std::vector<std::string> lines = seen_boxes()[0].lines;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The print spooler refused the file");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.shown_after_path)
        << c.complaint;
  }
  // The file that caught the complaint is gone too: the working copy is the
  // only scratch file left.
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("MORVA")) {
      EXPECT_EQ(name, mailbox.copyname);
    }
  }
}

TEST_F(PrintTest, DirectPrintingAddsCarriageReturnsAndAFormFeed) {
  fake_printer();
  print_messages();
  EXPECT_EQ(g_printed, crlf(kPrinted) + "\f");
  EXPECT_TRUE(print_files().empty());
  EXPECT_EQ(g_closes, 1);
}

TEST_F(PrintTest, PrinterFaultsAskToRetryOrAbort) {
  struct Case {
    std::uint8_t status;
    const char* reason;
  };
  const Case cases[] = {{PRINTER_OFF, "turned off"},
                        {PRINTER_NO_PAPER | 0x10, "out of paper"},
                        {PRINTER_IO_ERROR | 0x10, "offline"}};
  for (const Case& c : cases) {
    tag_message(at(1));
    fake_printer();
    g_printed.clear();
    // The first byte meets the fault twice; any key retries it.
    g_statuses = {c.status, c.status};
    key(HEADLESS_PAUSE);
    key(RawKey{'x', 0});
    key(HEADLESS_PAUSE);
    key(RawKey{'x', 0});
    print_messages();
    EXPECT_EQ(headless_keys_left(), 0);
    std::vector<std::string> r = text_rows(headless_presented().back());
    std::string question =
        std::string(" Printer error: ") + c.reason + ", Esc to abort, any key to retry";
    EXPECT_NE(r[23].find(question), std::string::npos) << r[23];
    EXPECT_EQ(g_printed.substr(0, 5), "From ") << c.reason;  // no byte lost to the retries
    EXPECT_EQ(g_printed.back(), '\f');
    EXPECT_TRUE(print_files().empty());
  }
}

TEST_F(PrintTest, EscapeAbortsAndTheFileGoes) {
  fake_printer();
  g_statuses = {PRINTER_READY, PRINTER_READY, PRINTER_NO_PAPER};
  key(kEsc);
  print_messages();
  EXPECT_EQ(g_printed, "Fr");
  EXPECT_NE(row(24).find("Aborted"), std::string::npos);
  EXPECT_TRUE(print_files().empty());
  EXPECT_EQ(g_closes, 1);
}

TEST_F(PrintTest, FileFailuresAreReported) {
  fake_spooler(0);
  // A write error while spooling: the file goes, nothing is printed.
  file_faults().write_budget = 30;
  print_messages();
  reset_file_faults();
  EXPECT_TRUE(print_files().empty());
  EXPECT_FALSE(fs::exists(dir_ / "printed"));
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "File error");
  EXPECT_EQ(seen_boxes()[0].lines.at(1), "Write error");
  EXPECT_EQ(seen_boxes()[0].lines.at(2), "Aborting print operation");
  // A queue directory that cannot be made: no print file.
  seen_boxes().clear();
  fs::remove_all(queue_);
  put_file(queue_, "");
  print_messages();
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "File error");
  EXPECT_EQ(seen_boxes()[0].lines.at(1), "Can't make the queue directory");
}

}  // namespace
