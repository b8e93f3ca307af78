// The start of every console test: a fake clock, an 80x25 headless screen and
// the console state at its start values with the colour defaults.
#pragma once

#include <gtest/gtest.h>

#include "console/console.h"
#include "core/core.h"
#include "platform/headless.h"
#include "platform/system.h"

using namespace morva;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    use_fake_clock(0, 0);
    headless_start(80, 25);
    set_default_colours(1);
    screen_init();
  }
  void TearDown() override {
    headless_stop();
    reset_program_state();
  }
};
