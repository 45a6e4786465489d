# SPDX-License-Identifier: MIT
"""korvex scope, driven as a user drives it: the built tool serving the page
for a simulated unit on a free loopback port, its HTTP requests checked
directly, and the page itself in headless Chromium.

Run: python3 scope_test.py --korvex PATH/TO/korvex --artifacts DIR [unittest arguments]
"""

import argparse
import itertools
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

KORVEX = None
ARTIFACTS = None

# A 20 Hz sine of 4 V on channel 4 (range 0, ±10 V: codes 2048 ± 819) crosses
# any level near mid-scale fifty times a second.
SIM = ["--sim", "--sim-bus-latency", "20", "--sim-bus-rate", "0", "--sim-signal", "4:sine:4:20"]


def wait_for(what, predicate, timeout=15.0, period=0.05):
    """Polls predicate until it returns a true value, for at most `timeout`
    seconds; fails the test with `what` when it never does."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(period)


BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def codes_of(frame, trace):
    """The codes of one trace of a frame: two base64 characters a point."""
    text = frame["traces"][trace]
    return [BASE64.index(text[i]) << 6 | BASE64.index(text[i + 1]) for i in range(0, len(text), 2)]


def columns(frame, trace):
    """[(x of the column's start, [its codes])] of one trace of a frame."""
    values = codes_of(frame, trace)
    ppc = frame["ppc"]
    return [(frame["x0"] + c * frame["dx"], values[c * ppc:(c + 1) * ppc])
            for c in range(len(values) // ppc)]


def in_units(position, code):
    """A code as the page's values for this position are: volts where the
    status gives its range's volts, else the code itself."""
    if position["values"] != "volts":
        return code
    v0, v4095 = position["volts_at_code_0"], position["volts_at_code_4095"]
    return v0 + code * (v4095 - v0) / 4095


def assert_edge_at_zero(test, frame, trace, level_code, rising=True):
    """A frame of one scan a column shows the edge at time 0 on `trace`: the
    scan at x = 0 is past the level and the one before it is not, and the
    trace swings as the sine does (not a flat or empty line)."""
    test.assertEqual(frame["ppc"], 1)
    cols = columns(frame, trace)
    at = [k for k, (x, _) in enumerate(cols) if abs(x) < frame["dx"] / 2]
    test.assertEqual(len(at), 1, f"no scan at time 0: x0 {frame['x0']}, dx {frame['dx']}")
    now, before = cols[at[0]][1][0], cols[at[0] - 1][1][0]
    past = (lambda c: c > level_code) if rising else (lambda c: c < level_code)
    test.assertTrue(past(now) and not past(before), f"{before} then {now} at the trigger, level {level_code}")
    every = [v for _, vs in cols for v in vs]
    test.assertGreater(max(every) - min(every), 1000)


class Scope:
    """A running `korvex scope` on a port of the system's choosing."""

    def __init__(self, *scope_args, sim=SIM):
        self.process = subprocess.Popen(
            [KORVEX, *sim, "scope", "--http", "127.0.0.1:0", *scope_args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()  # the address, printed once listening
        if not line.startswith("http://"):
            self.process.kill()
            raise AssertionError(f"no address from korvex scope: {line!r} {self.process.stderr.read()}")
        self.url = line.strip()
        parts = urllib.parse.urlsplit(self.url)
        self.base = f"{parts.scheme}://{parts.netloc}/"
        self.origin = f"{parts.scheme}://{parts.netloc}"

    def request(self, path, data=None, headers=None):
        """(status, parsed JSON reply) of a GET, or of a POST when data is given."""
        body = None if data is None else urllib.parse.urlencode(data).encode()
        req = urllib.request.Request(self.base + path, data=body, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=10) as reply:
                return reply.status, json.loads(reply.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def frame(self, width=200):
        """The next frame event of the page's stream: {"status", "frame"}."""
        with urllib.request.urlopen(f"{self.base}events?width={width}", timeout=10) as stream:
            data = None
            for _ in range(1000):  # lines of one event, at most
                line = stream.readline().decode()
                if line.startswith("data: "):
                    data = json.loads(line[6:])
                elif line == "\n" and data is not None:
                    return data
        raise AssertionError("no frame event on the stream")

    def frames(self, count, width=200):
        """`count` successive frame events of one stream."""
        out = []
        with urllib.request.urlopen(f"{self.base}events?width={width}", timeout=10) as stream:
            data = None
            for _ in range(1000 * count):
                line = stream.readline().decode()
                if line.startswith("data: "):
                    data = json.loads(line[6:])
                elif line == "\n" and data is not None:
                    out.append(data)
                    data = None
                    if len(out) == count:
                        return out
        raise AssertionError("too few frame events on the stream")

    def post(self, path, **fields):
        return self.request(path, data=fields, headers={"Origin": self.origin})

    def status(self):
        code, reply = self.request("api/status")
        assert code == 200, reply
        return reply

    def close(self, kill=False):
        """Ctrl-C, as a user ends it: exit status 130 within a few seconds; or
        SIGKILL where the library may be held up by a slow bus."""
        if kill and self.process.poll() is None:
            self.process.kill()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        err = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, err


class ScopeTestCase(unittest.TestCase):
    def start(self, *args, **kwargs):
        scope = Scope(*args, **kwargs)
        self.addCleanup(self.end, scope)
        return scope

    def end(self, scope):
        """Ctrl-C ends a scope cleanly: exit status 130, as every command
        that Ctrl-C ends, and no error on the way."""
        code, err = scope.close()
        self.assertEqual(code, 130, err)
        self.assertNotIn("error", err.lower())


class HttpTest(ScopeTestCase):
    def test_controls_refuse_a_foreign_origin_and_accept_the_page_own(self):
        scope = self.start("-c", "4:0")
        running = wait_for("the acquisition to trigger",
                           lambda: (s := scope.status())["state"] == "triggered" and s)
        cases = [
            ({"Origin": "http://evil.example"}, 403),
            ({"Origin": "null"}, 403),
            ({"Origin": scope.origin.replace(str(urllib.parse.urlsplit(scope.base).port), "1")}, 403),
        ]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                code, reply = scope.request("api/stop", data={}, headers=headers)
                self.assertEqual(code, expected, reply)
                self.assertIn("Origin", reply["error"])
        # Refused means not acted on: the same run goes on.
        after = scope.status()
        self.assertEqual((after["run"], after["state"]), (running["run"], "triggered"))

        code, reply = scope.request("api/stop", data={}, headers={"Origin": scope.origin})
        self.assertEqual((code, reply), (200, {"ok": True}))
        self.assertEqual(scope.status()["state"], "stopped")

    def test_a_foreign_host_name_is_refused_even_for_reading(self):
        # A site whose name was pointed at 127.0.0.1 sends its own name as Host.
        scope = self.start("-c", "4:0")
        for path in ["", "api/status", "events?width=100"]:
            with self.subTest(path=path):
                code, reply = scope.request(path, headers={"Host": "evil.example"})
                self.assertEqual(code, 403)

    def test_token_when_given_is_required_of_every_request(self):
        scope = self.start("-c", "4:0", "--token", "t0k3n")
        self.assertIn("?token=t0k3n", scope.url)
        self.assertEqual(scope.request("api/status")[0], 403)
        self.assertEqual(scope.request("api/status?token=wrong")[0], 403)
        self.assertEqual(scope.request("api/status?token=t0k3n")[0], 200)
        self.assertEqual(scope.request("api/stop", data={}, headers={"X-Korvex-Token": "t0k3n"})[0], 200)

    def test_view_changes_keep_the_run_and_acquisition_changes_restart_it(self):
        scope = self.start("-c", "0:0,4:0", "--rate", "2000")
        first = wait_for("the first run", lambda: (s := scope.status())["state"] == "triggered" and s)
        code, reply = scope.post("api/view", sweep="normal", edge="falling", position=1, level=1.5,
                                 holdoff=0.01, pre=25)
        self.assertEqual((code, reply), (200, {"ok": True}))
        view = scope.status()["view"]
        self.assertEqual(scope.status()["run"], first["run"])
        self.assertEqual((view["sweep"], view["edge"], view["position"], view["pre_percent"]),
                         ("normal", "falling", 1, 25))
        self.assertAlmostEqual(view["level"], 1.5, delta=0.005)  # the nearest code's volts
        self.assertAlmostEqual(view["holdoff_s"], 0.01)
        code, reply = scope.post("api/acquisition", channels="4:0,5:1,0:0", rate=1000, window=0.5)
        self.assertEqual((code, reply), (200, {"ok": True}))
        second = wait_for("the restart", lambda: (s := scope.status())["run"] == first["run"] + 1 and
                          s["state"] == "triggered" and s)
        self.assertEqual(second["channels"], "4:0,5:1,0:0")
        self.assertEqual((second["set_rate_hz"], second["window_s"]), (1000, 0.5))
        self.assertEqual(second["positions"][1]["range_name"], "±5 V")
        self.assertEqual(second["view"]["sweep"], "normal")  # the view outlives the restart

    def test_each_refusal_names_the_control_and_what_it_accepts(self):
        scope = self.start("-c", "0:0,4:0")
        running = wait_for("the run", lambda: (s := scope.status())["state"] == "triggered" and s)
        cases = [
            ("api/view", {"level": 15}, ["trigger level", "15 V", "-10 V to 9.99512 V"]),
            ("api/view", {"level": "high"}, ["trigger level", "not a number"]),
            ("api/view", {"position": 2}, ["trigger position", "0 (ch0, ±10 V), 1 (ch4, ±10 V)"]),
            ("api/view", {"sweep": "sometimes"}, ["sweep", "auto, normal, single, roll"]),
            ("api/view", {"edge": "up"}, ["trigger edge", "rising, falling"]),
            ("api/view", {"pre": 150}, ["horizontal position", "0 % to 100 %"]),
            ("api/view", {"holdoff": -1}, ["holdoff", "0 s to 3600 s"]),
            ("api/acquisition", {"rate": 80000}, ["rate", "80000 Hz", "0.0596046 Hz to 50000 Hz for 2"]),
            ("api/acquisition", {"window": 0}, ["window", "0.001 s to"]),
            ("api/acquisition", {"channels": "4:14"}, ["channels", "channels 0 to 15", "13 (0 to 2.5 V)"]),
            ("api/acquisition", {"channels": "nonsense"}, ["channels", "CHANNEL:RANGE"]),
        ]
        for path, change, words in cases:
            with self.subTest(change=change):
                code, reply = scope.post(path, **change)
                self.assertEqual(code, 400, reply)
                for word in words:
                    self.assertIn(word, reply["error"])
                for internal in ["trigger_level", "interval_us", "trigger_channel", "mode 4", "--"]:
                    self.assertNotIn(internal, reply["error"])
        self.assertEqual(scope.status()["run"], running["run"])

    def test_frames_hold_two_points_per_column_whatever_the_rate(self):
        # The top rate of one position (10 us) and a slow one: a frame is as
        # wide as the page asks, never as long as the window; 16 traces take
        # two bytes a point.
        cases = [("10", 300, 2), ("10000", 300, 1)]
        for interval, width, ppc in cases:
            with self.subTest(interval=interval):
                scope = self.start("-c", "4:0", "--interval", interval, "--window", "1", "--sweep", "roll")
                message = wait_for("a frame with a second of scans",
                                   lambda: (m := scope.frame(width))["status"]["scans"] > 0 and m)
                frame = message["frame"]
                window_scans = round(1e6 / int(interval))
                self.assertEqual(frame["ppc"], ppc)
                self.assertEqual(frame["scans_per_column"], -(-window_scans // width))
                self.assertLessEqual(len(frame["traces"][0]), 2 * ppc * (width + 1))
                self.assertFalse(message["status"]["overflow"])

    def test_page_files_are_served_built_in(self):
        scope = self.start("-c", "4:0")
        for path, kind in [("", "text/html"), ("scope.js", "javascript"),
                           ("vendor/uPlot.iife.min.js", "javascript"), ("vendor/uPlot.min.css", "css")]:
            with self.subTest(path=path):
                with urllib.request.urlopen(scope.base + path, timeout=10) as reply:
                    self.assertIn(kind, reply.headers["Content-Type"])
                    self.assertGreater(len(reply.read()), 100)

    def test_refusals_on_the_command_line(self):
        cases = [
            # Not an address ZeroMQ takes (or, without the stream subscriber, no
            # --connect at all).
            (["scope", "--connect", "nonsense"], 2, "--connect nonsense"),
            (["scope", "-c", "4:0", "--http", "127.0.0.1:notaport"], 2, "--http"),
            # The unit's external bit is not among the scans the scope fetches.
            (["scope", "-c", "4:0", "--trigger", "external"], 2, "--trigger external"),
            (["scope", "-c", "4:0", "--sweep", "often"], 2, "auto, normal, single, roll"),
            (["scope", "-c", "4:0", "--rate", "1000", "--window", "1", "--pretrigger", "1000"], 2,
             "accepted: 0 to 999"),
        ]
        for args, code, words in cases:
            with self.subTest(args=args):
                result = subprocess.run([KORVEX, *SIM, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(words, result.stderr)


class SweepTest(ScopeTestCase):
    """The trigger the scope finds in the scans, and what each sweep shows."""

    def triggered(self, scope):
        """A triggered frame made since the last change of the view (a frame
        may be up to a frame period older than a change)."""
        settings = lambda view: {k: v for k, v in view.items() if k not in ("state", "captures")}
        now = settings(scope.status()["view"])
        return wait_for("a triggered window", lambda: (m := scope.frame(600))["frame"]["triggered"]
                        and settings(m["status"]["view"]) == now and m)

    def test_normal_puts_every_edge_at_zero_and_the_trace_holds_still(self):
        # One scan a column (0.1 s at 5 kHz on a 600-column page), the sine
        # on the first position rising and on the third falling.
        cases = [("4:0", 0, "rising"), ("0:0,5:0,4:0", 2, "falling")]
        for channels, position, edge in cases:
            with self.subTest(edge=edge):
                scope = self.start("-c", channels, "--rate", "5000", "--window", "0.1")
                code, reply = scope.post("api/view", sweep="normal", edge=edge, position=position, level=1.5)
                self.assertEqual(code, 200, reply)
                level = scope.status()["view"]["level_code"]
                self.triggered(scope)
                frames = [m["frame"] for m in scope.frames(10, width=600)]
                first = codes_of(frames[0], position)
                for frame in frames:
                    self.assertTrue(frame["triggered"])
                    assert_edge_at_zero(self, frame, position, level, rising=edge == "rising")
                    self.assertEqual(frame["x0"], frames[0]["x0"])
                    self.assertLessEqual(max(abs(a - b) for a, b in zip(codes_of(frame, position), first)), 3)

    def test_single_holds_auto_runs_free_and_locks_roll_rolls(self):
        scope = self.start("-c", "0:0,4:0", "--rate", "2000", "--window", "0.2",
                           sim=SIM + ["--sim-signal", "0:dc:2"])
        scope.post("api/view", sweep="single", position=1, level=1.5)
        wait_for("the single capture", lambda: scope.status()["view"]["state"] == "held")
        held = scope.frames(5)
        self.assertEqual({m["status"]["view"]["captures"] for m in held}, {1})
        self.assertEqual({tuple(m["frame"]["traces"]) for m in held}, {tuple(held[0]["frame"]["traces"])})
        self.assertGreater(held[-1]["status"]["scans"], held[0]["status"]["scans"] + 400)  # it ran on
        scope.post("api/view", arm=1)
        wait_for("the capture after arming", lambda: scope.status()["view"]["captures"] == 2)

        # Auto on the DC position runs free; on the sine it locks.
        scope.post("api/view", sweep="auto", position=0, level=0)
        wait_for("auto to run free", lambda: scope.status()["view"]["state"] == "auto")
        # (A frame may be up to a frame period older than the change.)
        frames = scope.frames(3)
        self.assertEqual([m["frame"]["triggered"] for m in frames[1:]], [False, False])
        scope.post("api/view", position=1, level=1.5)
        wait_for("auto to lock", lambda: scope.status()["view"]["state"] == "triggered")
        self.assertTrue(self.triggered(scope)["frame"]["triggered"])

        # Roll: a strip chart timed from the start, moving on.
        scope.post("api/view", sweep="roll")
        before = scope.frame()["frame"]
        later = wait_for("the roll to move on", lambda: (f := scope.frame()["frame"])["x0"] > before["x0"] + 0.1 and f)
        self.assertFalse(later["triggered"])

    def test_measurements_of_known_signals(self):
        # Sine 4 V at 20 Hz, a square of 3 V at 10 Hz about 1 V, 2 V DC.
        sim = SIM + ["--sim-signal", "5:square:3:10:1", "--sim-signal", "0:dc:2"]
        scope = self.start("-c", "4:0,5:0,0:0", "--rate", "5000", "--window", "1", sim=sim)
        scope.post("api/view", sweep="normal", position=0, level=0)
        message = self.triggered(scope)
        one_code = 20 / 4095
        measures = message["frame"]["measures"]
        cases = [(0, "frequency", 20.0), (0, "pp", 8.0), (0, "rms", 4 / 2 ** 0.5),
                 (1, "mean", 1.0), (2, "mean", 2.0)]
        for position, name, expected in cases:
            with self.subTest(position=position, name=name):
                self.assertAlmostEqual(measures[position][name], expected,
                                       delta=max(abs(expected) * 0.01, one_code))

    def test_export_holds_the_shown_window_and_loads_with_the_package_reader(self):
        # The counting signal: every scan's code is its own, so a scan
        # missing, repeated or out of place shows.
        scope = self.start("-c", "4:0", "--rate", "1000", "--window", "0.2", "--codes",
                           sim=SIM + ["--sim-counter"])
        scope.post("api/view", sweep="single", level=2048)
        wait_for("the single capture", lambda: scope.status()["view"]["state"] == "held")
        frame = scope.frame(400)["frame"]
        self.assertEqual(frame["ppc"], 1)
        with urllib.request.urlopen(scope.base + "api/export.csv", timeout=10) as reply:
            text = reply.read().decode()
        path = os.path.join(ARTIFACTS, "scope_export.csv")
        with open(path, "w") as out:
            out.write(text)
        rows = [line.split(",") for line in text.splitlines() if line and not line.startswith("#")]
        self.assertEqual(rows[0][:3], ["scan", "time_s", "trigger"])
        codes = [int(row[3]) for row in rows[1:]]
        self.assertEqual(codes, codes_of(frame, 0))
        trigger = [int(row[0]) for row in rows[1:] if row[2] == "1"]
        self.assertEqual(codes[trigger[0]], 2049)  # the first code above the level
        sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
        try:
            import korvex.files
        except ImportError as e:
            self.skipTest(f"no Python package here: {e}")
        recording = korvex.files.load(path)
        self.assertEqual(list(recording.codes[0]), codes)
        self.assertEqual(recording.trigger_index, trigger[0])

    def test_a_long_pretrigger_keeps_running_and_triggers_repeatedly(self):
        scope = self.start("-c", "4:0", "--rate", "5000", "--window", "4")
        scope.post("api/view", sweep="normal", level=1.5, pre=80)
        wait_for("three windows", lambda: scope.status()["view"]["captures"] >= 3, timeout=30)
        status = scope.status()
        self.assertEqual(status["state"], "triggered")
        frame = scope.frame(600)["frame"]
        self.assertTrue(frame["triggered"])
        self.assertAlmostEqual(frame["x0"], -3.2, delta=frame["dx"])


class StreamTest(ScopeTestCase):
    """scope --connect, on a stream that `korvex publish` sends over
    loopback; skipped where the tool has no publish command."""

    def setUp(self):
        commands = subprocess.run([KORVEX, "--help"], capture_output=True, text=True, timeout=30).stdout
        if not any(line.split()[:1] == ["publish"] for line in commands.splitlines()):
            print("SKIPPED: no publish command in this korvex")
            self.skipTest("no publish")

    def publish(self, port, *args):
        process = subprocess.Popen(
            [KORVEX, *SIM, "publish", "-c", "0:0,4:0", "--rate", "2000", "--bind",
             f"tcp://127.0.0.1:{port}", "--metadata-every", "0.5", *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        def end():
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            process.stderr.close()
        self.addCleanup(end)
        return end

    def test_a_published_stream_is_drawn_its_controls_refused_and_a_restart_counted(self):
        import socket
        with socket.socket() as probe:  # a free loopback port for the publisher
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        scope = self.start("--connect", f"tcp://127.0.0.1:{port}", "--window", "0.2")
        # The publisher waits for the scope's subscription, so nothing is missed.
        end = self.publish(port, "--wait-subscribers", "1")
        first = wait_for("the stream to be drawn",
                         lambda: (s := scope.status())["state"] == "triggered" and s["scans"] > 400 and s)
        self.assertFalse(first["controls"])
        self.assertEqual([p["name"] for p in first["positions"]], ["ch0_r0", "ch4_r0"])
        # The sweep, trigger and export are the scope's own here too.
        code, reply = scope.post("api/view", sweep="normal", edge="rising", position=1, level=1.5)
        self.assertEqual(code, 200, reply)
        level = scope.status()["view"]["level_code"]
        message = wait_for("a triggered window", lambda: (m := scope.frame(600))["frame"]["triggered"] and m)
        assert_edge_at_zero(self, message["frame"], 1, level)
        self.assertAlmostEqual(message["frame"]["measures"][1]["frequency"], 20, delta=0.2)
        with urllib.request.urlopen(scope.base + "api/export.csv", timeout=10) as reply:
            self.assertIn("scan,time_s,trigger", reply.read().decode())
        for path, data in [("api/stop", {}), ("api/start", {}), ("api/acquisition", {"rate": "100"})]:
            with self.subTest(path=path):
                code, reply = scope.request(path, data=data)
                self.assertEqual(code, 409, reply)
                self.assertIn("published", reply["error"])

        # The publisher ends and starts again: a new stream, and a gap.
        end()
        wait_for("the end of the stream", lambda: scope.status()["state"] == "ended")
        self.publish(port)
        second = wait_for("the new stream",
                          lambda: (s := scope.status())["run"] == first["run"] + 1 and s["scans"] > 0 and s)
        self.assertGreaterEqual(second["gaps"], 1)


class BrowserTest(ScopeTestCase):
    def driver(self):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError as e:
            print(f"SKIPPED: no browser: python3-selenium is missing ({e})")
            self.skipTest("no selenium")
        options = webdriver.ChromeOptions()
        for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1280,900"]:
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        if os.path.exists("/usr/bin/chromium"):
            options.binary_location = "/usr/bin/chromium"
        try:
            service = Service("/usr/bin/chromedriver") if os.path.exists("/usr/bin/chromedriver") else Service()
            driver = webdriver.Chrome(service=service, options=options)
        except Exception as e:  # no browser or driver that starts here
            print(f"SKIPPED: no browser: Chromium did not start ({type(e).__name__}: {e})")
            self.skipTest("no browser")
        self.addCleanup(driver.quit)
        driver.set_page_load_timeout(30)
        driver.set_script_timeout(10)
        return driver

    def test_the_page_takes_its_settings_from_its_address_and_drives_the_scope(self):
        driver = self.driver()  # skips, saying why, where no browser starts
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import Select

        # 0.5 s at 2 kHz: one scan a column, so the readout is a scan's value.
        scope = self.start("-c", "0:0,4:0", "--rate", "2000", "--window", "0.5")
        driver.get(scope.url + "?sweep=normal&tpos=1&level=1.5&pre=25")
        view = lambda: driver.execute_script("return window.korvexScope")
        wait_for("the address's view", lambda: scope.status()["view"]["sweep"] == "normal")
        status = scope.status()
        self.assertEqual((status["view"]["position"], status["view"]["pre_percent"]), (1, 25))
        # The page shows the edge still at 0, frame after frame.
        first = wait_for("triggered frames", lambda: (v := view())["frames"] > 3 and v["frame"]["triggered"] and v)
        wait_for("more frames", lambda: view()["frames"] > first["frames"] + 3)
        self.assertEqual(view()["x0"], first["x0"])
        self.assertIn("sweep=normal", view()["address"])
        self.assertIn("tpos=1", view()["address"])
        path = os.path.join(ARTIFACTS, "scope_browser.png")
        driver.save_screenshot(path)
        print(f"screenshot: {path}")

        # A refusal names the control and the accepted volts.
        level = driver.find_element(By.ID, "trigger-level")
        level.clear()
        level.send_keys("15", Keys.ENTER)
        reply = wait_for("the refusal", lambda: driver.execute_script("return document.getElementById('reply').textContent"))
        self.assertIn("trigger level: 15 V", reply)
        self.assertIn("accepted: -10 V to 9.99512 V", reply)

        # Single holds its window; the readout under the pointer is the
        # exported scan's value at that time.
        Select(driver.find_element(By.ID, "sweep")).select_by_visible_text("single")
        wait_for("the page to draw the single capture", lambda: view()["sweep"] == "held")
        over = driver.find_element(By.CSS_SELECTOR, "#plot .u-over")
        ActionChains(driver).move_to_element_with_offset(over, 37, 5).perform()
        readout = wait_for("a readout", lambda: view().get("readout"))
        with urllib.request.urlopen(scope.base + "api/export.csv", timeout=10) as csv:
            rows = [line.split(",") for line in csv.read().decode().splitlines() if line and line[0] != "#"]
        row = min(rows[1:], key=lambda r: abs(float(r[1]) - readout["t"]))
        self.assertAlmostEqual(float(row[1]), readout["t"], delta=1e-9)
        self.assertAlmostEqual(float(row[4]), readout["values"][1], delta=1e-4)
        captures = scope.status()["view"]["captures"]
        driver.find_element(By.ID, "arm").click()
        wait_for("the capture after arming", lambda: scope.status()["view"]["captures"] > captures)

        # Hiding a trace is the page's own, kept in its address.
        driver.find_element(By.ID, "show-0").click()
        wait_for("the address to hide trace 0", lambda: "hide=0" in view()["address"])
        Select(driver.find_element(By.ID, "sweep")).select_by_visible_text("normal")
        wait_for("normal again", lambda: scope.status()["view"]["state"] == "triggered")
        wait_for("a frame drawn since", lambda: view()["frame"]["triggered"] and view()["frames"] > 3)
        # No script error and nothing the page's security policy blocked
        # (the refusal above is the one failed request).
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"
                  and not (e["source"] == "network" and "status of 400" in e["message"])]
        self.assertEqual(errors, [])

        # A change of rate restarts the acquisition.
        rate = driver.find_element(By.ID, "rate-hz")
        rate.clear()
        rate.send_keys("1000")
        driver.find_element(By.ID, "acquisition-apply").click()
        wait_for("the restart", lambda: scope.status()["set_rate_hz"] == 1000)
        self.assertEqual(scope.status()["run"], status["run"] + 1)

    def test_an_overflow_is_warned_of_until_dismissed(self):
        driver = self.driver()
        from selenium.webdriver.common.by import By
        # A bus too slow for the rate: the unit's sample memory overflows.
        # (Its transfers take seconds, and so would a stop: it is killed.)
        slow = Scope("-c", "0:0", "--interval", "10",
                     sim=["--sim", "--sim-bus-latency", "20", "--sim-bus-rate", "100000"])
        self.addCleanup(slow.close, kill=True)
        driver.get(slow.url)
        warning = driver.find_element(By.ID, "overflow")
        wait_for("the overflow warning", lambda: not warning.get_attribute("hidden"))
        self.assertTrue(slow.status()["overflow"])
        warning.find_element(By.CLASS_NAME, "dismiss").click()
        frames = driver.execute_script("return window.korvexScope.frames")
        wait_for("frames after the dismissal", lambda: driver.execute_script("return window.korvexScope.frames") > frames + 2)
        self.assertTrue(warning.get_attribute("hidden"))


class SlowClients:
    """`count` connections to a scope, each on a thread of its own sending an
    endless request a byte every `period` seconds and replaced as soon as
    the scope closes it, until stop(). `lifetimes` holds, for every
    connection the scope closed, (opened, seconds from its first byte to the
    close); a reply, should one come, is read and ignored."""

    def __init__(self, scope, count, period):
        parts = urllib.parse.urlsplit(scope.base)
        self.address = (parts.hostname, parts.port)
        self.request = f"GET /api/status HTTP/1.1\r\nHost: {parts.netloc}\r\nX-Slow: ".encode()
        self.period = period
        self.lifetimes = []
        self.ages = []  # of the connections still open at stop()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.run) for _ in range(count)]
        for thread in self.threads:
            thread.start()

    def connection(self):
        """One connection, until the scope closes it or stop()."""
        with socket.create_connection(self.address, timeout=10) as sock:
            opened = time.monotonic()
            for sent in itertools.count():
                try:
                    sock.send(self.request[sent:sent + 1] or b"a")
                except OSError:  # closed under us: the read below says so
                    pass
                if self.stopping.wait(0) or self.closed_within(sock, self.period):
                    break
            life = (opened, time.monotonic() - opened)
            with self.lock:
                (self.ages if self.stopping.is_set() else self.lifetimes).append(life)

    def closed_within(self, sock, seconds):
        until = time.monotonic() + seconds
        while (left := until - time.monotonic()) > 0 and not self.stopping.is_set():
            if select.select([sock], [], [], min(left, 0.05))[0]:
                try:
                    if not sock.recv(4096):
                        return True
                except OSError:
                    return True
        return False

    def run(self):
        while not self.stopping.is_set():
            try:
                self.connection()
            except OSError:  # not even connected: the page's requests show it
                time.sleep(0.05)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()


class SlowClientTest(ScopeTestCase):
    """Clients that send their requests a byte at a time hold up neither
    the page nor a server thread for long."""

    # As scope/guarded_server.h and stall_registry.h set them.
    REQUEST_DEADLINE = 3.0
    STALL_AFTER = 1.0
    STALLED_PER_CLIENT_MAX = 8

    def test_a_request_sent_too_slowly_is_cut_off(self):
        # Within the bound on one client's stalled connections: the
        # request's deadline closes them, though each byte comes well
        # within the read time-out.
        scope = self.start("-c", "4:0")
        slow = SlowClients(scope, count=self.STALLED_PER_CLIENT_MAX // 2, period=2.0)
        time.sleep(self.REQUEST_DEADLINE + 2.5)
        slow.stop()
        self.assertGreaterEqual(len(slow.lifetimes), self.STALLED_PER_CLIENT_MAX // 2)
        for _, life in slow.lifetimes + slow.ages:
            self.assertLess(life, self.REQUEST_DEADLINE + 2)
        self.assertEqual(scope.status()["state"], "triggered")

    def test_stalled_connections_are_closed_while_the_page_is_served(self):
        token = "t0k3n"
        scope = self.start("-c", "4:0", "--token", token)
        slow = SlowClients(scope, count=30, period=2.0)
        try:
            # The slow connections have all been reading for longer than a
            # second, and go on being replaced: every request the page makes
            # is answered meanwhile, its token checked.
            time.sleep(self.STALL_AFTER + 0.5)
            until = time.monotonic() + 10
            while time.monotonic() < until:
                try:
                    status = scope.request(f"api/status?token={token}")
                    start = scope.request("api/start", data={},
                                          headers={"Origin": scope.origin, "X-Korvex-Token": token})
                except OSError as e:  # a time-out among them
                    self.fail(f"the page's request was not answered: {e!r}")
                self.assertEqual(status[0], 200, status)
                self.assertEqual(start, (200, {"ok": True}))
                time.sleep(0.25)
        finally:
            slow.stop()

        # None outlives its request's deadline by much, and the scope keeps
        # no more than its bound of one client's connections stalled for
        # longer than a second (some slack for the checks' period): at no
        # moment are more of them open and that old.
        lives = slow.lifetimes + slow.ages
        self.assertGreater(len(slow.lifetimes), 30)
        self.assertLess(max(life for _, life in lives), self.REQUEST_DEADLINE + 2)
        old = self.STALL_AFTER + 0.5
        moments = [opened + old for opened, life in lives if life > old]
        most = max((sum(opened + old <= t < opened + life for opened, life in lives) for t in moments),
                   default=0)
        self.assertLessEqual(most, self.STALLED_PER_CLIENT_MAX)

def main():
    global KORVEX, ARTIFACTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvex", required=True)
    parser.add_argument("--artifacts", default=".")
    args, rest = parser.parse_known_args()
    KORVEX = os.path.abspath(args.korvex)
    ARTIFACTS = os.path.abspath(args.artifacts)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
