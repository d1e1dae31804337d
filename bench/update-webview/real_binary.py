#!/usr/bin/env python3
"""Hand-over figures of the program users run, printed, never asserted.

First runs the in-process benchmark (update_webview_bench: the shell's
libraries and a bare handler in one process) and passes its figures on.
Then the same page, served by the fake platform at the panel's address, is
loaded by the real tovak-bookmarks (the shell's commands) and by a bare
WebKitGTK program (the bare handler), one process at a time, in pairs whose
order flips each time. Each process runs a warm-up round and a few measured
rounds of 64 chunks of 1 MiB and reports to the fake platform. Prints each
kind's time per chunk, the paired ratio of their speeds, the UI process's
minor page faults per chunk, and both ratios side by side.

Runs inside with-platform, with-keyring and with-display.
Usage: real_binary.py IN_PROCESS_BENCH SHELL BARE_TRANSFER
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2e  # noqa: E402

PAGE = "https://web.tovak.ir/app/bookmarks?standalone=1&sv=1.0.0.13"
CHUNK = 1 << 20
CHUNKS = 64
PAIRS = 7


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else [values[0]] * 3
    return statistics.median(values), q[0], q[2]


def print_spread(name, values, unit):
    med, q1, q3 = quartiles(values)
    print("  %-50s median %8.3f %s (IQR %.3f-%.3f, range %.3f-%.3f, n=%d)"
          % (name + ":", med, unit, q1, q3, min(values), max(values), len(values)))


def reports():
    out = []
    for r in e2e.requests("/bench/report"):
        try:
            out.append(json.loads(r["body"]))
        except ValueError:
            pass
    return out


def minor_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def web_process(pid):
    """The web process that the program at `pid` started, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)
            if fields[0].endswith("(WebKitWebProces") and int(fields[1].split()[1]) == pid:
                return int(entry)
        except (OSError, IndexError, ValueError):
            pass
    return None


def main_thread_ns(pid):
    """CPU time of a process's main thread, in nanoseconds."""
    if pid is None:
        return 0
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0])
    except OSError:
        return 0


def sample(pid):
    web = web_process(pid)
    return minor_faults(pid), main_thread_ns(pid), main_thread_ns(web)


def expected_installer():
    one = bytes((i * 131 + (i >> 9) * 7 + 13) & 255 for i in range(CHUNK))
    return one


def staged_file_ok(path, one):
    try:
        with open(path, "rb") as f:
            for _ in range(CHUNKS):
                if f.read(CHUNK) != one:
                    return False
            return f.read(1) == b""
    except OSError:
        return False


def run_one(argv, env):
    """Runs one program on the page until it reports its rounds: the
    milliseconds of each measured round, and per chunk from the warm-up round
    on the UI process's minor faults and the CPU milliseconds of its main
    thread and of the web process's."""
    e2e.control("/reset", {})
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + 150
        at_warmup = None
        while time.monotonic() < deadline:
            got = reports()
            if at_warmup is None and any(r.get("phase") == "warmup" for r in got):
                at_warmup = sample(proc.pid)
            done = [r for r in got if r.get("phase") in ("done", "error")]
            if done:
                at_done = sample(proc.pid)
                break
            if proc.poll() is not None:
                raise RuntimeError("%s ended with %s: %s" % (argv[0], proc.returncode,
                                                            proc.stderr.read().decode()[-2000:]))
            time.sleep(0.02)
        else:
            raise RuntimeError("%s sent no report in time" % argv[0])
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    report = done[0]
    if report["phase"] != "done":
        raise RuntimeError("the page failed: %s" % report.get("error"))
    kind, rounds = next(iter(report["ms"].items()))
    chunks = (len(rounds) + 1) * CHUNKS
    if at_warmup is None:
        return kind, rounds, (float("nan"),) * 3
    faults, ui_ns, web_ns = (b - a for a, b in zip(at_warmup, at_done))
    return kind, rounds, (faults / chunks, ui_ns / chunks / 1e6, web_ns / chunks / 1e6)


def in_process(bench):
    """Runs the in-process benchmark, prints its output, answers its ratio."""
    run = subprocess.run([bench], capture_output=True, text=True, timeout=280)
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        sys.stdout.write(run.stderr[-2000:])
        return None
    found = re.search(r"ratio shell / bare:\s+median ([0-9.]+)", run.stdout)
    return float(found.group(1)) if found else None


def main():
    bench, shell, bare = (os.path.abspath(p) for p in sys.argv[1:4])
    print("== in this benchmark's own process ==")
    sys.stdout.flush()
    in_process_ratio = in_process(bench)

    print("== the real tovak-bookmarks against a bare WebKitGTK program, one process each ==")
    e2e.script({"/bench/report": {"json": {}}})
    one = expected_installer()
    base_env = dict(os.environ, TOVAK_SHARED_SIGNIN="0")
    per_chunk = {"shell": [], "bare": []}
    costs = {"shell": [], "bare": []}
    staged_ok = True
    for pair in range(PAIRS + 1):
        order = ["shell", "bare"] if pair % 2 == 0 else ["bare", "shell"]
        for kind in order:
            tmp = tempfile.mkdtemp(prefix="update-bench-")
            try:
                env = dict(base_env, TMPDIR=tmp)
                argv = [shell] if kind == "shell" else [bare, PAGE]
                got, rounds, per_chunk_costs = run_one(argv, env)
                if got != kind:
                    raise RuntimeError("the page ran %s in the %s program" % (got, kind))
                if kind == "shell":
                    staged_ok = staged_ok and staged_file_ok(
                        os.path.join(tmp, "tovak-update", "bench.AppImage"), one)
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
            # The first pair warms the caches of both programs and is left out.
            if pair > 0:
                per_chunk[kind].append(statistics.median(rounds) / CHUNKS)
                costs[kind].append(per_chunk_costs)
    print("%d pairs of processes, each a warm-up and 3 rounds of %d chunks of 1 MiB (base64 %d characters);"
          " order flipping" % (PAIRS, CHUNKS, (CHUNK + 2) // 3 * 4))
    print_spread("bare WebKitGTK program, per chunk", per_chunk["bare"], "ms")
    print_spread("real tovak-bookmarks, per chunk", per_chunk["shell"], "ms")
    ratios = [b / s for s, b in zip(per_chunk["shell"], per_chunk["bare"])]
    print_spread("speed real binary / bare", ratios, "x")
    for i, (what, unit) in enumerate((("UI process minor faults per chunk", ""),
                                      ("UI main thread CPU per chunk", "ms"),
                                      ("web process main thread CPU per chunk", "ms"))):
        for kind in ("bare", "shell"):
            print_spread("%s, %s" % (what, kind), [c[i] for c in costs[kind]], unit)
    print("  staged file: %s" % ("ok, 67108864 bytes as sent, every time" if staged_ok else "WRONG"))
    print("== hand-over speed against the bare transfer ==")
    print("  in this benchmark's process: %s" % ("%.3f x" % in_process_ratio if in_process_ratio else "no figure"))
    print("  the real tovak-bookmarks:    %.3f x   (goal >= 0.85)" % statistics.median(ratios))
    return 0 if staged_ok and in_process_ratio else 1


if __name__ == "__main__":
    sys.exit(main())
