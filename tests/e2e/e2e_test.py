#!/usr/bin/python3
"""End-to-end tests of the real program in a real window.

Run under Xvfb (CTest does: xvfb-run -a ... e2e_test.py --program ... <suite>). Each test gets private XDG
folders, so it never meets another instance or the user's data. Suites:
  window   geometry of window "main", minimum size, screenshots (saved under --artifacts)
  bridge   page policy, the command bridge, shell capabilities, refused navigations, events
  startup  single instance (a second launch hands over and exits 0), exit code without a display
"""

import argparse
import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

ARGS = None

EXPECTED_POLICY = (
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: https://*.velquor.in; "
    "connect-src 'self' ipc: http://ipc.localhost https://*.velquor.in wss://*.velquor.in; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; script-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'self'; "
    "form-action 'self'"
)


# Posts a message through the host's relay as the page's bridge does; resolves with {"reply": envelope}
# or {"refused": text}.
RELAY_POST = """
const relayPost = (message) => new Promise((resolve) => {
    const id = 1e9 + Math.floor(Math.random() * 1e9);
    const onReply = (e) => {
        const answer = JSON.parse(e.detail);
        if (answer.id !== id) return;
        window.removeEventListener("vq-host-reply", onReply);
        resolve(answer.ok ? {reply: answer.reply} : {refused: answer.error});
    };
    window.addEventListener("vq-host-reply", onReply);
    const call = new CustomEvent("vq-host-call", {detail: JSON.stringify({id, message}), cancelable: true});
    if (window.dispatchEvent(call)) resolve({refused: "no relay took the call"});
});
"""


def private_env(root):
    """An environment whose folders all lie under `root`."""
    env = dict(os.environ)
    for name, sub in [("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"), ("HOME", "home"),
                      ("XDG_DATA_DIRS", "share")]:
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    # The system's shared data without its applications: no browser is registered for links here.
    for shared in ("glib-2.0", "mime", "icons", "themes", "fonts"):
        if os.path.isdir(os.path.join("/usr/share", shared)):
            os.symlink(os.path.join("/usr/share", shared), os.path.join(env["XDG_DATA_DIRS"], shared))
    # The cloud and Tally are not reachable from tests.
    env["VELQUOR_API_URL"] = "http://127.0.0.1:9/"
    env["VELQUOR_INTEGRATIONS_URL"] = "http://127.0.0.1:9/"
    env["TALLY_HOST"] = "127.0.0.1"
    env["TALLY_PORT"] = "9"
    env.pop("VELQUOR_LOG", None)
    return env


