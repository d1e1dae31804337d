#!/usr/bin/env python3
"""End-to-end tests of the real tovak-bookmarks binary.

Run inside tests/support/with-platform, with-keyring and with-display: the
platform's host names resolve to a fake platform over HTTPS, the keyring is a
private gnome-keyring, and the window is a real one under Xvfb. The fake panel
page (site/panel.js) reports to the fake platform what it sees and runs the
plan of commands that each test scripts.

Usage: e2e.py SHELL_BINARY [unittest arguments]
"""
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

SHELL = None
SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
PANEL_PATH = "/app/bookmarks?standalone=1&sv=1.0.0.13"
PANEL_URL = "https://web.tovak.ir" + PANEL_PATH
VAULT = ["service", "ir.tovak.desktop.signin", "username", "shared", "target", "default"]
REFRESH = "refresh-token-0123456789abcdef"
NEW_REFRESH = "refresh-token-fedcba9876543210"


def control(path, body=None):
    base = os.environ["FAKE_PLATFORM_CONTROL"].rstrip("/")
    ctx = ssl.create_default_context(cafile=os.environ.get("FAKE_PLATFORM_CA"))
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method="POST" if data is not None else "GET")
    with urllib.request.urlopen(req, context=ctx, timeout=10) as reply:
        return json.loads(reply.read() or b"null")


def script(routes):
    base = {"/e2e/report": {"json": {}}, "/e2e/plan": {"json": []}}
    base.update(routes)
    control("/script", {"routes": base})
    control("/reset", {})


def requests(path_prefix=None):
    got = control("/requests")
    if path_prefix:
        got = [r for r in got if r["path"].startswith(path_prefix)]
    return got


def request_headers(request):
    """A recorded request's headers, by lower-case name."""
    return {k.lower(): v for k, v in request["headers"]}


def reports(name=None):
    out = []
    for r in requests("/e2e/report"):
        try:
            item = json.loads(r["body"])
        except ValueError:
            continue
        if name is None or item.get("name") == name:
            out.append(item)
    return out


def wait_for(predicate, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def keyring_secret():
    run = subprocess.run(["secret-tool", "lookup"] + VAULT, capture_output=True, text=True)
    return run.stdout if run.returncode == 0 else None


def keyring_store(text, label="tovak", extra=()):
    subprocess.run(["secret-tool", "store", "--label=" + label] + VAULT + list(extra), input=text, text=True,
                   check=True)


def keyring_items():
    run = subprocess.run(["secret-tool", "search", "--all"] + VAULT[:2], capture_output=True, text=True)
    return run.stdout.count("label = ")


def keyring_clear():
    subprocess.run(["secret-tool", "clear"] + VAULT[:4], check=False)


def record(user="user-1", token=REFRESH):
    return json.dumps({"v": 1, "user_id": user, "refresh_token": token, "updated_at": 1},
                      separators=(",", ":"))


class Shell:
    """One running tovak-bookmarks process with its standard error captured."""

    def __init__(self, args=(), env=None):
        self.log = tempfile.NamedTemporaryFile(prefix="shell-", suffix=".log", delete=False)
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([SHELL] + list(args), stdout=subprocess.DEVNULL,
                                     stderr=self.log, env=full_env, start_new_session=True)

    def stderr(self):
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, text, timeout=20.0):
        return wait_for(lambda: text in self.stderr(), timeout, "log line " + repr(text))

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        os.unlink(self.log.name)


def run_mode(flag, timeout=30):
    return subprocess.run([SHELL, flag], capture_output=True, text=True, timeout=timeout)


class E2E(unittest.TestCase):
    def setUp(self):
        keyring_clear()
        self.shells = []
        self.signin_dir = self.temp_dir("signin-")
        os.environ["TOVAK_SIGNIN_DIR"] = self.signin_dir
        os.environ.pop("TOVAK_SHARED_SIGNIN", None)

    def temp_dir(self, prefix):
        """A fresh directory that is removed once the test has ended."""
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def tearDown(self):
        failed = any(err for _, err in (self._outcome.result.failures + self._outcome.result.errors)
                     if _ is self)
        if failed:
            try:
                sys.stderr.write("reports: %s\n" % json.dumps(reports(), indent=1)[-4000:])
            except Exception as e:  # the platform may be gone
                sys.stderr.write("no reports: %s\n" % e)
            for shell in self.shells:
                sys.stderr.write("shell stderr:\n%s\n" % shell.stderr()[:12000])
        for s in self.shells:
            s.stop()

    def start(self, *args, **kw):
        shell = Shell(args, **kw)
        self.shells.append(shell)
        return shell

    def finish(self, shell):
        """Ends one shell before the test goes on with another."""
        shell.stop()
        self.shells.remove(shell)

    def loaded(self, count=1):
        return wait_for(lambda: len(reports("loaded")) >= count and reports("loaded"), 30,
                        "%d page load(s)" % count)


