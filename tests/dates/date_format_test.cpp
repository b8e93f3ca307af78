/*
 * Checks the two date texts the program writes: the short one of the index, in the sender's zone,
 * and the long one for outgoing mail, in the user's zone. For the index, settings.yeardispage and
 * the fake clock feed set_yeardisp_cutoff(), which stores the instant before which index_date()
 * shows a year instead of a time. For outgoing mail, TZ is set and morva::tzset() called before
 * rfc822_date().
 */
#include <cstring>
#include <string>

#include "dates/zone_env.h"

using namespace morva;

namespace {

using DateFormatTest = ZoneEnvTest;

// t is an instant in UTC seconds and zone_seconds the sender's offset east of it, added before the
// text is made: 23:30 with 3600 reads 00:30 on the next day.
struct IndexCase {
  std::int64_t t;
  std::int64_t zone_seconds;
  const char* text;
};

void expect_index_dates(const IndexCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_STREQ(index_date(cases[i].t, cases[i].zone_seconds), cases[i].text);
  }
}

TEST_F(DateFormatTest, IndexShowsTheSendersLocalTimeWithoutACutOff) {
  // Offsets may carry the date over a year's end, and an instant before 1970 still needs a proper
  // date: -3 is 23:59:57 on 31 December.
  const IndexCase cases[] = {
      {utc(2000, 12, 25, 14, 5), 0, "25 Dec 14:05"},
      {utc(2000, 12, 25, 23, 30), 3600, "26 Dec 00:30"},
      {utc(2001, 1, 1, 2, 0), -5 * 3600, "31 Dec 21:00"},
      {utc(2000, 1, 5, 10, 0), 330 * 60, " 5 Jan 15:30"},
      {utc(1970, 1, 1), 0, " 1 Jan 00:00"},
      {utc(2038, 1, 19, 3, 14, 8), 0, "19 Jan 03:14"},
      {-3, 0, "31 Dec 23:59"},
  };
  expect_index_dates(cases, std::size(cases));
}

TEST_F(DateFormatTest, IndexShowsTheYearBeforeTheCutOff) {
  const std::int64_t now = utc(2001, 7, 15, 12);
  settings.yeardispage = 182;  // "6m"
  settings.yeardispsep = '-';
  use_fake_clock(0, now);
  set_yeardisp_cutoff();
  // 182 days before noon on 15 July 2001 is noon on 14 January. The comparison is strict: one
  // second earlier shows the year, the cut-off itself shows 12:00.
  const std::int64_t cutoff = now - 182 * 86400;
  EXPECT_EQ(date_state.yeardisp_cutoff, cutoff);

  const IndexCase cases[] = {
      {utc(2000, 12, 25, 14, 5), 0, "25 Dec -2000"},
      {cutoff - 1, 0, "14 Jan -2001"},
      {cutoff, 0, "14 Jan 12:00"},
      {utc(2001, 5, 31), 0, "31 May 00:00"},
      // The year is the sender's; the cut-off compares the true instant.
      {utc(2000, 12, 31, 23, 30), 3600, " 1 Jan -2001"},
  };
  expect_index_dates(cases, std::size(cases));
  settings.yeardispsep = ' ';
  EXPECT_STREQ(index_date(utc(2000, 12, 25, 14, 5), 0), "25 Dec  2000");
}

TEST_F(DateFormatTest, NoCutOffWithoutASettingOrBeyondTheStartOfTime) {
  struct CutOffCase {
    int yeardispage;
    std::int64_t now;
    std::int64_t cutoff;
  };
  // A cut-off of 0 means there is none. The last two rows sit on either side of the limit: an age
  // equal to the current time gives 0, and one second more gives 1.
  const CutOffCase cases[] = {
      {0, utc(2001, 6, 1), 0},
      {30, utc(2001, 6, 1), utc(2001, 5, 2)},
      {1000, 1000 * 86400, 0},  // that many seconds are not less than now
      {1000, 1000 * 86400 + 1, 1},
  };
  for (const CutOffCase& c : cases) {
    SCOPED_TRACE(c.yeardispage);
    settings.yeardispage = c.yeardispage;
    use_fake_clock(0, c.now);
    set_yeardisp_cutoff();
    EXPECT_EQ(date_state.yeardisp_cutoff, c.cutoff);
  }
}

