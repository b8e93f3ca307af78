/*
 * Routes clocks, waits, tones and program exit through one table of function pointers, and asks
 * the system directly about the environment, the process and memory. Callers reach whatever the
 * table holds at that moment, so a replaced entry takes effect on the next call. Pauses and tones
 * first run the display's show function, if one is set. All this state is plain globals without
 * locks, so calls from several threads must not overlap.
 */
#include "platform/system.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace morva {

namespace {

std::int64_t real_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t real_wall_time() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void real_pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

WaitDisplay g_display = {nullptr, nullptr};

// A terminal has no speaker: one bell per tone sequence, the pauses kept.
bool g_bell_pending = true;

// Tones of 440 and 880 Hz for 100 ms each ring once and wait 200 ms in all; the next ring needs
// speaker_off first.
void real_tone(int hz, int ms) {
  if (hz > 0 && g_bell_pending) {
    if (g_display.bell) {
      g_display.bell();
    } else {
      std::fputc('\a', stderr);
      std::fflush(stderr);
    }
    g_bell_pending = false;
  }
  real_pause(ms);
}

PlatformHooks g_hooks = {real_now_ms, real_wall_time, real_pause, real_tone, std::exit};

std::int64_t g_fake_ms = 0;
std::int64_t g_fake_wall = 0;
std::vector<Tone> g_tones;

std::int64_t fake_now_ms() { return g_fake_ms; }
// The start time counts too: a start of 5000 ms with wall 100 reads 105 at once.
std::int64_t fake_wall_time() { return g_fake_wall + g_fake_ms / 1000; }
void fake_pause(int ms) {
  if (ms > 0) g_fake_ms += ms;
}
void fake_tone(int hz, int ms) {
  g_tones.push_back({hz, ms});
  fake_pause(ms);
}

}  // namespace

PlatformHooks& platform_hooks() { return g_hooks; }

void reset_platform_hooks() {
  // The display, the bell flag, the fake times and the recorded tones keep their values.
  g_hooks = {real_now_ms, real_wall_time, real_pause, real_tone, std::exit};
}

void end_program(int code) { g_hooks.exit(code); }

void end_program_for_good(int code) {
  g_hooks.exit(code);
  // Reached only when the hook returns; a noreturn function must not.
  std::exit(code);
}

void report_early(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

std::int64_t clock_ms() { return g_hooks.now_ms(); }
std::int64_t time_now() { return g_hooks.wall_time(); }
void set_wait_display(WaitDisplay display) { g_display = display; }

void pause_ms(int ms) {
  if (g_display.show) g_display.show();
  g_hooks.pause(ms);
}
void speaker_tone(int hz, int ms) {
  if (g_display.show) g_display.show();
  g_hooks.tone(hz, ms);
}

void speaker_off() {
  g_bell_pending = true;
  g_hooks.tone(0, 0);
}

void use_fake_clock(std::int64_t start_ms, std::int64_t wall_seconds) {
  g_fake_ms = start_ms;
  g_fake_wall = wall_seconds;
  g_tones.clear();
  g_hooks.now_ms = fake_now_ms;
  g_hooks.wall_time = fake_wall_time;
  g_hooks.pause = fake_pause;
  g_hooks.tone = fake_tone;
}

std::vector<Tone>& recorded_tones() { return g_tones; }

const char* env_get(const char* name) { return std::getenv(name); }

long process_id() { return static_cast<long>(::getpid()); }

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::uint64_t available_memory() {
  // MemAvailable is what the host could give without swapping.
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
    }
    std::fclose(f);
    // Zero means no figure was read, and sysinfo is asked instead; 2048 kB gives 2097152 bytes.
    if (kb) return kb * 1024ULL;
  }
  struct sysinfo si;
  // freeram counts units of mem_unit bytes, widened first so the product cannot wrap at 32 bits.
  if (::sysinfo(&si) == 0) return static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
  return 0;
}

}  // namespace morva
