#!/usr/bin/env python3
"""Reliability run: a delivery agent appends every few milliseconds while the
reader, in a real terminal (tmux), opens the mailbox, deletes the three oldest
messages and quits, over and over. At the end every delivered message must be
in the mailbox once and whole, and every deleted one gone.

    bench/delivery_cycles.py MORVA_BINARY {procmail|python} [CYCLES]

Prints the cycles, the deliveries, the messages lost, broken (glued or cut)
or doubled, how often the busy question had to be answered, and the time.
"""
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The delivery agents the tests use too.
AGENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures",
                      "delivery")

CONFIG = """smtp mail
host example.org
uucphost example
user alice
fullname Alice Example
queuedir spool
sequence seqf
SOH-ham "From "
SOH-UUCP "From "
ham-ext .txt
uucp-ext .
uucpcall /bin/false
start uucp
betterread 0
"""


class Tmux:
    def __init__(self, socket):
        self.socket = socket

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True)

    def alive(self):
        return self.run("has-session").returncode == 0

    def screen(self):
        return self.run("capture-pane", "-p").stdout

    def keys(self, *keys):
        self.run("send-keys", *keys)


def subjects(path, first=None):
    box = mailbox.mbox(path, create=False)
    out = []
    for i, m in enumerate(box):
        if first is not None and i >= first:
            break
        body = (m.get_payload(decode=True) or b"").decode("latin-1").strip()
        out.append((m["subject"] or "", body == "body of " + (m["subject"] or "")))
    box.close()
    return out


def main():
    binary, kind = sys.argv[1], sys.argv[2]
    cycles = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    home = tempfile.mkdtemp(prefix="morva-cycles-")
    os.makedirs(os.path.join(home, "mail"))
    box = os.path.join(home, "mail", "alice")
    with open(os.path.join(home, "morva.rc"), "w") as f:
        f.write(CONFIG)
    # Enough old mail for every cycle's three deletions, so that no cycle
    # waits for the agent.
    seeds = 3 * cycles + 6
    with open(box, "w") as f:
        for i in range(1, seeds + 1):
            f.write("From seed@example.org Mon Jan  1 10:00:00 2024\nSubject: m%d\n\n"
                    "body of m%d\n\n" % (i, i))
    log, stop = os.path.join(home, "delivered.log"), os.path.join(home, "stop")
    if kind == "python":
        command = [sys.executable, os.path.join(AGENTS, "python_agent.py")]
    else:
        command = ["sh", os.path.join(AGENTS, "procmail_agent.sh")]
    agents = [subprocess.Popen(command + [box, log, stop, str(seeds + 1000)])]
    tmux = Tmux("morva-cycles-%d" % os.getpid())
    deleted, busy, started = set(), 0, time.time()
    try:
        for cycle in range(cycles):
            while len(subjects(box)) < 6:
                time.sleep(0.02)
            oldest = [s for s, _ in subjects(box, 3)]
            shell = "cd %s && MORVA=%s HOME=%s %s" % (home, home, home, binary)
            tmux.run("new-session", "-d", "-x", "80", "-y", "25", shell)
            state = "open"
            deadline = time.time() + 60
            while time.time() < deadline:
                if not tmux.alive():
                    break
                s = tmux.screen()
                if "busy (locked). (A)bort or (R)etry?" in s:
                    tmux.keys("r")
                    busy += 1
                elif state == "open" and "Command:" in s:
                    tmux.keys("d", "d", "d")
                    state = "marking"
                elif state == "marking":
                    rows = [r for r in s.splitlines() if r.startswith(" D ")]
                    if len(rows) == 3:
                        tmux.keys("Q")
                        state = "quitting"
                time.sleep(0.01)
            else:
                sys.exit("cycle %d did not end:\n%s" % (cycle, tmux.screen()))
            deleted.update(oldest)
    finally:
        open(stop, "w").close()
        for agent in agents:
            agent.wait()
        tmux.run("kill-server")
    elapsed = time.time() - started
    delivered = {"m%d" % i for i in range(1, seeds + 1)}
    with open(log) as f:
        delivered.update(line.strip() for line in f if line.strip())
    found = subjects(box)
    names = [s for s, _ in found]
    lost = sorted(delivered - deleted - set(names))
    doubled = len(names) - len(set(names))
    broken = [s for s, whole in found if not whole]
    back = sorted(deleted & set(names))
    print("agent %s: %d cycles, %d deliveries, %d deleted, %d lost, %d broken, %d doubled, "
          "%d deleted ones back, %d busy answers, %.0f s" %
          (kind, cycles, len(delivered) - seeds, len(deleted), len(lost), len(broken), doubled,
           len(back), busy, elapsed))
    if lost or broken or doubled or back:
        print("lost:", lost[:20], "broken:", broken[:20], "back:", back[:20])
        sys.exit(1)
    shutil.rmtree(home)


if __name__ == "__main__":
    main()