class Driven(unittest.TestCase):
    """A test with the program started by WebKitWebDriver."""

    def program_path(self):
        return ARGS.program

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vq-e2e-")
        self.env = private_env(self.root)
        self.adjust_env(self.env)
        self.driver_log = os.path.join(self.root, "webdriver.log")
        options = Options()
        options.binary_location = self.program_path()
        options.add_argument("--automation")
        options.set_capability("browserName", "velquor")
        self.service = Service(executable_path=ARGS.webdriver, log_path=self.driver_log, env=self.env)
        self.service.start()
        try:
            self.driver = webdriver.Remote(command_executor=self.service.service_url, options=options)
        except Exception:
            self.service.stop()
            self.dump_log()
            raise
        self.driver.set_script_timeout(20)
        self.wait_for(lambda: self.driver.execute_script("return document.readyState") == "complete",
                      "page load")

    def adjust_env(self, env):
        """Called with the private environment before the program starts; a suite may point it elsewhere."""

    def tearDown(self):
        try:
            self.driver.quit()
        finally:
            self.service.stop()
            shutil.rmtree(self.root, ignore_errors=True)

    def dump_log(self):
        try:
            with open(self.driver_log) as f:
                sys.stderr.write(f.read()[-8000:])
        except OSError:
            pass

    def wait_for(self, predicate, what, timeout=20.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if predicate():
                    return
            except Exception:
                pass
            time.sleep(0.1)
        self.fail("timed out waiting for " + what)

    def call(self, message):
        """Posts `message` through the bridge; answers {"reply": envelope} or {"refused": text}, with the
        members in the order the page received them."""
        # The handler lives in the host's own script world; the page reaches it through the relay's
        # events on its window, as the page's bridge does.
        text = self.driver.execute_async_script(
            RELAY_POST + """
            const done = arguments[arguments.length - 1];
            relayPost(arguments[0]).then((answer) => done(JSON.stringify(answer)));
            """, message)
        return json.loads(text, object_pairs_hook=collections.OrderedDict)


class WindowSuite(Driven):
    def test_window_main_geometry_and_screenshot(self):
        self.assertEqual(self.driver.title, "Velquor")
        self.assertTrue(self.driver.current_url.startswith("vq://app/"), self.driver.current_url)
        rect = self.driver.get_window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 820))
        # Centred on the 1600 x 1000 screen.
        self.assertEqual((rect["x"], rect["y"]), (160, 90))

        os.makedirs(ARGS.artifacts, exist_ok=True)
        # The page renders its first screen only once the host has answered whether a session is
        # stored, which on a loaded machine can come after the load event: wait for the sign-in
        # screen with its logo and its first slide.
        self.wait_for(lambda: self.driver.execute_script(
            "return [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === 'Sign in to Velquor')"
            " && document.images.length >= 2"), "the sign-in screen", 30)
        # Fonts loaded and every picture decoded (WebKit paints a picture only once its decoding,
        # which runs apart from the load, is done), then two frames to paint them.
        settled = self.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            Promise.all([document.fonts.ready,
                         ...[...document.images].map((i) => i.decode().then(() => i.naturalWidth))])
              .then((r) => requestAnimationFrame(() => requestAnimationFrame(() => done(r.slice(1)))),
                    (e) => done(String(e)));
            """)
        self.assertIsInstance(settled, list, settled)
        self.assertTrue(settled and all(width > 0 for width in settled), settled)
        time.sleep(1.5)  # the sign-in carousel's fade
        page = os.path.join(ARGS.artifacts, "page.png")
        self.assertTrue(self.driver.save_screenshot(page))
        screen = os.path.join(ARGS.artifacts, "window.png")
        subprocess.run(["import", "-window", "root", screen], check=True, env=self.env)
        self.assertGreater(os.path.getsize(screen), 10000)

        # The window cannot be made smaller than 1024 x 720.
        self.driver.set_window_rect(width=800, height=500)
        time.sleep(0.5)
        rect = self.driver.get_window_rect()
        self.assertGreaterEqual(rect["width"], 1024)
        self.assertGreaterEqual(rect["height"], 720)


class BridgeSuite(Driven):
    def program_path(self):
        return ARGS.host

    def test_page_is_served_under_the_policy(self):
        self.assertEqual(self.driver.title, "Velquor")
        headers = self.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            fetch('/index.html').then((r) => done({status: r.status,
                type: r.headers.get('content-type'), policy: r.headers.get('content-security-policy')}),
                (e) => done({error: String(e)}));
            """)
        self.assertEqual(headers.get("status"), 200, headers)
        self.assertEqual(headers["type"], "text/html; charset=utf-8")
        self.assertEqual(headers["policy"], EXPECTED_POLICY)
        # The policy is enforced: an inline script does not run and is reported.
        outcome = self.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            document.addEventListener('securitypolicyviolation',
                (e) => done({ran: !!window.__vqInlineRan, directive: e.violatedDirective}), {once: true});
            const s = document.createElement('script');
            s.textContent = 'window.__vqInlineRan = true;';
            document.body.appendChild(s);
            setTimeout(() => done({ran: !!window.__vqInlineRan, directive: null}), 3000);
            """)
        self.assertFalse(outcome["ran"])
        self.assertTrue((outcome["directive"] or "").startswith("script-src"), outcome)

    def test_commands_round_trip_with_the_exact_texts(self):
        info = self.call({"cmd": "app_info", "args": {}})
        self.assertEqual(info["reply"]["ok"], True, info)
        value = info["reply"]["value"]
        self.assertEqual(list(value.keys()), ["name", "version", "build_profile"])
        self.assertEqual(value["name"], "vq-application")
        self.assertEqual(value["version"], "0.8.1")
        self.assertIn(value["build_profile"], ("debug", "release"))

        cases = [
            ({"cmd": "no_such_command", "args": {}}, "Command no_such_command not found"),
            ({"cmd": "App_info", "args": {}}, "Command App_info not found"),
            ({"cmd": "tally_set_active_company", "args": {}},
             "invalid args `companyId` for command `tally_set_active_company`: command "
             "tally_set_active_company missing required key companyId"),
            ({"cmd": "shell:open_url", "args": {"url": "mailto:someone@example.com"}},
             "refused to open mailto:someone@example.com"),
            ({"cmd": "shell:open_url", "args": {"url": "file:///etc/passwd"}},
             "refused to open file:///etc/passwd"),
            ({"cmd": "shell:open_url", "args": {"url": "velquor"}}, "refused to open velquor"),
        ]
        for message, error in cases:
            with self.subTest(message=message):
                answer = self.call(message)
                self.assertEqual(answer.get("reply"), {"ok": False, "error": error}, answer)

        # An https address goes to the launcher (which, with no browser registered here, fails with its
        # own text): it is not refused by the pattern.
        answer = self.call({"cmd": "shell:open_url", "args": {"url": "https://app.velquor.in/"}})
        reply = answer["reply"]
        if not reply["ok"]:
            self.assertFalse(reply["error"].startswith("refused to open"), reply)

        # A message that is not of the bridge's form makes postMessage reject.
        self.assertEqual(self.call("app_info"), {"refused": "message must be an object"})
        self.assertEqual(self.call({"args": {}}), {"refused": "message needs a command name in `cmd`"})

    def test_event_from_a_backend_thread_reaches_the_page(self):
        self.driver.execute_script(
            """
            window.__vqSeen = [];
            const host = window.__vqHost || (window.__vqHost = {emit() {}, channel() {}});
            const original = host.emit.bind(host);
            host.emit = (name, payload) => { window.__vqSeen.push([name, payload]); return original(name, payload); };
            """)
        answer = self.call({"cmd": "e2e_emit_event", "args": {}})
        self.assertEqual(answer.get("reply"), {"ok": True, "value": None}, answer)
        self.wait_for(lambda: len(self.driver.execute_script("return window.__vqSeen")) > 0, "vq-event")
        name, payload = self.driver.execute_script("return window.__vqSeen[0]")
        self.assertEqual(name, "vq-event")
        self.assertEqual(payload, {"type": "sync_progressed",
                                   "operation_id": "0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d",
                                   "done": 3, "total": 8})

    def test_progress_channel_messages_arrive_in_order_before_the_answer(self):
        text = self.driver.execute_async_script(
            RELAY_POST + """
            const done = arguments[arguments.length - 1];
            const seen = [];
            const host = window.__vqHost || (window.__vqHost = {emit() {}, channel() {}});
            const original = host.channel.bind(host);
            host.channel = (id, message) => { seen.push([id, message]); return original(id, message); };
            relayPost({cmd: 'e2e_channel', args: {path: '/tmp/a.pdf', onProgress: {__vqChannel: 41}}})
              .then((answer) => done(JSON.stringify(Object.assign(answer, {seen: seen.slice()}))));
            """)
        answer = json.loads(text)
        self.assertEqual(answer["reply"], {"ok": True, "value": {"opened": True, "stranger": False}})
        self.assertEqual(answer["seen"], [[41, {"sent": i * 100, "total": 500}] for i in range(1, 6)])

    def test_no_frame_but_the_top_page_reaches_the_host(self):
        # The page's own world has no handler: only the relay, in the host's world of the top frame.
        self.assertTrue(self.driver.execute_script(
            "return !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vq);"))
        self.driver.execute_script("""
            for (const [name, sandbox, src] of [["opaque", "allow-scripts", null], ["same", null, null],
                                                ["other", null, "https://example.com/"]]) {
                const f = document.createElement("iframe");
                f.name = name;
                if (sandbox) f.setAttribute("sandbox", sandbox);
                if (src) f.src = src; else f.srcdoc = "<p>frame</p>";
                document.body.appendChild(f);
            }""")
        time.sleep(1.0)
        probe = """
            const done = arguments[arguments.length - 1];
            const out = {href: String(location.href),
                         handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vq)};
            try {
                out.taken = !window.top.dispatchEvent(new CustomEvent("vq-host-call",
                    {detail: JSON.stringify({id: 7, message: {cmd: "app_info", args: {}}}), cancelable: true}));
            } catch (e) {
                out.taken = false;
                out.refused = String(e && e.name || e);
            }
            done(JSON.stringify(out));
            """
        seen = {}
        for name in ("opaque", "same", "other"):
            try:
                self.driver.switch_to.frame(name)
                seen[name] = json.loads(self.driver.execute_async_script(probe))
            except Exception as e:  # a frame that never loaded has no document to run in
                seen[name] = {"unreachable": type(e).__name__}
            finally:
                self.driver.switch_to.default_content()
        sys.stderr.write("frames: %s\n" % json.dumps(seen))
        for name, result in seen.items():
            self.assertFalse(result.get("handler", False), name)
        # A frame of an opaque origin cannot reach the top window's relay at all.
        self.assertFalse(seen["opaque"].get("taken", False), seen["opaque"])
        # A frame of another origin never loads (the navigation is refused): it stays the empty document
        # of the page's own origin, which a same-origin frame could reach the top page from anyway.
        self.assertNotIn("example.com", seen["other"].get("href", ""))
        # The top page still calls the host.
        self.assertTrue(self.call({"cmd": "app_info", "args": {}})["reply"]["ok"])

    def test_other_pages_and_windows_are_refused(self):
        start = self.driver.current_url
        self.driver.execute_script("window.location.href = 'https://example.com/';")
        time.sleep(1.0)
        self.assertEqual(self.driver.current_url, start)
        opened = self.driver.execute_script("return window.open('vq://app/index.html') === null;")
        self.assertTrue(opened)
        self.assertEqual(len(self.driver.window_handles), 1)
        # Still answering after the refusals.
        self.assertTrue(self.call({"cmd": "app_info", "args": {}})["reply"]["ok"])


class StartupSuite(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vq-e2e-")
        self.env = private_env(self.root)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_second_launch_hands_over_and_exits_zero(self):
        out_path = os.path.join(self.root, "first.log")
        with open(out_path, "w") as out:
            first = subprocess.Popen([ARGS.program], env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                     cwd=self.root)
        try:
            sock = os.path.join(self.env["XDG_RUNTIME_DIR"], "in.velquor.desktop", "instance.sock")
            deadline = time.time() + 20
            while not os.path.exists(sock) and time.time() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(sock), "the first instance does not listen")
            self.assertEqual(os.stat(sock).st_mode & 0o777, 0o600)
            time.sleep(1.0)  # its window and setup hook
            second = subprocess.run([ARGS.program, "--from-test", "x y"], env=self.env, cwd="/",
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
            self.assertIsNone(first.poll(), "the first instance ended")
            deadline = time.time() + 10
            record = None
            while record is None and time.time() < deadline:
                with open(out_path) as f:
                    for line in f:
                        if "second instance attempted" in line:
                            record = json.loads(line)
                time.sleep(0.1)
            self.assertIsNotNone(record, "no handover record")
            self.assertEqual(record["fields"]["message"], "second instance attempted; focusing main window")
            self.assertEqual(record["fields"]["args"], '["%s", "--from-test", "x y"]' % ARGS.program)
            self.assertEqual(record["fields"]["cwd"], '"/"')
            # The second process opened no window and ran no setup: it wrote only its start record.
            self.assertNotIn("secret vault", second.stdout)
            # The first instance may still be opening its store when the second one has been handed
            # over (on a loaded machine): wait for its record rather than read the log once.
            deadline = time.time() + 20
            while True:
                with open(out_path) as f:
                    first_log = f.read()
                if "durable store: SQLite (SQLCipher)" in first_log or time.time() > deadline:
                    break
                time.sleep(0.1)
            self.assertIn("durable store: SQLite (SQLCipher)", first_log)
            self.assertNotIn("window icon", first_log)
        finally:
            first.terminate()
            first.wait(timeout=10)

    def start_first(self, name):
        out_path = os.path.join(self.root, name)
        out = open(out_path, "w")
        first = subprocess.Popen([ARGS.program], env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                 cwd=self.root)
        out.close()
        deadline = time.time() + 30
        while time.time() < deadline:
            with open(out_path) as f:
                if "durable store: SQLite (SQLCipher)" in f.read():
                    return first, out_path
            if first.poll() is not None:
                break
            time.sleep(0.1)
        first.kill()
        self.fail("the first instance did not open its store")

    def test_termination_signals_end_in_order_with_exit_code_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                first, out_path = self.start_first("signal-%d.log" % sig)
                try:
                    first.send_signal(sig)
                    self.assertEqual(first.wait(timeout=20), 0)
                finally:
                    if first.poll() is None:
                        first.kill()
                with open(out_path) as f:
                    log = f.read()
                self.assertIn("ending on a signal", log)
                # The database was closed: its write-ahead log was folded back and removed.
                data = os.path.join(self.env["XDG_DATA_HOME"], "in.velquor.desktop")
                self.assertTrue(os.path.exists(os.path.join(data, "velquor.db")))
                self.assertFalse(os.path.exists(os.path.join(data, "velquor.db-wal")), os.listdir(data))

    def test_a_start_with_another_runtime_folder_does_not_share_the_data_folder(self):
        first, _ = self.start_first("first.log")
        try:
            for runtime in (os.path.join(self.root, "other-run"), None):
                env = dict(self.env)
                if runtime:
                    os.makedirs(runtime, mode=0o700)
                    env["XDG_RUNTIME_DIR"] = runtime
                else:
                    env.pop("XDG_RUNTIME_DIR")
                second = subprocess.run([ARGS.program], env=env, cwd="/", capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(second.returncode, 1, second.stdout + second.stderr)
                self.assertIn("another instance of the program is using", second.stderr)
                self.assertNotIn("secret vault", second.stdout)
                self.assertIsNone(first.poll(), "the first instance ended")
        finally:
            first.terminate()
            first.wait(timeout=20)

    def test_env_file_then_no_display_ends_with_exit_code_one(self):
        # A ".env" two folders up is read before logging starts: its filter applies from the first record,
        # unless the environment has the variable itself.
        cwd = os.path.join(self.root, "a", "b")
        os.makedirs(cwd)
        cases = [
            ("info", None, ["loaded .env", "velquor desktop starting", "error while building the application"]),
            ("error", None, ["error while building the application"]),
            ("error", "info", ["loaded .env", "velquor desktop starting", "error while building the application"]),
        ]
        for in_file, in_env, messages in cases:
            with self.subTest(in_file=in_file, in_env=in_env):
                with open(os.path.join(self.root, ".env"), "w") as f:
                    f.write("VELQUOR_LOG=%s\n" % in_file)
                # A file others may write is passed over, whatever this machine's umask makes of it.
                os.chmod(os.path.join(self.root, ".env"), 0o600)
                env = dict(self.env)
                env.pop("DISPLAY", None)
                env.pop("WAYLAND_DISPLAY", None)
                if in_env:
                    env["VELQUOR_LOG"] = in_env
                run = subprocess.run([ARGS.program], env=env, cwd=cwd, capture_output=True, text=True,
                                     timeout=30)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                records = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
                self.assertEqual([r["fields"]["message"] for r in records], messages, run.stdout)
                self.assertEqual(records[-1]["level"], "ERROR")
                if len(records) == 3:
                    self.assertEqual(records[0]["fields"]["path"], os.path.join(self.root, ".env"))
                    self.assertEqual(records[1]["fields"]["version"], "0.8.1")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--webdriver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("suite", choices=["window", "bridge", "startup"])
    ARGS, rest = parser.parse_known_args()
    suite = {"window": WindowSuite, "bridge": BridgeSuite, "startup": StartupSuite}[ARGS.suite]
    tests = unittest.defaultTestLoader.loadTestsFromTestCase(suite)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)


if __name__ == "__main__":
    main()