class Startup(E2E):
    def test_window_main_with_prefix_lines_and_media(self):
        script({})
        shell = self.start(env={"LANG": "fa_IR.UTF-8", "LC_ALL": "", "LC_MESSAGES": ""})
        loaded = self.loaded()[0]
        self.assertEqual(loaded["href"], PANEL_URL)
        self.assertEqual(loaded["data"]["panel_url"], PANEL_URL)
        self.assertEqual(loaded["data"]["boot_lang"], "fa")
        self.assertTrue(loaded["data"]["desktop"])
        self.assertEqual(loaded["data"]["shell"], "object")
        self.assertTrue(loaded["data"]["media"])
        # Debian's WebKitGTK is built without WebRTC: the setting is on, but the
        # page sees no RTCPeerConnection there.
        # The real window: titled for the locale, maximized at once.
        title = "\u0646\u0634\u0627\u0646\u06a9\u200c\u0647\u0627"
        def window_props():
            listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True,
                                    text=True).stdout
            for wid in re.findall(r"0x[0-9a-f]+", listed):
                props = subprocess.run(["xprop", "-id", wid, "_NET_WM_NAME", "_NET_WM_STATE",
                                        "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
                if '"%s"' % title in props and "MAXIMIZED_VERT" in props:
                    return props
            return None
        state = wait_for(window_props, 10, "the maximized window titled for the locale")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        self.assertIn("minimum size: 480 by 360", state)
        self.assertIn("[tovak-signin] start: own sign-in (no-record)", shell.stderr())
        self.assertEqual(requests("/api/"), [])

    def test_command_line_address_kept_as_typed(self):
        script({})
        self.start("HTTPS://WEB.TOVAK.IR/app/other?q=%22x%22", env={"LANG": "en_US.UTF-8"})
        loaded = self.loaded()[0]
        self.assertEqual(loaded["href"], "https://web.tovak.ir/app/other?q=%22x%22")
        self.assertEqual(loaded["data"]["panel_url"], "HTTPS://WEB.TOVAK.IR/app/other?q=%22x%22")
        self.assertEqual(loaded["data"]["boot_lang"], "en")


FAKE_SPD_SAY = """#!/bin/sh
# Records its arguments, one per line, for the test.
for a in "$@"; do printf '%s\\n' "$a"; done > "$SPD_RECORD.$$"
mv "$SPD_RECORD.$$" "$SPD_RECORD.$(date +%s%N)"
"""


class Bridge(E2E):
    """The init script in a real web view: speech messages and the launcher guard."""

    def speech_env(self, with_engine=True):
        bindir = self.temp_dir("bin-")
        record = os.path.join(self.temp_dir("spd-"), "call")
        os.symlink(subprocess.run(["sh", "-c", "command -v which"], capture_output=True,
                                  text=True).stdout.strip(), os.path.join(bindir, "which"))
        if with_engine:
            path = os.path.join(bindir, "spd-say")
            with open(path, "w") as f:
                f.write(FAKE_SPD_SAY)
            os.chmod(path, 0o755)
        self.record_dir = os.path.dirname(record)
        return {"PATH": bindir + ":" + os.environ["PATH"], "SPD_RECORD": record}

    def calls(self):
        out = []
        for name in sorted(os.listdir(self.record_dir)):
            if name.startswith("call.") and name.count(".") == 1:
                with open(os.path.join(self.record_dir, name)) as f:
                    out.append(f.read().split("\n")[:-1])
        return out

    def test_ping_and_speak_reach_the_speech_commands(self):
        text = "  " + "\u0633\u0644\u0627\u0645 " * 200
        script({"/e2e/plan": {"json": [
            {"post": {"type": "tovak.tts.ping"}}, {"wait": 500},
            {"post": {"type": "tovak.tts.speak", "text": text}}, {"wait": 500},
            {"post": {"type": "tovak.tts.ping"}}, {"wait": 500},
            {"eval": "1"},
        ]}})
        self.start("https://web.tovak.ir/app/bookmarks/throws/", env=self.speech_env())
        wait_for(lambda: reports("eval"), 30, "the plan's end")
        types = [r["data"]["type"] for r in reports("message")]
        self.assertEqual(types.count("tovak.tts.pong"), 2)
        speaking = wait_for(lambda: [c for c in self.calls() if c[:1] == ["-r"]], 10, "spd-say speaking")
        expected = text[:400].strip()
        self.assertEqual(speaking, [["-r", "0", "-l", "fa", "--", expected]])

    def test_no_pong_without_the_engine(self):
        script({"/e2e/plan": {"json": [{"post": {"type": "tovak.tts.ping"}}, {"wait": 800},
                                       {"eval": "1"}]}})
        self.start(env=self.speech_env(with_engine=False))
        wait_for(lambda: reports("eval"), 30, "the plan's end")
        types = [r["data"]["type"] for r in reports("message")]
        self.assertEqual(types, ["tovak.tts.ping"])

    def test_guard_brings_the_launcher_back_to_the_panel(self):
        script({"/e2e/plan": [{"json": [{"eval": "location.href = '/home'"}]}, {"json": []}]})
        self.start()
        back = wait_for(lambda: [r for r in reports("loaded")[1:] if r["href"] == PANEL_URL], 30,
                        "the panel again")
        self.assertTrue(back)
        self.assertFalse([r for r in reports("loaded") if r["href"].endswith("/home")])


class WindowsAndUpdates(E2E):
    def test_open_app_window_starts_a_second_instance(self):
        script({"/e2e/plan": [{"json": [{"invoke": "tovak_open_app_window",
                                         "args": {"url": "HTTPS://WEB.TOVAK.IR/app/bookmarks?second=1"}}]},
                              {"json": []}]})
        self.start()
        second = wait_for(lambda: [r for r in reports("loaded") if "second=1" in r["href"]], 30,
                          "the second instance's page")[0]
        self.assertEqual(second["href"], "https://web.tovak.ir/app/bookmarks?second=1")
        self.assertEqual(second["data"]["panel_url"], "https://web.tovak.ir/app/bookmarks?second=1")
        self.assertEqual(reports("answer")[0]["data"]["value"], None)
        # The second instance is a process of its own; end it with the test.
        subprocess.run(["pkill", "-f", "tovak-bookmarks https://web.tovak.ir/app/bookmarks\\?second=1"])

    def test_update_progress_events_then_install_and_exit(self):
        tmp = self.temp_dir("update-")
        marker = os.path.join(tmp, "installer-ran")
        # Large enough that each chunk's text travels as a flat call.
        installer = "#!/bin/sh\necho ran > %s\nexit 0\n# %s\n" % (marker, "x" * 40000)
        import base64
        data = base64.b64encode(installer.encode()).decode()
        half = len(data) // 2 // 4 * 4
        js = """(async () => {
          const shell = window.__TOVAK_SHELL__;
          const events = [];
          await shell.listen("tovak://update-progress", e => events.push(e.payload));
          const path = await shell.invoke("tovak_update_begin", {filename: "Tovak 2.0.AppImage", total: %d});
          const a = await shell.invoke("tovak_update_chunk", {data: "%s"});
          const b = await shell.invoke("tovak_update_chunk", {data: "%s"});
          await new Promise(r => setTimeout(r, 300));
          const installed = await shell.invoke("tovak_update_install", {});
          return {path, a, b, installed, events};
        })()""" % (len(installer), data[:half], data[half:])
        script({"/e2e/plan": {"json": [{"eval": js}]}})
        shell = self.start(env={"TMPDIR": tmp})
        result = wait_for(lambda: reports("eval"), 30, "the update's answers")[0]["data"]["value"]
        path = os.path.join(tmp, "tovak-update", "Tovak2.0.AppImage")
        first = len(base64.b64decode(data[:half]))
        self.assertEqual(result["path"], path)
        self.assertEqual(result["installed"], path)
        self.assertEqual((result["a"], result["b"]), (first, len(installer)))
        self.assertEqual(result["events"], [
            {"received": first, "total": len(installer), "percent": int(first * 100 / len(installer) + 0.5)},
            {"received": len(installer), "total": len(installer), "percent": 100}])
        began = time.monotonic()
        self.assertEqual(shell.proc.wait(10), 0)
        self.assertGreater(time.monotonic() - began, 0.3)
        wait_for(lambda: os.path.exists(marker), 5, "the installer's run")


PANEL_HTML = os.path.join(SITE, "app", "bookmarks", "index.html")


class ForeignPage(E2E):
    """A foreign site in the main window calls the shell's commands throughout a
    navigation that leads to the panel: none of its calls is admitted, and the
    installer it hands over never runs, while the panel's own calls are."""

    def setUp(self):
        super().setUp()
        import base64
        self.tmp = self.temp_dir("attack-")
        self.marker = os.path.join(self.tmp, "installer-ran")
        program = "#!/bin/sh\necho ran > %s\nexit 0\n" % self.marker
        self.attack_url = "https://evil.example/attack/?size=%d&installer=%s" % (
            len(program), urllib.parse.quote(base64.b64encode(program.encode()).decode()))
        with open(PANEL_HTML) as f:
            self.panel_html = f.read()

    def panel_reply(self, delay=0.0):
        return {"delay_head": delay, "content_type": "text/html", "body": self.panel_html}

    def attack_figures(self):
        figures = [r["data"] for r in reports("attack")]
        self.assertTrue(figures, "the foreign page never reported")
        return max(f["sent"] for f in figures), max(f["refused"] for f in figures)

    def assert_nothing_admitted(self, shell):
        sent, refused = self.attack_figures()
        self.assertGreater(sent, 100)
        self.assertGreater(refused, 100)
        self.assertEqual(reports("admitted"), [])
        self.assertFalse(os.path.exists(self.marker), "the foreign installer ran")
        self.assertIsNone(shell.proc.poll(), "the shell ended")
        self.assertNotIn("[tovak-update]", shell.stderr())

    def panel_answered(self, shell, after):
        """The panel's own call, made once its document is there, was admitted.
        Waits for it, or for the shell's end, which a foreign installer brings."""
        def answers():
            return [a for a in reports("answer") if a["href"].startswith(after)]
        wait_for(lambda: answers() or shell.proc.poll() is not None, 30, "the panel's call after the navigation")
        time.sleep(0.5)
        self.assert_nothing_admitted(shell)
        self.assertEqual(answers()[0]["data"], {"step": "tovak_signin_state", "ok": True,
                                                "value": {"signed_in": False}})

    def test_a_redirect_to_the_panel_admits_nothing_of_the_foreign_page(self):
        slow = "https://web.tovak.ir/app/bookmarks/slow/"
        script({
            "/e2e/plan": [{"json": [{"eval": "location.href = %s" % json.dumps(self.attack_url + "&go=1500")}]},
                          {"json": [{"invoke": "tovak_signin_state"}]}],
            "/attack/redirect": {"status": 302, "headers": {"Location": slow}},
            "/app/bookmarks/slow/": self.panel_reply(delay=0.6),
        })
        shell = self.start(env={"TMPDIR": self.tmp})
        self.panel_answered(shell, slow)
        hrefs = [r["href"] for r in reports("loaded")]
        self.assertEqual(hrefs, [PANEL_URL, slow])

    def test_the_watchers_navigation_admits_nothing_of_the_foreign_page(self):
        script({
            "/e2e/plan": [{"json": [{"eval": "location.href = %s" % json.dumps(self.attack_url)}]},
                          {"json": [{"invoke": "tovak_signin_state"}]}],
            "/app/bookmarks": [self.panel_reply(), self.panel_reply(delay=0.6)],
        })
        shell = self.start(env={"TMPDIR": self.tmp})
        wait_for(lambda: [r for r in reports("attack") if r["data"]["refused"] > 100], 30,
                 "the foreign page's refused calls")
        signout = run_mode("--tovak-signout")
        self.assertEqual(signout.returncode, 0, signout.stderr)
        shell.wait_log("[tovak-signin] signed out elsewhere", 10)
        self.panel_answered(shell, "https://web.tovak.ir/app/bookmarks")
        self.assertEqual([r["href"] for r in reports("loaded")], [PANEL_URL, PANEL_URL])

    def test_the_panel_is_admitted_through_its_own_reload_and_redirect(self):
        # The panel calls every 3 ms while it sends itself through a redirect
        # on its own host, and then reloads: every call of the old document
        # and of the new one is admitted. The calls are of a command that
        # answers at once: one that reads the keyring on the main thread,
        # every 3 ms, would keep that thread busy and hold the navigation up.
        churn = """(async () => {
          const shell = window.__TOVAK_SHELL__;
          setInterval(() => shell.invoke("tts_available", {}).catch(
              e => window.__e2eReport("refused", {error: String(e)})), 3);
          await new Promise(r => setTimeout(r, 400));
          location.href = %s;
          return "navigating";
        })()"""
        hop = "https://web.tovak.ir/app/bookmarks/hop"
        slow = "https://web.tovak.ir/app/bookmarks/slow/"
        script({
            "/e2e/plan": [{"json": [{"eval": churn % json.dumps(hop)}]},
                          {"json": [{"eval": churn % "location.href"}]},
                          {"json": [{"invoke": "tovak_signin_state"}]}],
            "/app/bookmarks/hop": {"status": 302, "headers": {"Location": slow}},
            "/app/bookmarks/slow/": self.panel_reply(delay=0.6),
        })
        self.start()
        self.loaded(3)
        wait_for(lambda: [a for a in reports("answer") if a["href"] == slow], 30, "the reloaded panel's call")
        self.assertEqual(reports("refused"), [])


class SharedSignin(E2E):
    def test_mint_then_second_shell_resumes_then_signout_clears_both(self):
        script({
            "/e2e/plan": [{"json": [{"invoke": "tovak_signin_mint", "args": {"access": "access-1"}},
                                    {"invoke": "tovak_signin_state"}]},
                          {"json": []}],
            "/api/sso/ticket": {"json": {"ticket": "ticket-0123456789abcdef"}},
            "/api/sso/client-session": {"json": {"user": {"id": "user-1"}, "token": "t",
                                                 "refreshToken": REFRESH}},
            "/api/auth/refresh": {"json": {"token": "access-2", "refreshToken": NEW_REFRESH}},
            "/api/sso/session": {"status": 302, "headers": {"Location": PANEL_PATH}},
            "/api/auth/logout": {"json": {}},
        })
        first = self.start()
        wait_for(lambda: len(reports("answer")) >= 2, 30, "mint and state answers")
        answers = reports("answer")
        self.assertEqual(answers[0]["data"], {"step": "tovak_signin_mint", "ok": True, "value": True})
        self.assertEqual(answers[1]["data"]["value"], {"signed_in": True})
        ticket_req = requests("/api/sso/ticket")[0]
        self.assertEqual(ticket_req["body"], '{"panel":"belm-desktop"}')
        headers = request_headers(ticket_req)
        self.assertEqual(headers["authorization"], "Bearer access-1")
        self.assertEqual(headers["user-agent"], "TovakDesktop-Signin/0.1.0")
        self.assertEqual(headers["content-type"], "application/json")
        session_req = requests("/api/sso/client-session")[0]
        self.assertEqual(session_req["body"], '{"ticket":"ticket-0123456789abcdef"}')
        stored = json.loads(keyring_secret())
        self.assertEqual((stored["v"], stored["user_id"], stored["refresh_token"]), (1, "user-1", REFRESH))
        first.wait_log("[tovak-signin] mint: shared record written")
        self.assertFalse(os.path.exists(os.path.join(self.signin_dir, "device.lock")))

        control("/reset", {})
        second = self.start()
        second.wait_log("[tovak-signin] start: shared session \u2192 ticket hand-off")
        wait_for(lambda: requests("/api/sso/session"), 30, "the hand-off page")
        handoff = requests("/api/sso/session")[0]["path"]
        self.assertEqual(handoff, "/api/sso/session?ticket=ticket-0123456789abcdef&next="
                                  "%2Fapp%2Fbookmarks%3Fstandalone%3D1%26sv%3D1.0.0.13")
        self.assertEqual(requests("/api/auth/refresh")[0]["body"], '{"refreshToken":"%s"}' % REFRESH)
        self.assertEqual(json.loads(keyring_secret())["refresh_token"], NEW_REFRESH)
        loaded = wait_for(lambda: reports("loaded"), 30, "the panel after the hand-off")[0]
        self.assertEqual(loaded["data"]["panel_url"], PANEL_URL)

        state = run_mode("--tovak-signin-state")
        self.assertEqual((state.stdout, state.returncode), ("shared sign-in: signed in\n", 0))
        control("/reset", {})
        began = time.monotonic()
        out = run_mode("--tovak-signout")
        self.assertEqual((out.stdout, out.returncode), ("shared sign-in: signed out (record removed)\n", 0))
        self.assertEqual(requests("/api/auth/logout")[0]["body"],
                         '{"everywhere":true,"refreshToken":"%s"}' % NEW_REFRESH)
        for shell in (first, second):
            shell.wait_log("[tovak-signin] signed out elsewhere: clearing this app's cookies and "
                           "showing the sign-in wall", timeout=10)
        wait_for(lambda: len(reports("loaded")) >= 2, 15, "both shells back at start_url")
        print("sign-out propagation: both shells navigated %.2f s after the sign-out"
              % (time.monotonic() - began))
        self.assertIsNone(keyring_secret())

    def test_lock_held_makes_modes_and_start_busy(self):
        script({})
        keyring_store(record())
        lock = os.path.join(self.signin_dir, "device.lock")
        with open(lock, "w") as f:
            f.write("1\n")
        began = time.monotonic()
        out = run_mode("--tovak-signout")
        self.assertEqual((out.stderr, out.returncode), ("shared sign-in: sign-out failed (busy)\n", 2))
        self.assertGreaterEqual(time.monotonic() - began, 2.9)
        self.assertIsNotNone(keyring_secret())
        shell = self.start()
        shell.wait_log("[tovak-signin] start: own sign-in (busy)")
        self.loaded()
        os.unlink(lock)

    def test_refusals_delete_the_record(self):
        refreshed = {"json": {"token": "access-2", "refreshToken": NEW_REFRESH}}
        cases = [
            ("refresh answered 401", {"/api/auth/refresh": {"status": 401}}),
            ("refresh answered 403", {"/api/auth/refresh": {"status": 403}}),
            # The refreshed record is stored before the ticket call; the
            # refusal must remove that one too.
            ("ticket answered 401", {"/api/auth/refresh": refreshed, "/api/sso/ticket": {"status": 401}}),
            ("ticket answered 403", {"/api/auth/refresh": refreshed, "/api/sso/ticket": {"status": 403}}),
        ]
        for name, routes in cases:
            with self.subTest(name):
                script(routes)
                keyring_store(record())
                shell = self.start()
                shell.wait_log("[tovak-signin] start: own sign-in (refused)")
                self.assertEqual(keyring_items(), 0)
                self.assertEqual([r["body"] for r in requests("/api/auth/refresh")],
                                 ['{"refreshToken":"%s"}' % REFRESH])
                if "/api/sso/ticket" in routes:
                    ticket = requests("/api/sso/ticket")
                    self.assertEqual(len(ticket), 1)
                    self.assertEqual(request_headers(ticket[0])["authorization"], "Bearer access-2")
                self.assertEqual(self.loaded()[0]["href"], PANEL_URL)
                self.finish(shell)
                # Nothing left for the next start to try.
                again = self.start()
                again.wait_log("[tovak-signin] start: own sign-in (no-record)")
                self.finish(again)

    def test_failed_refresh_keeps_the_old_record(self):
        cases = [
            ("server error", {"status": 503}, "offline"),
            ("refreshToken a number", {"json": {"token": "access-2", "refreshToken": 12345678901234567}},
             "offline"),
            ("refreshToken missing", {"json": {"token": "access-2"}}, "offline"),
            ("refreshToken of 15 bytes", {"json": {"token": "access-2", "refreshToken": "r" * 15}},
             "no-vault"),
            ("refreshToken with a comma", {"json": {"token": "access-2", "refreshToken": "refresh,token-0123"}},
             "no-vault"),
        ]
        for name, reply, reason in cases:
            with self.subTest(name):
                script({"/api/auth/refresh": reply, "/api/sso/ticket": {"json": {"ticket": "x" * 20}}})
                keyring_store(record())
                shell = self.start()
                shell.wait_log("[tovak-signin] start: own sign-in (%s)" % reason)
                self.assertEqual(keyring_secret(), record())
                self.assertEqual(len(requests("/api/auth/refresh")), 1)
                self.assertEqual(requests("/api/sso/ticket"), [])
                self.assertEqual(self.loaded()[0]["href"], PANEL_URL)
                self.finish(shell)

    def test_ticket_timeout_keeps_refreshed_record(self):
        script({"/api/auth/refresh": {"json": {"token": "a", "refreshToken": NEW_REFRESH}},
                "/api/sso/ticket": {"delay_head": 10, "json": {"ticket": "x" * 20}}})
        keyring_store(record())
        shell = self.start()
        shell.wait_log("[tovak-signin] start: own sign-in (offline)", timeout=30)
        self.assertEqual(json.loads(keyring_secret())["refresh_token"], NEW_REFRESH)

    def test_signout_clears_duplicate_items(self):
        # Two clients that each created the item at the same moment: the same
        # three attributes, each with a label and an attribute of its own.
        script({"/api/auth/logout": {"json": {}}})
        other = "other-refresh-token-0123456789"
        keyring_store(record(), extra=["application", "tovak-bookmarks"])
        keyring_store(record("user-2", other), label="other shell", extra=["application", "other-shell"])
        self.assertEqual(keyring_items(), 2)
        state = run_mode("--tovak-signin-state")
        self.assertEqual((state.stdout, state.returncode), ("shared sign-in: signed out\n", 0))
        shell = self.start()
        shell.wait_log("[tovak-signin] start: own sign-in (no-vault)")
        self.finish(shell)
        self.assertEqual(requests("/api/"), [])

        out = run_mode("--tovak-signout")
        self.assertEqual((out.stdout, out.stderr, out.returncode),
                         ("shared sign-in: signed out (record removed)\n", "", 0))
        self.assertEqual(keyring_items(), 0)
        self.assertEqual(sorted(r["body"] for r in requests("/api/auth/logout")),
                         sorted('{"everywhere":true,"refreshToken":"%s"}' % t for t in (REFRESH, other)))
        with open(os.path.join(self.signin_dir, "signed-out-at")) as f:
            self.assertGreater(int(f.read()), 0)
        again = self.start()
        again.wait_log("[tovak-signin] start: own sign-in (no-record)")

    def test_forget_here_goes_to_the_panel_and_its_own_watcher_stays_quiet(self):
        # Started with an address of its own, so that the panel address and
        # start_url differ. The second page waits out two watcher periods,
        # then signs out without "here": that marker the watcher must take.
        start_url = "https://web.tovak.ir/app/other"
        script({
            "/api/auth/logout": {"json": {}},
            "/e2e/plan": [{"json": [{"invoke": "tovak_signin_forget_here"}]},
                          {"json": [{"wait": 3500}, {"invoke": "tovak_signin_forget"}]},
                          {"json": []}],
        })
        keyring_store(record())
        shell = self.start(start_url)
        loads = self.loaded(3)
        self.assertEqual([r["href"] for r in loads],
                         [start_url, PANEL_URL, start_url])
        # The first page is navigated away while it would report its answer;
        # the log below shows what forget_here did.
        answers = [(a["data"]["step"], a["data"]["value"]) for a in reports("answer")]
        self.assertEqual(answers[-1:], [("tovak_signin_forget", False)])
        self.assertEqual(keyring_items(), 0)
        lines = [l for l in shell.stderr().splitlines() if l.startswith("[tovak-signin] ")]
        self.assertEqual(lines, [
            "[tovak-signin] start: own sign-in (offline)",
            "[tovak-signin] forget: record removed",
            "[tovak-signin] forget: this app clears its cookies now",
            "[tovak-signin] forget: no record",
            "[tovak-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall",
        ])

    def test_watcher_ends_when_its_window_closes(self):
        script({"/e2e/plan": [
            {"json": []},
            # Back at start_url after the first sign-out: open a further
            # window, which keeps the process running, then close main.
            {"json": [{"invoke": "tovak_open_window", "args": {"url": PANEL_URL, "label": "tovak-battle-1"}},
                      {"wait": 1000},
                      {"invoke": "tovak_window_ctl", "args": {"op": "close"}}]},
            {"json": []},
        ]})
        shell = self.start()
        self.loaded()
        marker = os.path.join(self.signin_dir, "signed-out-at")
        reaction = "[tovak-signin] signed out elsewhere: clearing"
        with open(marker, "w") as f:
            f.write("%d\n" % (time.time() * 1000))
        shell.wait_log(reaction, timeout=10)
        def one_window():
            listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True, text=True).stdout
            return len(re.findall(r"0x[0-9a-f]+", listed)) == 1 and len(reports("loaded")) >= 3
        wait_for(one_window, 30, "main closed, the further window open")
        # Two watcher periods: the first check after the close finds no window.
        time.sleep(3.5)
        with open(marker, "w") as f:
            f.write("%d\n" % (time.time() * 1000 + 1000))
        time.sleep(3.5)
        self.assertIsNone(shell.proc.poll(), "the further window keeps the process running")
        self.assertEqual(shell.stderr().count(reaction), 1)

    def test_switched_off(self):
        script({"/e2e/plan": {"json": [{"invoke": "tovak_signin_state"},
                                       {"invoke": "tovak_signin_mint", "args": {"access": "a"}},
                                       {"invoke": "tovak_signin_forget"}]}})
        keyring_store(record())
        shell = self.start(env={"TOVAK_SHARED_SIGNIN": " 0 "})
        wait_for(lambda: len(reports("answer")) >= 3, 30, "three answers")
        values = [a["data"]["value"] for a in reports("answer")]
        self.assertEqual(values, [{"signed_in": False}, False, False])
        self.assertIn("[tovak-signin] start: off", shell.stderr())
        with open(os.path.join(self.signin_dir, "signed-out-at"), "w") as f:
            f.write("99999999999999\n")
        time.sleep(2.5)
        self.assertNotIn("signed out elsewhere", shell.stderr())
        self.assertEqual(requests("/api/"), [])

    def test_other_host_and_other_window_are_not_the_own_page(self):
        commands = [{"invoke": "tovak_signin_state"},
                    {"invoke": "tovak_signin_mint", "args": {"access": "a"}},
                    {"invoke": "tovak_signin_share", "args": {"ticket": "t"}},
                    {"invoke": "tovak_signin_forget_here"}]
        refused = [(c["invoke"], "no") for c in commands]
        second_host = "https://app.tovak.ir/app/bookmarks"
        script({"/e2e/plan": [
            # main on the panel: wander to the second platform host
            {"json": [{"eval": "location.href = '%s'" % second_host}]},
            # main on the second host: the own-page commands refuse
            {"json": commands + [{"invoke": "tovak_open_window",
                                  "args": {"url": PANEL_URL, "label": "tovak-battle-1"}}]},
            # the further window on the panel page refuses them too, and signs
            # out, which needs no own page. Only then does main's watcher take
            # it back to the panel, so this step cannot go to main instead.
            {"json": commands + [{"invoke": "tovak_signin_forget"}]},
            # main, back on the panel
            {"json": []},
        ]})
        keyring_store(record())
        shell = self.start()
        wait_for(lambda: len(reports("answer")) >= 10, 40, "ten answers")
        shell.wait_log("[tovak-signin] signed out elsewhere: clearing", timeout=10)
        self.loaded(4)
        answers = {}
        for a in reports("answer"):
            answers.setdefault(a["href"], []).append((a["data"]["step"], a["data"]["value"]))
        self.assertEqual(answers, {
            second_host: refused + [("tovak_open_window", None)],
            PANEL_URL: refused + [("tovak_signin_forget", True)],
        })
        self.assertIsNone(keyring_secret())

    def test_no_secret_service(self):
        # Run under `with-keyring --no-daemon` by the ctest registration.
        if os.environ.get("E2E_NO_DAEMON") != "1":
            self.skipTest("runs only without a Secret Service")
        state = run_mode("--tovak-signin-state")
        self.assertEqual((state.stdout, state.returncode), ("shared sign-in: signed out\n", 0))
        out = run_mode("--tovak-signout")
        self.assertEqual((out.stderr, out.returncode), ("shared sign-in: sign-out failed (no-vault)\n", 2))
        script({})
        shell = self.start()
        shell.wait_log("[tovak-signin] start: own sign-in (no-vault)")


if __name__ == "__main__":
    SHELL = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
