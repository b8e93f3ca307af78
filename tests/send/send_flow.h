// Test fixture for whole sends: a scratch home with a queue directory and a
// mail directory, the settings a send reads, the boxes captured, the body
// given on standard input.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/crlf.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "dates/dates.h"
#include "platform/files.h"
#include "platform/system.h"
#include "send/send.h"

namespace morva {

// A send without a terminal in a scratch home: the body comes from standard
// input, the queue and the mail directory lie in the scratch directory; the
// clock is the boxes' fake one.
class SendMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    start_box_capture();
    dir_.enter();
    std::filesystem::create_directory(dir_.path() / "spool");
    std::filesystem::create_directory(dir_.path() / "mail");
    Settings& s = settings;
    s.start_dir = s.config_dir = dir_.path().string();
    s.mailtext_path = path("mailtext.txt");
    s.uucpmail_path = path("uucpmail.txt");
    s.queuedir = path("spool");
    s.sequence_path = path("spool/seqf");
    s.smtp = path("mail");
    s.notename = "alice";
    s.user = s.usraddr = "alice";
    s.host = "here.example";
    s.uucphost = "here";
    s.fullname = s.quoted_fullname = "Alice Example";
    s.ham_ext = ".txt";
    s.uucp_ext = ".";
    s.SOH_ham = s.SOH_UUCP = "From ";
    s.locking = 0;
    s.quote = "> ";
    use_transport(TRANSPORT_INTERNET);
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
    apply_transport();
  }

  void use_transport(int mode) {
    settings.transport = mode;
    apply_transport();
  }

  // A shell script in the scratch directory, ready to run; its path.
  std::string script(const char* name, const std::string& text) const {
    put_file(path(name), "#!/bin/sh\n" + text);
    std::filesystem::permissions(path(name), std::filesystem::perms::owner_all);
    return path(name);
  }

  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  // A queue file, its Message-Ids as plain_ids gives them.
  std::string spool(const std::string& name) const {
    return plain_ids(slurp(dir_.path() / "spool" / name));
  }
  std::vector<std::string> spool_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "spool")) {
      std::string n = e.path().filename().string();
      if (n != "seqf") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // send_message with the body on standard input.
  int send(const std::string& body, const char* to, const char* subject, const char* cc = nullptr) {
    put_file(path("stdin"), body);
    int saved = ::dup(0);
    int fd = ::open(path("stdin").c_str(), O_RDONLY);
    ::dup2(fd, 0);
    ::close(fd);
    int rc = send_message(nullptr, to, subject, cc, {}, KIND_NEW);
    ::dup2(saved, 0);
    ::close(saved);
    return rc;
  }

  // The Date line of a message finished now (each send waits a little, so the
  // fake clock moves on).
  static std::string date_line() { return std::string("Date: ") + rfc822_date(time_now()) + "\n"; }

  ScratchDir dir_{"send-message"};
  HomeAt home_{dir_.path()};
};

}  // namespace morva
