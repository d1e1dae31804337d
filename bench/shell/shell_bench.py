#!/usr/bin/env python3
"""Figures of the real shell, printed, never asserted.

- start-up to the page's DOMContentLoaded (on the page's own clock) with the
  shared sign-in on and off, and memory (RSS and PSS) once loaded, against a
  bare WebKitGTK window loading the same page, in rotating order, with
  medians and interquartile ranges of each kind and of the paired ratios;
- sign-out propagation: from `--tovak-signout` to each of three shells'
  navigation, over several rounds (median and maximum);
- the sign-out watcher's idle cost: CPU time of a shell doing nothing.

Runs inside with-platform, with-keyring and with-display, like the
end-to-end tests. Usage: shell_bench.py SHELL BARE_WINDOW
"""
import atexit
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2e  # noqa: E402

PAGE = "https://web.tovak.ir/app/bookmarks?standalone=1&sv=1.0.0.13"


def temp_dir(prefix):
    """A fresh directory that is removed when the benchmark exits."""
    path = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, path, ignore_errors=True)
    return path


def process_tree(pid):
    """A process and all of its descendants (the web and network processes)."""
    found, pending = [], [pid]
    while pending:
        p = pending.pop()
        found.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                pending.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def tree_memory_kib(pid):
    """Summed RSS and PSS of a process tree, in KiB."""
    rss = pss = 0
    for p in process_tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def time_to_content_loaded(argv, env):
    """Seconds from just before the process starts to the page's DOMContentLoaded,
    on the page's own clock, and the tree's memory once the page has loaded."""
    e2e.control("/reset", {})
    began = time.time()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                            start_new_session=True)
    try:
        loaded = e2e.wait_for(lambda: e2e.reports("loaded"), 60, "the page load")
        elapsed = loaded[0]["data"]["content_loaded_at"] / 1000.0 - began
        time.sleep(0.3)
        memory = tree_memory_kib(proc.pid)
    finally:
        os.killpg(proc.pid, 15)
        proc.wait()
    return elapsed, memory


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return statistics.median(values), q[0], q[2]


def print_spread(name, values, scale, unit):
    med, q1, q3 = quartiles(values)
    print("  %-28s median %8.3f %s (IQR %.3f-%.3f, range %.3f-%.3f, n=%d)"
          % (name + ":", med * scale, unit, q1 * scale, q3 * scale, min(values) * scale,
             max(values) * scale, len(values)))


def startup(shell, bare, rounds=15):
    base_env = dict(os.environ, WEBKIT_DISABLE_DMABUF_RENDERER="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    e2e.keyring_clear()
    signin_dir = temp_dir("bench-signin-")
    kinds = [
        ("shell, sign-in on", [shell], dict(base_env, TOVAK_SIGNIN_DIR=signin_dir)),
        ("shell, sign-in off", [shell], dict(base_env, TOVAK_SHARED_SIGNIN="0")),
        ("bare window", [bare, PAGE], base_env),
    ]
    e2e.script({})
    # One warm-up of each first: the first start of either pays for cold caches.
    for _, argv, env in kinds:
        time_to_content_loaded(argv, env)
    times = {name: [] for name, _, _ in kinds}
    memory = {name: [] for name, _, _ in kinds}
    for round_ in range(rounds):
        # The order rotates by one kind each round.
        for i in range(len(kinds)):
            name, argv, env = kinds[(round_ + i) % len(kinds)]
            elapsed, mem = time_to_content_loaded(argv, env)
            times[name].append(elapsed)
            memory[name].append(mem)
    print("start-up to DOMContentLoaded on the page's clock, %d rounds, order rotating:" % rounds)
    for name, _, _ in kinds:
        print_spread(name, times[name], 1000, "ms")
    bare_times = times["bare window"]
    for name, goal in (("shell, sign-in on", 1.03), ("shell, sign-in off", 1.02)):
        print_spread("ratio " + name.split(", ")[1] + " / bare",
                     [a / b for a, b in zip(times[name], bare_times)], 1, "x")
        print("    goal <= %.2f" % goal)
    print("memory once the page has loaded (UI, web and network processes summed):")
    for name, _, _ in kinds:
        print_spread(name + " RSS", [m[0] for m in memory[name]], 1 / 1024, "MiB")
        print_spread(name + " PSS", [m[1] for m in memory[name]], 1 / 1024, "MiB")
    for name in ("shell, sign-in on", "shell, sign-in off"):
        print_spread("RSS over bare, " + name.split(", ")[1],
                     [(a[0] - b[0]) for a, b in zip(memory[name], memory["bare window"])], 1 / 1024, "MiB")
        print_spread("PSS over bare, " + name.split(", ")[1],
                     [(a[1] - b[1]) for a, b in zip(memory[name], memory["bare window"])], 1 / 1024, "MiB")
    print("    goal: RSS over bare <= +5 MiB with sign-in on")


def propagation(shell, rounds=10):
    signin_dir = temp_dir("bench-signin-")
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
