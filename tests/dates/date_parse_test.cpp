/*
 * Feeds Date values to parse_date() and checks both of its results, the UTC instant it returns and
 * the sender's zone it writes through its second argument. Tables of fixed text go through
 * expect_dates(); tests that build their text, or look at values next to the sentinel, call the
 * parser directly. Together the rows describe a lenient reader: a day name is not checked against
 * the date, and unknown words are passed over once a time has been read, but make the value
 * invalid if no time came.
 */
#include <string>
#include <string_view>

#include "dates/zone_env.h"

using namespace morva;

namespace {

using DateParseTest = ZoneEnvTest;

// The expected fields are already converted: for 14:05:00 +0100 a row holds 13:05:00 and zone 60.
// With year 0 the other fields are not looked at, since the result must then be DATE_INVALID with
// zone 0.
struct DateCase {
  const char* value;
  int year, month, day, hour, minute, second;  // UTC; year 0: not a valid date
  int zone;                                    // minutes east of UTC
};

void expect_dates(const DateCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const DateCase& c = cases[i];
    SCOPED_TRACE(std::string("Date: ") + c.value);
    // No real zone is this many minutes from UTC, so a parser that left the argument unwritten, on
    // success or on failure, would be noticed.
    int zone = 12345;
    std::int64_t t = parse_date(c.value, zone);
    if (c.year == 0) {
      EXPECT_EQ(t, DATE_INVALID);
      EXPECT_EQ(zone, 0);
      continue;
    }
    EXPECT_EQ(t, utc(c.year, c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(zone, c.zone);
  }
}

// The forms the parser's rules are written for, one behaviour per row.
const DateCase rule_cases[] = {
    {"Mon, 25 Dec 2000 14:05:00 +0100", 2000, 12, 25, 13, 5, 0, 60},
    {"Mon Dec 25 14:05:00 2000", 2000, 12, 25, 14, 5, 0, 0},
    {"25 Dec 00 14:05 EST", 2000, 12, 25, 19, 5, 0, -300},
    {"25 Dec 00 14:05 Eastern Daylight Time", 2000, 12, 25, 18, 5, 0, -240},
    {"25 Dec 00 14:05 Pacific Standard Time", 2000, 12, 25, 22, 5, 0, -480},
    {"Mon, 3 Jan 19100 10:00:00 GMT", 2000, 1, 3, 10, 0, 0, 0},
    {"3 Jan 19:0", 2000, 1, 3, 0, 0, 0, 0},
    {"3 Jan 19:7 10:00", 2007, 1, 3, 10, 0, 0, 0},
    {"12/25/2000 2:05 pm", 2000, 12, 25, 14, 5, 0, 0},
    {"12/25/2000 2:05 p.m.", 2000, 12, 25, 14, 5, 0, 0},
    {"12/25/2000 2:05 AM", 2000, 12, 25, 2, 5, 0, 0},
    {"12/25/2000 12:30 am", 2000, 12, 25, 0, 30, 0, 0},
    {"12/25/2000 12:30 pm", 2000, 12, 25, 12, 30, 0, 0},
    {"12/25/2000 14:30 pm", 2000, 12, 25, 14, 30, 0, 0},
    {"25/12/00", 2000, 12, 25, 0, 0, 0, 0},
    {"2000/12/25", 2000, 12, 25, 0, 0, 0, 0},
    {"1/2/3", 2003, 1, 2, 0, 0, 0, 0},
    {"12/25/70", 1970, 12, 25, 0, 0, 0, 0},
    {"12/25/1969", 0, 0, 0, 0, 0, 0, 0},
    {"1969/12/25", 0, 0, 0, 0, 0, 0, 0},
    {"13/25/2000", 0, 0, 0, 0, 0, 0, 0},
    {"12/25/2000x", 0, 0, 0, 0, 0, 0, 0},
    {"25 Dec 2000", 2000, 12, 25, 0, 0, 0, 0},
    {"25 Dec 2000 foo", 0, 0, 0, 0, 0, 0, 0},
    {"25 Dec 2000 10:00 foo", 2000, 12, 25, 10, 0, 0, 0},
    {"25 Dec 2000 10:00 EST foo", 2000, 12, 25, 15, 0, 0, -300},
    {"31 Dec 1998 23:59:60 GMT", 1999, 1, 1, 0, 0, 0, 0},
    {"31 Dec 1998 12:59:60", 0, 0, 0, 0, 0, 0, 0},
    {"1 Feb 2000 25:00:00 GMT", 0, 0, 0, 0, 0, 0, 0},
    {"1 Feb 2000 10:60 GMT", 0, 0, 0, 0, 0, 0, 0},
    {"1 Feb 2000 10:05:3x GMT", 0, 0, 0, 0, 0, 0, 0},
    {"1 Feb 2000 10.05.30 GMT", 2000, 2, 1, 10, 5, 30, 0},
    {"Mon, 25 Dec 2000 14:05:00 +0100 (CET)", 2000, 12, 25, 13, 5, 0, 60},
    {"Mon, 25 Dec 2000 14:05:00 +0100 (Central European Time)", 2000, 12, 25, 13, 5, 0, 60},
    {"Mon, 25 Dec 2000 (noon or so) 14:05:00 -0100", 2000, 12, 25, 15, 5, 0, -60},
    {"(Mon) 25 Dec 2000 14:05", 2000, 12, 25, 14, 5, 0, 0},
    {"25 Dec 2000 (an open comment 10:00", 2000, 12, 25, 0, 0, 0, 0},
    {"Mon, 25 Dec 2000 14:05:00 +2400", 2000, 12, 25, 14, 5, 0, 0},
    {"Mon, 25 Dec 2000 14:05:00 +0160", 2000, 12, 25, 14, 5, 0, 0},
    {"Mon, 25 Dec 2000 14:05:00 +01000", 2000, 12, 25, 14, 5, 0, 0},
    {"Mon, 25 Dec 2000 14:05:00 +01:00", 2000, 12, 25, 14, 5, 0, 0},
    {"Mon, 25 Dec 2000 14:05:00 +0100 +0500", 2000, 12, 25, 13, 5, 0, 60},
    {"Mon, 25 Dec 2000 14:05:00 gmt", 2000, 12, 25, 14, 5, 0, 0},
    {"Mon, 25 Dec 2000 14:05:00 ESTX", 2000, 12, 25, 14, 5, 0, 0},
    {"25 Dec 70", 1970, 12, 25, 0, 0, 0, 0},
    {"25 Dec 69", 2069, 12, 25, 0, 0, 0, 0},
    {"25 Dec 100", 2000, 12, 25, 0, 0, 0, 0},
    {"25 Dec 0099", 1999, 12, 25, 0, 0, 0, 0},
    {"25 Dec 1969", 0, 0, 0, 0, 0, 0, 0},
    {"25 Dec 19099 10:00", 0, 0, 0, 0, 0, 0, 0},
    {"Dec 25, 2000", 2000, 12, 25, 0, 0, 0, 0},
    {"25, Dec 2000", 0, 0, 0, 0, 0, 0, 0},
    {"Dec 25,x 2000", 2000, 12, 25, 0, 0, 0, 0},
    {"Dec 25,2000 10:00", 0, 0, 0, 0, 0, 0, 0},  // the year after the comma is not read
    {"Dec 32, 2000", 0, 0, 0, 0, 0, 0, 0},
    {"31 Feb 2000", 2000, 3, 2, 0, 0, 0, 0},
    {"0 Jan 2000", 1999, 12, 31, 0, 0, 0, 0},
    {"45 Dec 2000", 2001, 1, 14, 0, 0, 0, 0},
    {"December 25 2000 10:00", 2000, 12, 25, 10, 0, 0, 0},
    {"Mon,25 Dec 2000 10:00", 2000, 12, 25, 10, 0, 0, 0},
    {"Mon,\t25 Dec 2000\r\n 14:05:00 +0100\r\n", 2000, 12, 25, 13, 5, 0, 60},
    {"19 Jan 2038 03:14:08 +0000", 2038, 1, 19, 3, 14, 8, 0},
    {"1 Mar 2100 12:00 GMT", 2100, 3, 1, 12, 0, 0, 0},
    {"", 0, 0, 0, 0, 0, 0, 0},
    {"   ", 0, 0, 0, 0, 0, 0, 0},
    {"Mon,", 0, 0, 0, 0, 0, 0, 0},
    {"junk", 0, 0, 0, 0, 0, 0, 0},
    {"25 Dec", 0, 0, 0, 0, 0, 0, 0},
    {"Dec 2000 10:00", 0, 0, 0, 0, 0, 0, 0},
};

// Two-digit years from 70 to 99 belong to the 1900s and those from 00 to 69 to the 2000s. Years
// miscounted after 1999 are repaired: 100, 19100 and 19:0 all give 2000, and 19:7 gives 2007. With
// slashes the month comes first unless that number cannot be a month, so 1/2/3 is 2 January 2003
// and 25/12/00 is Christmas. A day past the month's end rolls over, as 31 Feb 2000 becomes 2
// March. A malformed zone such as +0160 is dropped and the time taken as UTC. Second 60 passes in
// 23:59:60 but not in 12:59:60.
TEST_F(DateParseTest, FollowsTheTokenRules) { expect_dates(rule_cases, std::size(rule_cases)); }

// Date values as real mail programs write them.
const DateCase mailer_cases[] = {
    {"Tue, 04 Jan 2000 09:30:00 -0800", 2000, 1, 4, 17, 30, 0, -480},
    {"Tue, 4 Jan 2000 9:30:00 -0800 (PST)", 2000, 1, 4, 17, 30, 0, -480},
    {"Wed, 5 Jan 2000 01:02:03 GMT", 2000, 1, 5, 1, 2, 3, 0},
    {"5 Jan 2000 01:02 +0000", 2000, 1, 5, 1, 2, 0, 0},
    {"Wed, 05 Jan 00 01:02:03 EST", 2000, 1, 5, 6, 2, 3, -300},
    {"Tue, 05 Jan 99 01:02:03 EDT", 1999, 1, 5, 5, 2, 3, -240},
    {"Thu, 06 Jan 2000 12:00:00 +0530", 2000, 1, 6, 6, 30, 0, 330},
    {"Thu, 6 Jan 2000 12:00:00 -0330", 2000, 1, 6, 15, 30, 0, -210},
    {"Fri Jan  7 10:11:12 2000", 2000, 1, 7, 10, 11, 12, 0},
    {"Fri Jan 7 10:11:12 PST 2000", 2000, 1, 7, 18, 11, 12, -480},
    {"Sat, 8 Jan 2000 10:11:12 +0100 (MET)", 2000, 1, 8, 9, 11, 12, 60},
    {"Sat, 08 Jan 2000 10:11:12 MET DST", 2000, 1, 8, 8, 11, 12, 120},
    {"Sun, 9 Jan 2000 10:11 CET", 2000, 1, 9, 9, 11, 0, 60},
    {"Mon, 10 Jan 2000 10:11:12 UT", 2000, 1, 10, 10, 11, 12, 0},
    {"Mon, 10 Jan 2000 10:11:12 Z", 2000, 1, 10, 10, 11, 12, 0},
    {"10 Jan 2000 10:11:12 -0000", 2000, 1, 10, 10, 11, 12, 0},
    {"Mon,10 Jan 2000 10:11:12 +0200", 2000, 1, 10, 8, 11, 12, 120},
    {"Jan 10, 2000 3:04 PM EST", 2000, 1, 10, 20, 4, 0, -300},
    {"Monday, January 10, 2000 3:04:05 PM", 2000, 1, 10, 15, 4, 5, 0},
    {"01/10/2000 15:04:05 +0100", 2000, 1, 10, 14, 4, 5, 60},
    {"10/01/00 9:15", 2000, 10, 1, 9, 15, 0, 0},
    {"2000/01/10 15:04", 2000, 1, 10, 15, 4, 0, 0},
    {"Mon, 10 Jan 2000 15:04:05 +0100 (Westeurop\xe4ische Normalzeit)", 2000, 1, 10, 14, 4, 5, 60},
    {"Mon, 10 Jan 2000 15.04.05 +0100", 2000, 1, 10, 14, 4, 5, 60},
    {"Mon, 10 Jan 100 15:04:05 GMT", 2000, 1, 10, 15, 4, 5, 0},
    {"Mon, 10 Jan 2000 15:04:05 CEST", 2000, 1, 10, 13, 4, 5, 120},
    {"Mon, 10 Jan 2000 15:04:05 Central", 2000, 1, 10, 21, 4, 5, -360},
    {"Mon, 10 Jan 2000 15:04:05 EEST", 2000, 1, 10, 12, 4, 5, 180},
    {"Mon, 10 Jan 2000 15:04:05 -0500 (EST) extra words", 2000, 1, 10, 20, 4, 5, -300},
    {"mon, 10 JAN 2000 15:04:05 +0000", 2000, 1, 10, 15, 4, 5, 0},
    // The Usenet form with dashes is not one of the forms read.
    {"Monday, 10-Jan-00 15:04:05 GMT", 0, 0, 0, 0, 0, 0, 0},
    {"Mon, 10 Jan 2000", 2000, 1, 10, 0, 0, 0, 0},
    {"Thu, 01 Jan 1970 00:00:01 +0000", 1970, 1, 1, 0, 0, 1, 0},
    {"Wed, 31 Dec 69 23:00:00 -0100", 2070, 1, 1, 0, 0, 0, -60},
    // Years before 1970 are not years.
    {"Wed, 31 Dec 1969 23:00:00 -0100", 0, 0, 0, 0, 0, 0, 0},
};

// A zone may be a number or a name, and may stand before the year, as in "10:11:12 PST 2000". "MET
// DST" counts as one zone of 120 minutes, where MET alone would be 60. Words after the zone change
// nothing. In the row with year 69, the year becomes 2069 and the hour added for -0100 carries the
// date into 2070.
TEST_F(DateParseTest, ReadsTheFormsOfRealMailPrograms) {
  expect_dates(mailer_cases, std::size(mailer_cases));
}

// Day and month names are known by their first three letters, in any case;
// nothing else that looks like them is.
TEST_F(DateParseTest, KnowsNamesByTheirFirstThreeLettersInAnyCase) {
  const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                          "jul", "aug", "sep", "oct", "nov", "dec"};
  const char* days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  for (int m = 0; m < 12; ++m) {
    std::string lower = months[m];
    std::string mixed = lower;
    mixed[0] = static_cast<char>(mixed[0] - 'a' + 'A');
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    // The last two forms, such as "Janember" and "JANX", show that letters after the third are
    // ignored.
    for (const std::string& name : {lower, mixed, upper, mixed + "ember", upper + "X"}) {
      // Twelve months taken modulo 7 use each day name at least once. The names mostly do not fit
      // the dates: January gets "sun", though 5 January 2001 was a Friday.
      std::string day = days[m % 7];
      std::string value = day + ", 5 " + name + " 2001 10:00";
      SCOPED_TRACE(value);
      int zone = 0;
      EXPECT_EQ(parse_date(value, zone), utc(2001, m + 1, 5, 10, 0));
    }
  }
  // Several rows hold bytes that careless case folding would take for letters: '@' stands just
  // before 'A', \xe1 is 'a' plus the top bit, and \x0e has the low five bits of 'n'. Zone names,
  // unlike months, must match in full, so "eastern" gives -300 while "Easter" and "ES" leave the
  // time in UTC.
  const DateCase cases[] = {
      {"SUNDAY, 5 JUNE 2001 10:00", 2001, 6, 5, 10, 0, 0, 0},
      {"Wedding, 5 Jun 2001 10:00", 2001, 6, 5, 10, 0, 0, 0},  // a day name, as far as it goes
      {"Monday,january 5 2001 10:00", 2001, 1, 5, 10, 0, 0, 0},
      {"Jan, 5 Jun 2001 10:00", 2001, 1, 5, 10, 0, 0, 0},  // a month, not a day; the first counts
      {"5 Ja 2001 10:00", 0, 0, 0, 0, 0, 0, 0},
      {"5 naJ 2001 10:00", 0, 0, 0, 0, 0, 0, 0},
      {"5 Jbn 2001 10:00", 0, 0, 0, 0, 0, 0, 0},
      {"5 Jn 2001 10:00", 0, 0, 0, 0, 0, 0, 0},
      {"5 J@N 2001 10:00", 0, 0, 0, 0, 0, 0, 0},
      {"5 j\xe1n 2001 10:00", 0, 0, 0, 0, 0, 0, 0},  // 'a' with the top bit set
      {"5 Ja\x0e 2001 10:00", 0, 0, 0, 0, 0, 0, 0},
      {"Mo, 5 Jan 2001 10:00", 2001, 1, 5, 10, 0, 0, 0},  // too short for a day: passed over
      {"Mo 5 Jan 2001", 0, 0, 0, 0, 0, 0, 0},             // and counted where no time came
      {"5 Jan 2001 10:00 eastern", 2001, 1, 5, 15, 0, 0, -300},
      {"5 Jan 2001 10:00 CeSt", 2001, 1, 5, 8, 0, 0, 120},
      {"5 Jan 2001 10:00 ES", 2001, 1, 5, 10, 0, 0, 0},
      {"5 Jan 2001 10:00 Easter", 2001, 1, 5, 10, 0, 0, 0},
  };
  expect_dates(cases, std::size(cases));
}

TEST_F(DateParseTest, ValidDatesNeverReadAsTheSentinels) {
  const char* values[] = {"1 Jan 1970 00:59:59 +0100", "1 Jan 1970 00:59:58 +0100"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    int zone = 0;
    // These two are the instants -1 and -2. Both are moved to DATE_INVALID - 1, so that a caller
    // comparing with DATE_INVALID does not take a valid date for a failure; the zone of 60 is
    // still reported. The neighbours -3 and 0, checked below, come back unchanged.
    EXPECT_EQ(parse_date(value, zone), DATE_INVALID - 1);
    EXPECT_EQ(zone, 60);
  }
  int zone = 0;
  EXPECT_EQ(parse_date("1 Jan 1970 00:59:57 +0100", zone), -3);
  EXPECT_EQ(parse_date("1 Jan 1970 01:00:00 +0100", zone), 0);
}

TEST_F(DateParseTest, LooksAtTheFirstEightyCharactersOnly) {
  // The padding is 63 spaces: with the 11 characters of the date and the 6 of " 10:30" the text is
  // exactly 80 long. Each further space pushes one character of the time past the limit.
  std::string pad(80 - std::string("25 Dec 2000").size() - 6, ' ');
  struct Cut {
    std::string value;
    std::int64_t expected;
  };
  const Cut cuts[] = {
      {"25 Dec 2000" + pad + " 10:30", utc(2000, 12, 25, 10, 30)},  // ends at character 80
      {"25 Dec 2000" + pad + "  10:30", utc(2000, 12, 25, 10, 3)},  // "10:3" is left
      {"25 Dec 2000" + pad + "   10:30", DATE_INVALID},             // "10:" is no time
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.value.size());
    int zone = 0;
    EXPECT_EQ(parse_date(c.value, zone), c.expected);
  }
  int zone = 0;
  // The year begins at character 87, so what remains is a day and a month, which is no date.
  std::string far_year = "25 Dec" + std::string(80, ' ') + "2000";
  EXPECT_EQ(parse_date(far_year, zone), DATE_INVALID);
}

TEST_F(DateParseTest, ReadsOnlyTheGivenBytes) {
  // The year is outside the view; bytes after it must not be read.
  std::string text = "25 Dec 2000 10:00";
  int zone = 0;
  // Seven bytes cover "25 Dec " only. The view points into the longer text, so a parser that ran
  // on to the terminating NUL would find the year and succeed.
  EXPECT_EQ(parse_date(std::string_view(text.data(), 7), zone), DATE_INVALID);
  // A NUL is data: it makes its token match nothing.
  std::string with_nul("25 Dec 2000 10:00 +0100\0x", 25);
  EXPECT_EQ(parse_date(with_nul, zone), utc(2000, 12, 25, 10, 0));
  EXPECT_EQ(zone, 0);
}

}  // namespace