TEST_F(DateFormatTest, IndexDateIsAlwaysTwelveCharacters) {
  // The cut-off falls on 1 January 2019, so the instants below take both forms, the year for 1970
  // and 1999 and the time for the others.
  settings.yeardispage = 365;
  use_fake_clock(0, utc(2020, 1, 1));
  set_yeardisp_cutoff();
  for (std::int64_t t : {utc(1970, 1, 1), utc(1999, 12, 31, 23, 59), utc(2019, 12, 31),
                         utc(2019, 1, 2), utc(2100, 7, 4, 9, 9)}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(std::strlen(index_date(t, 0)), 12u);
  }
}

TEST_F(DateFormatTest, OutgoingDateIsInTheUsersLocalTime) {
  struct Rfc822Case {
    const char* tz;  // null: neither GTZ nor TZ set
    std::int64_t t;
    const char* text;
  };
  // In a TZ value, hours count west of UTC, so EST5 becomes -0500. The BST rows stand one second
  // apart at each change: in October 01:59:59 +0100 is followed by 01:00:00 +0000. EST5EDT, which
  // names a summer time without its rules, comes out as GMT.
  const Rfc822Case cases[] = {
      {"EST5", utc(2000, 12, 25, 14, 5), "Mon, 25 Dec 2000 09:05:00 -0500 (EST)"},
      {"IST-5:30", utc(2000, 12, 25, 14, 5), "Mon, 25 Dec 2000 19:35:00 +0530 (IST)"},
      {"NST3:30NDT,M3.2.0,M11.1.0", utc(2000, 1, 4, 12), "Tue, 4 Jan 2000 08:30:00 -0330 (NST)"},
      {"NST3:30NDT,M3.2.0,M11.1.0", utc(2000, 7, 4, 12), "Tue, 4 Jul 2000 09:30:00 -0230 (NDT)"},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2000, 7, 4, 12), "Tue, 4 Jul 2000 13:00:00 +0100 (BST)"},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2000, 3, 26, 0, 59, 59),
       "Sun, 26 Mar 2000 00:59:59 +0000 (GMT)"},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2000, 3, 26, 1), "Sun, 26 Mar 2000 02:00:00 +0100 (BST)"},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2000, 10, 29, 0, 59, 59),
       "Sun, 29 Oct 2000 01:59:59 +0100 (BST)"},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2000, 10, 29, 1), "Sun, 29 Oct 2000 01:00:00 +0000 (GMT)"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2001, 1, 15), "Mon, 15 Jan 2001 11:00:00 +1100 (AEDT)"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2001, 7, 15), "Sun, 15 Jul 2001 10:00:00 +1000 (AEST)"},
      {"ABCDE5", utc(2000, 12, 25, 14, 5), "Mon, 25 Dec 2000 09:05:00 -0500 (ABCDE)"},
      {"EST5EDT", utc(2000, 12, 25, 14, 5), "Mon, 25 Dec 2000 14:05:00 +0000 (GMT)"},
      {nullptr, utc(2040, 2, 1), "Wed, 1 Feb 2040 00:00:00 +0000 (UTC)"},
  };
  for (const Rfc822Case& c : cases) {
    SCOPED_TRACE(c.text);
    c.tz ? setenv("TZ", c.tz, 1) : unsetenv("TZ");
    // Qualified because the C library has a tzset of its own; it has to follow the change of TZ.
    morva::tzset();
    EXPECT_STREQ(rfc822_date(c.t), c.text);
  }
}

}  // namespace
