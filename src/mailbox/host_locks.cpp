// The locks held on the mailbox while it is read or written back, and on a
// file while messages are saved to it.
//
// The transport honours the ".lck" file beside the mailbox; the host's own
// mail programs (delivery agents, other mail readers) honour the dot-lock
// MAILBOX.lock and a kernel lock on the file instead. All three are held, so
// that no delivery is written while the mailbox is read or replaced, nor
// beside a save that appends to a file an agent delivers to. Where
// the mail directory takes no new files from this user (a spool writable by
// group mail only), the dot-lock is made by the set-group-id helper that the
// host provides for it, and the ".lck", which could not be made there either,
// is left out.
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"

namespace morva {

namespace {

constexpr int kLockWaitMs = 2000;
constexpr char kLockWhat[] = "Mail file";
constexpr int kStaleAgeS = 5 * 60;  // a dot-lock this old whose process is gone is broken
constexpr char kHelper[] = "dotlockfile";
constexpr int kHelperBusy = 4;  // its answer when the lock stayed taken
// Delivery agents hold their locks for moments and come back at once: the
// host locks are tried often, or a busy mailbox would never be had.
constexpr int kHostLockStepMs = 10;
constexpr int kKernelLockWaitMs = 250;
constexpr int kKernelLockStepMs = 2;

struct HeldLocks {
  std::string path;          // the locked file as it was named
  bool lck = false;          // the transport's ".lck"
  std::string dot_lock;      // the dot-lock's name; empty while none is held
  bool by_helper = false;    // the helper made the dot-lock, and removes it
  Stream* file = nullptr;    // the file, opened under the locks
  bool file_locked = false;  // the kernel lock on it is held
};

// Every lock the program holds on mail files, in one owner.
struct HostLocks {
  HeldLocks mailbox;      // the open mailbox's
  HeldLocks save;         // a file messages are saved to
  HeldFile replaced;      // the file a rename took out of the mailbox's place
  std::string busy_name;  // which lock was still taken when the waiting ended
};
HostLocks g_locks;

void lock_failure(const std::string& name, const char* why, const char* detail = nullptr) {
  error_box("Locking error", {name.c_str(), why, detail});
}

Attempt take_dot_lock_with_helper(HeldLocks& held, const std::string& name) {
  int rc = run_helper({kHelper, "-l", "-p", "-q", "-r", "0", name});
  if (rc == 0) {
    held.dot_lock = name;
    held.by_helper = true;
    return Attempt::held;
  }
  if (rc == kHelperBusy) return Attempt::busy;
  lock_failure(
      name, "Can't create lock file",
      rc < 0 ? "dotlockfile (liblockfile-bin) is not installed" : "dotlockfile could not make it");
  return Attempt::failed;
}

Attempt take_dot_lock(HeldLocks& held, const std::string& name, bool helper) {
  if (helper) return take_dot_lock_with_helper(held, name);
  int rc = dot_lock_create(name.c_str());
  if (rc == 1 && dot_lock_stale(name.c_str(), kStaleAgeS) && file_remove(name.c_str()) == 0)
    rc = dot_lock_create(name.c_str());
  if (rc == 0) {
    held.dot_lock = name;
    held.by_helper = false;
    return Attempt::held;
  }
  if (rc == 1) return Attempt::busy;
  lock_failure(name, "Can't create lock file", last_error_text().c_str());
  return Attempt::failed;
}

void release_dot_lock(HeldLocks& held) {
  if (held.dot_lock.empty()) return;
  if (held.by_helper)
    run_helper({kHelper, "-u", "-q", held.dot_lock});
  else
    file_remove(held.dot_lock.c_str());
  held.dot_lock.clear();
}

Attempt take_kernel_lock(HeldLocks& held) {
  if (!held.file) return Attempt::held;  // no file yet: nothing to lock
  int rc = stream_lock(held.file);
  if (rc == 0) {
    held.file_locked = true;
    return Attempt::held;
  }
  if (rc == 1) return Attempt::busy;
  lock_failure(held.path, "Can't lock the mail file", last_error_text().c_str());
  return Attempt::failed;
}

// Both host locks or neither. With the dot-lock held, the kernel lock is
// waited for a short while: an agent that holds it backs off when it finds
// the dot-lock taken, but only a wait that is bounded keeps one that does
// not from waiting on this program for ever.
Attempt take_host_locks(HeldLocks& held, const std::string& dot_name, bool helper, int& waited_ms) {
  Attempt dot = take_dot_lock(held, dot_name, helper);
  if (dot != Attempt::held) {
    g_locks.busy_name = dot_name;
    return dot;
  }
  Attempt kernel = take_kernel_lock(held);
  for (int waited = 0; kernel == Attempt::busy && waited < kKernelLockWaitMs;
       waited += kKernelLockStepMs) {
    pause_ms(kKernelLockStepMs);
    waited_ms += kKernelLockStepMs;
    kernel = take_kernel_lock(held);
  }
  if (kernel != Attempt::held) {
    release_dot_lock(held);
    g_locks.busy_name = held.path;
  }
  return kernel;
}

// The mailbox, opened once for the whole time the locks are held. A mailbox
// that does not exist yet is no failure (it may be created under the locks).
bool open_mailbox_file(HeldLocks& held) {
  bool not_regular = false;
  held.file = stream_open_mailbox(held.path.c_str(), not_regular);
  if (held.file || (!not_regular && !last_error_is_permission() && !file_exists(held.path.c_str())))
    return true;
  error_box("File error",
            {held.path.c_str(), not_regular ? "Not a regular file: can't be read as a mailbox"
                                            : "Can't open mailfile: permission denied"});
  return false;
}

// The file messages are saved to, opened for its kernel lock. One that does
// not exist yet, or cannot be opened, goes without: the save's own open
// tells what is wrong with it.
bool open_save_file(HeldLocks& held) {
  bool not_regular = false;
  held.file = stream_open_mailbox(held.path.c_str(), not_regular);
  return true;
}

void release_locks(HeldLocks& held) {
  if (held.file) {
    if (held.file_locked) stream_unlock(held.file);
    stream_close(held.file);
  }
  held.file = nullptr;
  held.file_locked = false;
  release_dot_lock(held);
  if (held.lck) lock_release(nullptr, held.path.c_str());
  held.lck = false;
}

// Takes the ".lck", the dot-lock PATH.lock and the kernel lock on the file
// at path into held, waiting a while, then asking whether to retry (what
// names the file in the question). open_file opens the file for the kernel
// lock, false when that failed (reported, nothing held).
bool take_locks(HeldLocks& held, const char* path, const char* what,
                bool (*open_file)(HeldLocks&)) {
  held.path = path;
  std::string name = host_path(path);
  // Without its directory the file has no lock to take and no mail to
  // guard: whoever goes on finds the directory missing.
  std::string dir = directory_of(name);
  if (!dir_exists(dir.c_str())) return true;
  bool helper = !dir_accepts_files(dir.c_str());
  // The ".lck" could not be made where the directory refuses new files.
  if (!helper) {
    if (lock_take(nullptr, path, kLockWaitMs, what) != 0) return false;
    held.lck = true;
  }
  if (!open_file(held)) {
    release_locks(held);
    return false;
  }
  // dotlockfile locks no file that is not there, and this program could not
  // make it there either: whoever goes on finds it missing and says so.
  if (helper && !held.file && !file_exists(path)) return true;
  std::string dot_name = name + ".lock";
  for (;;) {
    Attempt result = attempt_with_waits(
        kLockWaitMs,
        [&](bool, int& waited_ms) { return take_host_locks(held, dot_name, helper, waited_ms); },
        kHostLockStepMs, 1);
    if (result == Attempt::held) return true;
    if (result == Attempt::failed) break;
    if (!busy_retry(what)) {
      lock_failure(g_locks.busy_name, "Can't create lock file");
      break;
    }
  }
  release_locks(held);
  return false;
}

}  // namespace

bool mailbox_lock_take() {
  mailbox_lock_release();
  return take_locks(g_locks.mailbox, mailbox.notefile, kLockWhat, open_mailbox_file);
}

void mailbox_lock_release() { release_locks(g_locks.mailbox); }

void mailbox_lock_release_replaced() {
  held_file_release(g_locks.replaced);
  g_locks.replaced = stream_hold(g_locks.mailbox.file);
  g_locks.mailbox.file = nullptr;
  g_locks.mailbox.file_locked = false;
  mailbox_lock_release();
}

bool save_lock_take(const char* path, const char* what) {
  save_lock_release();
  return take_locks(g_locks.save, path, what, open_save_file);
}

void save_lock_release() { release_locks(g_locks.save); }

bool mailbox_locked() {
  const HeldLocks& held = g_locks.mailbox;
  return held.lck || !held.dot_lock.empty() || held.file_locked;
}

Stream* mailbox_lock_stream() { return g_locks.mailbox.file; }

void reset_host_locks() {
  mailbox_lock_release();
  save_lock_release();
  held_file_release(g_locks.replaced);
  g_locks = HostLocks{};
}

}  // namespace morva
