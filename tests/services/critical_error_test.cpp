// The question asked when the device under a file fails: its text, retrying
// or giving up, the memory of a declined failure, and file operations that
// meet such failures through the platform's streams.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/scratch_dir.h"
#include "console/console.h"
#include "console/console_fixture.h"
#include "core/core.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "services/services.h"

using namespace morva;

namespace {

class CriticalErrorTest : public ConsoleTest {
 protected:
  void TearDown() override {
    set_device_error_handler(nullptr);
    ConsoleTest::TearDown();
  }
  // Answers the next question with key; the bottom row as it was asked.
  int answer(int error, std::uint64_t device, char key) {
    headless_push_key(HEADLESS_PAUSE);
    headless_type(std::string(1, key));
    int result = critical_error(error, device);
    asked_ = "";
    if (!headless_presented().empty()) {
      std::string bottom = text_rows(headless_presented().back()).back();
      asked_ = bottom.erase(bottom.find_last_not_of(' ') + 1);
    }
    return result;
  }
  std::string asked_;
};

TEST_F(CriticalErrorTest, TheQuestionDescribesTheFailure) {
  const std::pair<int, const char*> cases[] = {
      {EROFS, "Write protect error on drive C: Retry?"},
      {EIO, "Input/output error on drive C: Retry?"},
      {ENOMEDIUM, "Drive not ready error on drive C: Retry?"},
      {0x0C, "Code 0c error on drive C: Retry?"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(answer(error, 1, 'y'), CRITICAL_RETRY);
    EXPECT_EQ(asked_, text);
  }
}

TEST_F(CriticalErrorTest, ADeclinedFailureIsNotAskedAboutAgain) {
  EXPECT_EQ(answer(EIO, 7, 'n'), CRITICAL_IGNORE);
  EXPECT_EQ(critical_error(EIO, 7), CRITICAL_IGNORE);  // no key was there to answer
  EXPECT_EQ(headless_keys_left(), 0);
  // Another error or another device is asked about.
  EXPECT_EQ(answer(EROFS, 7, 'N'), CRITICAL_IGNORE);
  EXPECT_EQ(answer(EIO, 8, 'Y'), CRITICAL_RETRY);
  // A retry (of anything) forgets the declined one.
  EXPECT_EQ(answer(EROFS, 7, 'n'), CRITICAL_IGNORE);
  forget_critical_error();
  EXPECT_EQ(answer(EROFS, 7, 'y'), CRITICAL_RETRY);
}

TEST_F(CriticalErrorTest, AWriteTheDeviceRefusedIsTriedAgainOrReportedAsFailed) {
  ScratchDir dir("morva-critical");
  install_critical_error_handler();
  for (char key : {'y', 'n'}) {
    SCOPED_TRACE(key);
    std::string path = (dir.path() / (std::string("out-") + key)).string();
    Stream* out = stream_open(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(stream_write(out, "every byte\n", 11), 0);
    file_faults().device_errors = 1;
    file_faults().device_error = EROFS;
    headless_push_key(HEADLESS_PAUSE);
    headless_type(std::string(1, key));
    int closed = stream_close(out);
    EXPECT_EQ(headless_keys_left(), 0);
    if (key == 'y') {
      EXPECT_EQ(closed, 0);
      EXPECT_EQ(slurp(path), "every byte\n");
    } else {
      EXPECT_EQ(closed, -1);  // never reported as written
      EXPECT_EQ(slurp(path), "");
    }
    forget_critical_error();
  }
}

}  // namespace
