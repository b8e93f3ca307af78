// A fresh directory to read mailboxes in, with the program-wide state reset,
// the headless console, the fake clock, and a record of every screen shown.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crlf.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void append_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every CR LF of text made a bare LF.
inline std::string with_lf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Keeps the text of every screen the console presents, so that a box that is
// gone again by the time the test looks can still be found.
class ScreenRecorder : public ConsoleDisplay {
 public:
  void present() override {
    std::string screen;
    for (int row = 1; row <= con_rows(); ++row) {
      for (int col = 1; col <= con_columns(); ++col) screen += cell_byte(con_cell(col, row));
      screen += '\n';
    }
    screens.push_back(screen);
  }
  void bell() override {}
  void suspend(bool) override {}
  void resume() override {}

  // On a screen that was presented, or on the screen as it stands.
  bool showed(const std::string& text) const {
    if (headless_join(headless_text_rows()).find(text) != std::string::npos) return true;
    for (const std::string& s : screens) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> screens;
};

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    old_dir_ = fs::current_path();
    char templ[] = "/tmp/morva-reader-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    fs::current_path(dir_);
    settings.SOH_ham = "From ";
    settings.SOH_UUCP = "From ";
    settings.locking = 0;
    set_mode(TRANSPORT_UUCP);
    headless_start(80, 25);
    con_attach(&screens_);
    use_fake_clock(0, 1'700'000'000);
    set_mailbox("inbox");
  }

  void TearDown() override {
    reset_program_state();
    con_attach(nullptr);
    headless_stop();
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  void set_mode(int transport) {
    settings.transport = transport;
    apply_transport();
  }

  void set_mailbox(const std::string& name) {
    mailbox_path_ = dir_ / name;
    bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", mailbox_path_.c_str());
  }

  // Working copies in the test's directory.
  int copies_in_dir() const {
    int n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      n += e.path().filename().string().rfind("MORVA", 0) == 0;
    return n;
  }

  std::string copy_bytes() const { return read_bytes(mailbox.copyname); }

  std::vector<MboxEntry*> entries() const {
    std::vector<MboxEntry*> list;
    for (MboxEntry* e = mailbox.head; e; e = e->next) list.push_back(e);
    return list;
  }

  // The working copy is the given text, and the entries tile it from the first
  // separator on, in file order.
  void expect_copy_is(const std::string& text) {
    std::fflush(nullptr);
    EXPECT_EQ(copy_bytes(), text);
    std::vector<MboxEntry*> list = entries();
    std::sort(list.begin(), list.end(),
              [](const MboxEntry* a, const MboxEntry* b) { return a->offset < b->offset; });
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      EXPECT_EQ(list[i]->offset + list[i]->size, list[i + 1]->offset) << "message " << i + 1;
    }
    if (!list.empty()) {
      EXPECT_EQ(list.back()->offset + list.back()->size, static_cast<FilePos>(text.size()));
    }
  }

  fs::path old_dir_;
  fs::path dir_;
  fs::path mailbox_path_;
  ScreenRecorder screens_;
};
