// A fixture for the dates tests: the zone variables of the environment and the
// program-wide state are saved before a test and put back after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/core.h"
#include "dates/dates.h"
#include "platform/system.h"

using namespace morva;

// A UTC instant from calendar fields, by the C library (month 1-12).
inline std::int64_t utc(int year, int month, int day, int hour = 0, int minute = 0,
                        int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&tm));
}

class ZoneEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    saved_tz_ = read_env("TZ");
    saved_gtz_ = read_env("GTZ");
    unsetenv("TZ");
    unsetenv("GTZ");
  }

  void TearDown() override {
    restore_env("TZ", saved_tz_);
    restore_env("GTZ", saved_gtz_);
    ::tzset();
    reset_program_state();
  }

  // Sets the rules from TZ = value (GTZ unset).
  static void use_tz(const char* value) {
    setenv("TZ", value, 1);
    morva::tzset();
  }

 private:
  static std::optional<std::string> read_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_tz_;
  std::optional<std::string> saved_gtz_;
};
