// The host's clock, pauses, speaker, environment and process facts. Clock, pause
// and speaker go through replaceable hooks so that tests never really wait and
// can hear what would have been played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morva {

struct Tone {
  int hz;  // 0 = silence
  int ms;  // how long it sounded or the pause lasted
};

struct PlatformHooks {
  std::int64_t (*now_ms)();      // monotonic milliseconds
  std::int64_t (*wall_time)();   // seconds since 1970, UTC
  void (*pause)(int ms);         // a wait that does nothing else
  void (*tone)(int hz, int ms);  // a speaker tone (hz > 0) or silence
  void (*exit)(int code);        // the end of the program (std::exit)
};

// The hooks in force; tests replace members and restore them with
// `reset_platform_hooks`.
PlatformHooks& platform_hooks();
void reset_platform_hooks();

// The display that is on the terminal: shown before every pause, and the bell
// that stands for the speaker. Null members: nothing to show, bell on stderr.
struct WaitDisplay {
  void (*show)();
  void (*bell)();
};
void set_wait_display(WaitDisplay display);

// The one way the program ends: through platform_hooks().exit, which runs the
// exit clean-ups. Returns only when a test has put a recorder there; the
// caller then goes back to its work.
void end_program(int code);
// For callers that cannot go on (fatal start-up and mailbox errors): as
// end_program, and should the hook return, the process ends all the same.
[[noreturn]] void end_program_for_good(int code);
// A message on a line of its own on standard error: the form of every report
// while the terminal is not the screen (before it is opened, or after).
void report_early(const char* text);

std::int64_t clock_ms();
std::int64_t time_now();
void pause_ms(int ms);  // shows the display first
// A speaker tone of hz for ms milliseconds; speaker_off ends a tone sequence.
void speaker_tone(int hz, int ms);
void speaker_off();

// Fake time for tests: pauses advance the fake clock instead of sleeping, and
// tones are recorded in `recorded_tones`.
void use_fake_clock(std::int64_t start_ms, std::int64_t wall_seconds);
std::vector<Tone>& recorded_tones();

const char* env_get(const char* name);  // null when unset
long process_id();
bool stdin_is_terminal();
// The host's available memory in bytes.
std::uint64_t available_memory();

// The signals that end the program (SIGHUP, SIGTERM, SIGINT) are noted when
// they come and acted on at safe points: action runs (once) at the first
// honour_end_signal while no EndSignalHold is alive. Null: only noted.
void install_end_signals(void (*action)(int signal));
// The signal noted, or 0.
int end_signal_pending();
// A signal is noted and may be acted on now: long work stops at this.
bool end_signal_due();
void honour_end_signal();
void forget_end_signal();  // tests
// While one lives, the ending waits: work that must finish or be undone.
class EndSignalHold {
 public:
  EndSignalHold();
  ~EndSignalHold();
  EndSignalHold(const EndSignalHold&) = delete;
  EndSignalHold& operator=(const EndSignalHold&) = delete;
};

}  // namespace morva
