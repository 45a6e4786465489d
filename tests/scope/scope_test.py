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


def columns(frame, trace):
    """[(x of the column's start, [its values])] of one trace of a frame."""
    values = frame["traces"][trace]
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


def assert_rising_trigger_at_zero(test, message, trace, level_code):
    """The frame shows a rising trigger at time 0 on `trace`: the column
    holding time 0 reaches the level, a column before it lies below it, and
    the trace swings as the sine does (not a flat or empty line)."""
    frame, position = message["frame"], message["status"]["positions"][trace]
    level = in_units(position, level_code)
    step = in_units(position, 1) - in_units(position, 0)  # one code
    cols = columns(frame, trace)
    test.assertTrue(cols, "no columns")
    at = [v for x, v in cols if x <= 1e-9 < x + frame["dx"]]
    before = [min(v) for x, v in cols if x + frame["dx"] <= 1e-9]
    test.assertEqual(len(at), 1, f"no column holds time 0: x0 {frame['x0']}, dx {frame['dx']}")
    test.assertGreaterEqual(max(at[0]), level - step / 2)
    test.assertTrue(before and min(before) < level - 20 * step, "nothing below the level before the trigger")
    every = [v for _, vs in cols for v in vs]
    test.assertGreater(max(every) - min(every), 1000 * step)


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

    def test_trigger_change_restarts_with_it_and_a_bad_one_changes_nothing(self):
        scope = self.start("-c", "0:0,4:0", "--rate", "2000")
        first = wait_for("the first run", lambda: (s := scope.status())["state"] == "triggered" and s)
        code, reply = scope.request("api/trigger", data={"mode": "rising", "level": 2600,
                                                         "position": 1, "pretrigger": 50})
        self.assertEqual((code, reply), (200, {"ok": True}))
        second = wait_for("the restart to trigger",
                          lambda: (s := scope.status())["state"] == "triggered" and s)
        self.assertEqual(second["run"], first["run"] + 1)
        self.assertEqual(second["trigger"], {"mode": "rising", "level": 2600, "pretrigger": 50,
                                             "position": 1})
        message = wait_for("a frame of the new run",
                           lambda: (m := scope.frame())["frame"]["run"] == second["run"] and m)
        assert_rising_trigger_at_zero(self, message, 1, 2600)
        cases = [
            ({"level": 5000}, "trigger_level"),
            ({"position": 2}, "trigger_channel"),
            ({"level": "high"}, "whole numbers"),
        ]
        for change, words in cases:
            with self.subTest(change=change):
                code, reply = scope.request("api/trigger", data=change)
                self.assertEqual(code, 400, reply)
                self.assertIn(words, reply["error"])
        self.assertEqual(scope.status()["run"], second["run"])

        # Back to the software trigger: the page sends its level field along,
        # which the level triggers alone take.
        code, reply = scope.request("api/trigger", data={"mode": "software", "level": 2600})
        self.assertEqual((code, reply), (200, {"ok": True}))
        third = wait_for("the software run", lambda: (s := scope.status())["state"] == "triggered" and s)
        self.assertEqual((third["run"], third["trigger"]["mode"]), (second["run"] + 1, "software"))

    def test_frames_hold_two_points_per_column_whatever_the_rate(self):
        # The top rate of one position (10 us) and a slow one: a frame is as
        # wide as the page asks, never as long as the window.
        cases = [("10", 300, 2), ("10000", 300, 1)]
        for interval, width, ppc in cases:
            with self.subTest(interval=interval):
                scope = self.start("-c", "4:0", "--interval", interval, "--window", "1")
                message = wait_for("a frame with a second of scans",
                                   lambda: (m := scope.frame(width))["status"]["scans"] > 0 and m)
                frame = message["frame"]
                window_scans = round(1e6 / int(interval))
                self.assertEqual(frame["ppc"], ppc)
                self.assertEqual(frame["scans_per_column"], -(-window_scans // width))
                self.assertLessEqual(len(frame["traces"][0]), ppc * (width + 1))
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
            (["scope", "-c", "4:0", "--trigger", "rising", "--level", "0"], 5, "trigger_level"),
        ]
        for args, code, words in cases:
            with self.subTest(args=args):
                result = subprocess.run([KORVEX, *SIM, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(words, result.stderr)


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
        scope = self.start("--connect", f"tcp://127.0.0.1:{port}", "--window", "20")
        # The publisher waits for the scope's subscription, so nothing is missed.
        end = self.publish(port, "--trigger", "rising", "--level", "2600", "--trigger-channel", "1",
                           "--pretrigger", "100", "--wait-subscribers", "1")
        first = wait_for("the stream to be drawn",
                         lambda: (s := scope.status())["state"] == "triggered" and s["scans"] > 400 and s)
        self.assertFalse(first["controls"])
        self.assertEqual(first["trigger"], {"mode": "rising", "level": 2600, "pretrigger": 100,
                                            "position": 1})
        self.assertEqual([p["name"] for p in first["positions"]], ["ch0_r0", "ch4_r0"])
        assert_rising_trigger_at_zero(self, scope.frame(width=1000), 1, 2600)
        for path, data in [("api/stop", {}), ("api/start", {}), ("api/trigger", {"mode": "software"})]:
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
        self.assertEqual(second["trigger"]["mode"], "software")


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

    def test_page_shows_moving_traces_and_restarts_with_a_rising_trigger(self):
        driver = self.driver()  # skips, saying why, where no browser starts
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select

        scope = self.start("-c", "0:0,4:0", "--rate", "2000", "--window", "20")
        driver.get(scope.url)
        view = lambda: driver.execute_script("return window.korvexScope")

        first = wait_for("frames with traces", lambda: (v := view())["frames"] >= 3 and v["points"] > 0 and v)
        self.assertEqual(first["state"], "triggered")
        wait_for("the traces to move", lambda: view()["scans"] > first["scans"] and view()["frames"] > first["frames"])

        Select(driver.find_element(By.ID, "trigger-mode")).select_by_visible_text("rising")
        Select(driver.find_element(By.ID, "trigger-position")).select_by_value("1")
        # With --sim the simulated unit's range table applies: the page shows
        # volts, and takes the level in volts of the watched position's range.
        self.assertEqual(driver.find_element(By.ID, "values-unit").text, "volts")
        self.assertEqual(driver.find_element(By.ID, "level-unit").text, "(V)")
        level_volts = f"{in_units(scope.status()['positions'][1], 2600):.4f}"
        for field, value in [("trigger-level", level_volts), ("pretrigger", "100")]:
            element = driver.find_element(By.ID, field)
            element.clear()
            element.send_keys(value)
        driver.find_element(By.ID, "apply").click()

        restarted = wait_for("the restarted run to trigger and draw",
                             lambda: (v := view())["run"] == first["run"] + 1 and v["state"] == "triggered"
                             and v["scans"] > 200 and v)
        self.assertEqual(driver.find_element(By.ID, "reply").text, "")
        self.assertEqual(driver.find_element(By.ID, "state").text, "triggered")
        self.assertEqual(scope.status()["trigger"], {"mode": "rising", "level": 2600, "pretrigger": 100,
                                                     "position": 1})
        # The page draws the new run from its pretrigger history on: its
        # first column starts at or before 100 scans (0.05 s) ahead of the
        # trigger at time 0, and position 1 rises through the level there.
        frame = restarted["frame"]
        self.assertLessEqual(restarted["x0"], -0.05)
        self.assertGreater(restarted["x0"], -0.05 - frame["dx"])
        assert_rising_trigger_at_zero(self, {"frame": frame, "status": scope.status()}, 1, 2600)
        wait_for("the new run's traces to move", lambda: view()["scans"] > restarted["scans"])
        self.assertTrue(driver.find_element(By.ID, "overflow").get_attribute("hidden"))

        # No script error and nothing the page's security policy blocked.
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

        path = os.path.join(ARTIFACTS, "scope_browser.png")
        driver.save_screenshot(path)
        print(f"screenshot: {path}")

        # A bus too slow for the rate: the unit's sample memory overflows and
        # the page says so.
        # (Its transfers take seconds, and so would a stop: it is killed.)
        slow = Scope("-c", "0:0", "--interval", "10",
                     sim=["--sim", "--sim-bus-latency", "20", "--sim-bus-rate", "100000"])
        self.addCleanup(slow.close, kill=True)
        driver.get(slow.url)
        wait_for("the overflow warning", lambda: not driver.find_element(By.ID, "overflow").get_attribute("hidden"))
        self.assertTrue(slow.status()["overflow"])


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
