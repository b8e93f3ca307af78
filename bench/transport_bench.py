#!/usr/bin/python3
"""Hand-over to the transport, against a local SMTP server (python3-aiosmtpd)
and msmtp, in one run on the same data:

1. 1,000 queued jobs through `morva --send-queue` against a shell loop
   calling msmtp on the same 1,000 messages (target: at most 1.1 times);
2. a 20 MB attachment sent with `t` in a real terminal (tmux) until the
   server has it, against base64 of the file plus msmtp of the result
   (target: at most 2 times).

    bench/transport_bench.py MORVA_BINARY [JOBS [ROUNDS]]

Each measure runs in ROUNDS (default 3) interleaved rounds, the side that
goes first taking turns, so that a shared machine's changing load falls on
both sides alike; every round's ratio is printed, then their median.

Run with Debian's own python3, which has aiosmtpd.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# The test home's configuration (Internet mode), with the hand-over added.
HOME_RC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures",
                       "core_home", "morva.rc")
EXTRA = "enablemime 1\nsendmail msmtp -C {rc}\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, maildir):
        self.maildir = maildir
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", f"127.0.0.1:{self.port}", "-c",
             "aiosmtpd.handlers.Mailbox", maildir])
        for _ in range(600):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the SMTP server did not start")

    def count(self):
        new = os.path.join(self.maildir, "new")
        return len(os.listdir(new)) if os.path.isdir(new) else 0

    def clear(self):
        new = os.path.join(self.maildir, "new")
        for name in os.listdir(new):
            os.remove(os.path.join(new, name))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def message(n):
    return ("Date: Fri, 1 Dec 2000 10:00:00 +0000\r\nFrom: Alice Example <alice@example.org>\r\n"
            f"Message-Id: <{n}.bench@example.org>\r\nTo: bob@x.org\r\nSubject: job {n}\r\n\r\n"
            + f"Line {n} of a short message.\r\n" * 20)


def queue_jobs(spool, jobs):
    for n in range(1, jobs + 1):
        with open(os.path.join(spool, f"{n}.txt"), "w", newline="") as f:
            f.write(message(n))
        with open(os.path.join(spool, f"{n}.wrk"), "w", newline="") as f:
            f.write("x.org\r\nalice@example.org\r\nbob@x.org\r\n")


def wait_count(server, want, limit_s=600):
    end = time.monotonic() + limit_s
    while server.count() < want:
        if time.monotonic() > end:
            raise RuntimeError(f"only {server.count()} of {want} messages arrived")
        time.sleep(0.005)


def interleaved(rounds, ours, baseline):
    """The (ours, baseline) times of each round; odd rounds run the baseline
    first."""
    times = []
    for r in range(rounds):
        if r % 2:
            b = baseline()
            o = ours()
        else:
            o = ours()
            b = baseline()
        times.append((o, b))
    return times


def report(label, times, target):
    ratios = []
    for r, (o, b) in enumerate(times, 1):
        ratios.append(o / b)
        print(f"{label} round {r}: morva {o:.2f} s, baseline {b:.2f} s, ratio {o / b:.3f}",
              flush=True)
    print(f"{label}: median ratio {statistics.median(ratios):.3f} (target {target})", flush=True)


def bench_queue(morva, home, server, rc, jobs, rounds):
    spool = os.path.join(home, "spool")
    env = dict(os.environ, MORVA=home, HOME=home)
    lf = os.path.join(home, "lf")
    os.mkdir(lf)
    for n in range(1, jobs + 1):
        with open(os.path.join(lf, f"{n}.txt"), "w") as f:
            f.write(message(n).replace("\r\n", "\n"))

    def ours():
        queue_jobs(spool, jobs)
        start = time.monotonic()
        subprocess.run([morva, "--send-queue"], cwd=home, env=env, stdout=subprocess.DEVNULL,
                       check=True)
        seconds = time.monotonic() - start
        assert server.count() == jobs, server.count()
        server.clear()
        return seconds

    def shell():
        loop = (f"for n in $(seq 1 {jobs}); do msmtp -C {rc} -f alice@example.org -- bob@x.org "
                f"< {lf}/$n.txt || exit 1; done")
        start = time.monotonic()
        subprocess.run(["/bin/sh", "-c", loop], check=True)
        seconds = time.monotonic() - start
        assert server.count() == jobs, server.count()
        server.clear()
        return seconds

    return interleaved(rounds, ours, shell)


class Tmux:
    def __init__(self, command):
        self.socket = f"morva-bench-{os.getpid()}"
        self.run("new-session", "-d", "-x", "80", "-y", "25", command)

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                              text=True).stdout

    def keys(self, *names):
        self.run("send-keys", *names)

    def text(self, literal):
        self.run("send-keys", "-l", literal)

    def wait_for(self, text, limit_s=60):
        end = time.monotonic() + limit_s
        while text not in self.run("capture-pane", "-p"):
            if time.monotonic() > end:
                raise RuntimeError("waiting for " + text + "\n" + self.run("capture-pane", "-p"))
            time.sleep(0.02)

    def close(self):
        self.run("kill-server")


def attachment_ours(morva, home, server, path):
    with open(os.path.join(home, "mail", "alice.txt"), "w") as f:
        f.write("")
    tmux = Tmux(f"cd {home} && MORVA={home} HOME={home} {morva}")
    try:
        tmux.wait_for("Command:")
        tmux.keys("t")
        tmux.wait_for("Mail To:")
        tmux.text("bob@x.org")
        tmux.keys("Enter")
        tmux.wait_for("Cc:")
        tmux.keys("Enter")
        tmux.wait_for("Subject:")
        tmux.text("Big")
        tmux.keys("Enter")
        tmux.wait_for("Enter the filename")
        tmux.text(path)
        tmux.keys("Enter")
        tmux.wait_for("Use MIME base64 encoding")
        start = time.monotonic()
        tmux.keys("Enter")
        wait_count(server, 1)
        ours = time.monotonic() - start
    finally:
        tmux.close()
    server.clear()
    return ours


def attachment_baseline(home, server, rc, path):
    start = time.monotonic()
    encoded = os.path.join(home, "big.b64")
    subprocess.run(["/bin/sh", "-c", f"base64 {path} > {encoded}"], check=True)
    whole = os.path.join(home, "big.msg")
    with open(whole, "wb") as out:
        out.write(b"From: alice@example.org\nTo: bob@x.org\nSubject: Big\nMIME-Version: 1.0\n"
                  b"Content-Type: application/octet-stream; name=\"big.bin\"\n"
                  b"Content-Transfer-Encoding: base64\n\n")
        with open(encoded, "rb") as f:
            shutil.copyfileobj(f, out)
    subprocess.run(["/bin/sh", "-c", f"msmtp -C {rc} -f alice@example.org -- bob@x.org < {whole}"],
                   check=True)
    wait_count(server, 1)
    baseline = time.monotonic() - start
    server.clear()
    return baseline


def bench_attachment(morva, home, server, rc, size, rounds):
    path = os.path.join(home, "big.bin")
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    with open(os.path.join(home, "morva.rc"), "a") as f:
        f.write("sendnow 1\n")
    return interleaved(rounds, lambda: attachment_ours(morva, home, server, path),
                       lambda: attachment_baseline(home, server, rc, path))


def main():
    morva = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    top = tempfile.mkdtemp(prefix="transport-bench-")
    try:
        home = os.path.join(top, "home")
        for d in ("mail", "spool"):
            os.makedirs(os.path.join(home, d))
        server = Server(os.path.join(top, "received"))
        rc = os.path.join(home, "msmtprc")
        with open(rc, "w") as f:
            f.write(f"defaults\nauth off\ntls off\n\naccount default\nhost 127.0.0.1\n"
                    f"port {server.port}\nfrom alice@example.org\n")
        os.chmod(rc, 0o600)
        with open(HOME_RC) as f:
            config = f.read()
        with open(os.path.join(home, "morva.rc"), "w") as f:
            f.write(config + EXTRA.format(rc=rc))
        try:
            print(f"queue: {jobs} jobs through --send-queue against a shell loop of msmtp")
            report("queue",
                   bench_queue(morva, home, server, rc, jobs, rounds), 1.1)
            print("attachment: 20 MB sent with t until received against base64 + msmtp")
            report("attachment",
                   bench_attachment(morva, home, server, rc, 20 * 1000 * 1000, rounds), 2)
        finally:
            server.stop()
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
