// Test fixture for the files handed to the transport: a scratch start-up
// directory with a queue directory in it, the settings a send reads, and the
// boxes shown captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/box_capture.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "platform/files.h"

namespace morva {

class SendFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    std::filesystem::create_directory(dir() / "queue");
    settings.start_dir = dir().string();
    settings.config_dir = dir().string();
    settings.mailtext_path = (dir() / "mailtext.txt").string();
    settings.uucpmail_path = (dir() / "uucpmail.txt").string();
    settings.queuedir = (dir() / "queue").string();
    settings.sequence_path = (dir() / "queue" / "seqf").string();
    settings.ham_ext = ".txt";
    settings.usraddr = "alice";
    settings.host = "home.example";
    settings.hostname = "home.example";
    settings.mailhost = "relay.example";
    console_state.interactive = false;
    scratch_.enter();
    start_box_capture();
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
  }

  const std::filesystem::path& dir() const { return scratch_.path(); }
  std::filesystem::path queue() const { return dir() / "queue"; }

  // Box titles and first lines, for failure messages.
  static std::string boxes_seen() {
    std::string all;
    for (const SeenBox& b : seen_boxes()) {
      all += "[" + b.title + "]";
      for (const std::string& l : b.lines) all += " " + l;
      all += "\n";
    }
    return all;
  }

  ScratchDir scratch_{"morva-send"};
  HomeAt home_{scratch_.path()};
};

}  // namespace morva
