// The signals that end the program: a hangup, a termination request and an
// interrupt. The handler only notes the signal; the program ends at its next
// safe point (a wait for a key, a block of a mailbox read), through the
// ending that start-up installed, so that locks are given back, the working
// copy goes and the terminal is restored, as when the user leaves. While a
// write-back is under way the ending waits for it.
#include <signal.h>

#include "platform/system.h"

namespace morva {

namespace {

volatile sig_atomic_t g_pending = 0;
int g_holds = 0;
void (*g_action)(int signal) = nullptr;

extern "C" void note_signal(int signal) { g_pending = signal; }

}  // namespace

void install_end_signals(void (*action)(int signal)) {
  g_action = action;
  struct sigaction sa = {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
}

int end_signal_pending() { return g_pending; }

bool end_signal_due() { return g_pending != 0 && g_holds == 0; }

void honour_end_signal() {
  if (!end_signal_due() || !g_action) return;
  void (*action)(int) = g_action;
  g_action = nullptr;  // the ending runs once, whatever it waits for
  action(g_pending);
}

void forget_end_signal() { g_pending = 0; }

EndSignalHold::EndSignalHold() { ++g_holds; }
EndSignalHold::~EndSignalHold() { --g_holds; }

}  // namespace morva
