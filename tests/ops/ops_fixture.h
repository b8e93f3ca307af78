// What the mailbox-operation tests share: a scratch home with a mail
// directory and a queue directory, the settings a reader needs in either
// transport mode, a headless 80x25 screen with scripted keys, and a mailbox
// read into its working copy.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/crlf.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/system.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

// Messages as delivered, each ending with an empty line: Bob (From only),
// Carol (a Reply-To naming the team), Dave (a Status of O).
inline const std::string kBobMessage =
    "From bob@example.org Mon Jan  6 10:00:00 2025\n"
    "From: Bob Smith <bob@example.org>\n"
    "Subject: one\n"
    "\n"
    "body one\n"
    "\n";
inline const std::string kCarolMessage =
    "From carol@example.net Tue Jan  7 10:00:00 2025\n"
    "From: Carol <Carol.Jones@example.net>\n"
    "Reply-To: Work Team <Team@work.example>\n"
    "Subject: two\n"
    "\n"
    "body two\n"
    "second line\n"
    "\n";
inline const std::string kDaveMessage =
    "From dave@example.com Wed Jan  8 10:00:00 2025\n"
    "From: dave@example.com\n"
    "Subject: three\n"
    "Status: O\n"
    "\n"
    "body three\n"
    "\n";
inline const std::string kThreeMessages = kBobMessage + kCarolMessage + kDaveMessage;

// Bob's and Dave's messages as a copy with their headers writes them: read.
inline const std::string kBobCopied =
    "From bob@example.org Mon Jan  6 10:00:00 2025\n"
    "From: Bob Smith <bob@example.org>\n"
    "Subject: one\n"
    "Status: R\n"
    "\n"
    "body one\n"
    "\n";
inline const std::string kDaveCopied =
    "From dave@example.com Wed Jan  8 10:00:00 2025\n"
    "From: dave@example.com\n"
    "Subject: three\n"
    "Status: OR\n"
    "\n"
    "body three\n"
    "\n";

// Files of the Internet mode have CR LF line ends on disk.
inline std::string on_disk(const std::string& text) {
  return settings.transport == TRANSPORT_UUCP ? text : crlf(text);
}

inline const RawKey kEnter{0x1C0D, 0};
inline const RawKey kEsc{0x011B, 0};

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(TRANSPORT_UUCP); }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    reset_file_faults();
    reset_mailbox_state();
    reset_settings();
    apply_transport();
    reset_console_state();
    stop_box_capture();
  }

  // A fresh start in the transport mode: settings, screen, directories.
  void start(int mode) {
    scratch_.enter();
    reset_settings();
    reset_console_state();
    reset_mailbox_state();
    start_box_capture();
    screen_init();
    fs::create_directories(mail_);
    fs::create_directories(queue_);
    settings.SOH_ham = "From ";
    settings.SOH_UUCP = "From ";
    settings.usraddr = "alice";
    settings.user = "alice";
    settings.notename = "alice";
    settings.fullname = "Alice Example";
    settings.host = "example.org";
    settings.uucphost = "example";
    settings.smtp = mail_.string();
    settings.queuedir = queue_.string();
    settings.queue_pattern = (queue_ / "*.wrk").string();
    settings.ham_ext = ".txt";
    settings.uucp_ext = ".";
    settings.autodel = 0;
    settings.transport = mode;
    apply_transport();
    bounded_copy(mailbox.notename, NOTENAME_SIZE, "notename", "alice");
  }

  // A fresh start in the mode with the mailbox open: "alice" with the
  // mode's extension, ".box" in UUCP mode (with "." the mailbox file would
  // take the name of its own folder directory).
  void start_with_mailbox(int mode, const std::string& content) {
    start(mode);
    settings.uucp_ext = ".box";
    apply_transport();
    open_mailbox(mail_ / ("alice" + settings.mailbox_ext), content);
  }

  // The environment variable holds value until the test ends.
  void set_env(const std::string& name, const std::string& value) {
    if (saved_env_.count(name) == 0) {
      const char* old = std::getenv(name.c_str());
      saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Programs are looked for in dir alone until the test ends.
  void search_only(const fs::path& dir) { set_env("PATH", dir.string()); }
  void set_home(const fs::path& dir) { set_env("HOME", dir.string()); }

  // The incoming mailbox's file in the current mode.
  fs::path incoming() const {
    return mail_ / (settings.transport == TRANSPORT_UUCP ? "alice" : "alice.txt");
  }

  // Writes the mailbox file (its line ends those of the mode) and reads it as the open mailbox (a
  // folder when folder is given).
  void open_mailbox(const fs::path& file, const std::string& content, const char* folder = "") {
    fs::create_directories(file.parent_path());
    put_file(file, on_disk(content));
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", file.c_str());
    bounded_copy(mailbox.notename, NOTENAME_SIZE, "notename", "alice");
    bounded_copy(mailbox.foldername, FOLDERNAME_SIZE, "foldername", folder);
    ASSERT_GE(read_mailbox(READ_FRESH | READ_SORT | READ_LOCK), 0);
    mailbox.cmsg = mailbox.head;
  }

  static MboxEntry* at(int position) {
    for (MboxEntry* e = mailbox.head; e; e = e->next) {
      if (e->position == position) return e;
    }
    return nullptr;
  }

  static void keys(const std::string& text) { headless_type(text); }
  static void key(RawKey k) { headless_push_key(k); }

  // The screen's rows without their trailing blanks.
  static std::vector<std::string> rows() {
    std::vector<std::string> text = headless_text_rows();
    for (std::string& row : text) row.erase(row.find_last_not_of(' ') + 1);
    return text;
  }
  static std::string row(int n) { return rows()[static_cast<std::size_t>(n - 1)]; }

  std::map<std::string, std::optional<std::string>> saved_env_;
  ScratchDir scratch_{"morva-ops"};
  fs::path dir_ = scratch_.path();
  fs::path mail_ = dir_ / "mail";
  fs::path queue_ = dir_ / "queue";
};
