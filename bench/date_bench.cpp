// Times parse_date over Date header values as mail programs write them and
// prints the cost of one call; the mailbox reader makes one per message.
//
//   date_bench [ROUNDS]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "dates/dates.h"

using namespace morva;

namespace {

// The forms are averaged together, and the last value is no date at all, so the cost of giving up
// counts too. Adding or dropping a value shifts the figure, which then no longer compares with
// earlier runs.
const std::string_view date_values[] = {
    "Mon, 25 Dec 2000 14:05:00 +0100",
    "Tue, 4 Jan 2000 9:30:00 -0800 (PST)",
    "Wed, 05 Jan 00 01:02:03 EST",
    "Fri Jan  7 10:11:12 2000",
    "Sat, 08 Jan 2000 10:11:12 MET DST",
    "Jan 10, 2000 3:04 PM EST",
    "Monday, January 10, 2000 3:04:05 PM",
    "01/10/2000 15:04:05 +0100",
    "25 Dec 00 14:05 Eastern Daylight Time",
    "Mon, 3 Jan 19100 10:00:00 GMT",
    "Thu, 21 Mar 2024 08:15:42 +0000 (UTC)",
    "Sun, 9 Jun 2019 23:59:60 -0330",
    "Mon, 10 Jan 2000 15:04:05 +0100 (Westeuropaeische Normalzeit)",
    "not a date at all",
};

// Divides the time of the whole double loop by rounds times the 14 values, so 200000 rounds
// average 2.8 million calls and the clock is read only twice. The caller must pass rounds above 0,
// or the division has no meaning.
double ns_per_call(long rounds, std::int64_t& sink) {
  auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < rounds; ++r) {
    for (std::string_view value : date_values) {
      int zone = 0;
      // Both results go into sink, which main prints, so the compiler cannot drop the calls as
      // unused.
      sink += parse_date(value, zone) + zone;
    }
  }
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / (static_cast<double>(rounds) * std::size(date_values));
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
  // atol gives 0 for text that is not a number, so that ends here too.
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: date_bench [ROUNDS]\n");
    return 2;
  }
  std::int64_t sink = 0;
  // The + 1 keeps at least one warming round when ROUNDS is below 10.
  ns_per_call(rounds / 10 + 1, sink);  // warm the caches first
  double best = ns_per_call(rounds, sink);
  for (int i = 0; i < 2; ++i) {
    double t = ns_per_call(rounds, sink);
    if (t < best) best = t;
  }
  std::printf("parse_date: %.1f ns per call (best of 3, %zu values x %ld rounds; check %lld)\n",
              best, std::size(date_values), rounds, static_cast<long long>(sink % 1000));
  return 0;
}
