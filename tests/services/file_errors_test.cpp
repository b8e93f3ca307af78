/*
 * Checks the four file error reports through the boxes they put up. The fixture resets the program
 * state and captures boxes around each test, so a report leaves its title and lines in
 * seen_boxes() for comparison. One test covers the wording of the forms, the other a description
 * too long for its line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/box_capture.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

using namespace morva;

namespace {

using Lines = std::vector<std::string>;

class FileErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    start_box_capture();
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
  }
};

TEST_F(FileErrorsTest, EachFormShowsItsLinesUnderFileError) {
  struct Case {
    int (*report)(const char*, const char*);
    const char* first;
    const char* second;
    Lines expected;
  } cases[] = {
      {report_cant_open, "/home/a/mbox", "save file", {"/home/a/mbox", "Can't open save file"}},
      {report_write_error,
       "/home/a/saved",
       "saving message",
       {"/home/a/saved", "Write error while saving message", "Out of disk space?"}},
      {report_cant_remove,
       "/var/mail/a.lck",
       "lock file",
       {"/var/mail/a.lck", "Can't remove lock file"}},
      {report_rename_error,
       "MORVAAA.AAA",
       "/var/mail/a",
       {"Error renaming", "MORVAAA.AAA", "to", "/var/mail/a"}},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that box 0 and the count of one belong to the report just made.
    seen_boxes().clear();
    EXPECT_EQ(c.report(c.first, c.second), 0);  // not interactive: no key
    ASSERT_EQ(seen_boxes().size(), 1u) << c.second;
    EXPECT_EQ(seen_boxes()[0].title, "File error");
    EXPECT_EQ(seen_boxes()[0].lines, c.expected);
  }
}

TEST_F(FileErrorsTest, OverlongDescriptionIsCutAndReportedAsAnOverrun) {
  // "Can't open " is 11 characters, so 100 more make 111, past the line's 80. The overrun box
  // comes first, then the report with 67 of the w's.
  std::string what(100, 'w');
  report_cant_open("/p", what.c_str());
  ASSERT_EQ(seen_boxes().size(), 2u);
  EXPECT_EQ(seen_boxes()[0].title, "*** BUFFER OVERRUN ***");
  EXPECT_EQ(seen_boxes()[1].title, "File error");
  // The box shows at most its inner width, 78 of the line's 80 characters.
  EXPECT_EQ(seen_boxes()[1].lines, (Lines{"/p", "Can't open " + std::string(78 - 11, 'w')}));
}

}  // namespace
