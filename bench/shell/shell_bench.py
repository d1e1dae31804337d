#!/usr/bin/env python3
"""Figures of the real shell, printed, never asserted.

- start-up to the first finished page load, and resident memory then, against
  a bare WebKitGTK window loading the same page (alternating runs, medians);
- sign-out propagation: from `--tovak-signout` to each of three shells'
  navigation, over several rounds (median and maximum);
- the sign-out watcher's idle cost: CPU time of a shell doing nothing.

Runs inside with-platform, with-keyring and with-display, like the
end-to-end tests. Usage: shell_bench.py SHELL BARE_WINDOW
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2e  # noqa: E402

PAGE = "https://web.tovak.ir/app/bookmarks?standalone=1&sv=1.0.0.13"


def tree_rss_kib(pid):
    """Resident memory of a process and all of its descendants."""
    total = 0
    pending = [pid]
    while pending:
        p = pending.pop()
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                pending.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return total


def time_to_load(argv, env):
    e2e.control("/reset", {})
    began = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                            start_new_session=True)
    try:
        e2e.wait_for(lambda: e2e.reports("loaded"), 60, "the page load")
        elapsed = time.monotonic() - began
        time.sleep(0.3)
        rss = tree_rss_kib(proc.pid)
    finally:
        os.killpg(proc.pid, 15)
        proc.wait()
    return elapsed, rss


def startup(shell, bare, runs=9):
    env = dict(os.environ, TOVAK_SHARED_SIGNIN="0", WEBKIT_DISABLE_DMABUF_RENDERER="1",
               WEBKIT_DISABLE_COMPOSITING_MODE="1")
    e2e.script({})
    figures = {"shell": [], "bare": []}
    # One warm-up of each first: the first start of either pays for cold caches.
    time_to_load([shell], env)
    time_to_load([bare, PAGE], env)
    for i in range(runs):
        order = [("shell", [shell]), ("bare", [bare, PAGE])]
        if i % 2:
            order.reverse()
        for kind, argv in order:
            figures[kind].append(time_to_load(argv, env))
    med = {k: (statistics.median(t for t, _ in v), statistics.median(r for _, r in v))
           for k, v in figures.items()}
    print("startup: shell %.0f ms, bare window %.0f ms, ratio %.3f (goal <= 1.05)"
          % (med["shell"][0] * 1000, med["bare"][0] * 1000, med["shell"][0] / med["bare"][0]))
    print("memory at first load: shell %.1f MB, bare window %.1f MB, difference %+.1f MB (goal <= +10 MB)"
          % (med["shell"][1] / 1024, med["bare"][1] / 1024, (med["shell"][1] - med["bare"][1]) / 1024))


def propagation(shell, rounds=10):
    signin_dir = tempfile.mkdtemp(prefix="bench-signin-")
    env = dict(os.environ, TOVAK_SIGNIN_DIR=signin_dir)
    e2e.script({})
    shells = [subprocess.Popen([shell], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                               start_new_session=True) for _ in range(3)]
    delays = []
    try:
        e2e.wait_for(lambda: len(e2e.reports("loaded")) >= 3, 60, "three shells")
        for _ in range(rounds):
            time.sleep(0.5)
            e2e.control("/reset", {})
            began = time.monotonic()
            subprocess.run([shell, "--tovak-signout"], env=env, capture_output=True, check=True)
            # Each shell's navigation back to its start address is one page load.
            times = []
            while len(times) < 3 and time.monotonic() - began < 10:
                count = len(e2e.reports("loaded"))
                while len(times) < min(count, 3):
                    times.append(time.monotonic() - began)
                time.sleep(0.02)
            delays.extend(times)
        time.sleep(1)
        cpu_before = [cpu_seconds(p.pid) for p in shells]
        idle = 20.0
        time.sleep(idle)
        cpu_after = [cpu_seconds(p.pid) for p in shells]
    finally:
        for p in shells:
            os.killpg(p.pid, 15)
            p.wait()
    print("sign-out propagation over %d rounds x 3 shells: median %.0f ms, max %.0f ms (goal <= 1500 ms + one check)"
          % (rounds, statistics.median(delays) * 1000, max(delays) * 1000))
    per_minute = statistics.median((a - b) * 60 / idle for a, b in zip(cpu_after, cpu_before))
    print("idle shell: %.3f s CPU per minute = %.3f %% of one core (goal < 0.1 %%)"
          % (per_minute, per_minute / 60 * 100))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


if __name__ == "__main__":
    shell, bare = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    startup(shell, bare)
    propagation(shell)
