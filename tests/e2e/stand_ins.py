"""The program in its window against the stand-ins: the fake cloud, and when a suite names them the fake
Tally and the fake integrations service, each started from a scenario and recording what it was asked;
and the window steps the suites share (sign in, choose a company, open a section, take a picture).

A suite subclasses StandInsTest, names its scenarios in scenarios(), and its main() reads its arguments with
parse_args() and runs with run().
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

import e2e_test

PROGRAMS = None  # a namespace with fake_cloud, and fake_tally and fake_integrations where used
DEMO_EMAIL = "demo@velquor.test"
DEMO_PASSWORD = "velquor-demo"


def parse_args(options):
    """Reads --program, --webdriver and the suite's own required options (the stand-ins' executables, its
    scenarios, --artifacts), and points the stand-ins and the window driver at them."""
    global PROGRAMS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver", default="/usr/bin/WebKitWebDriver")
    for name in options:
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    PROGRAMS = args
    e2e_test.ARGS = argparse.Namespace(program=args.program, host=args.program, webdriver=args.webdriver,
                                       artifacts=args.artifacts)
    return args, rest


def run(case, names=()):
    """Runs the tests of `case` (only those named, when names are given) and exits with the outcome."""
    loader = unittest.defaultTestLoader
    tests = loader.loadTestsFromNames(names, case) if names else loader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)


def source_scenario(source, stand_in, name="demo.json"):
    """A scenario of the repository: tests/support/<stand_in>/scenarios/<name>."""
    return os.path.join(source, "tests", "support", stand_in, "scenarios", name)


class StandIn:
    """One stand-in program, started with its output read until the line that names its address."""

    def __init__(self, name, argv, pattern, root):
        self.name, self.argv, self.pattern = name, argv, pattern
        self.err = open(os.path.join(root, name + ".err"), "w")
        self.process = None

    def start(self, extra=()):
        self.process = subprocess.Popen(self.argv + list(extra), stdout=subprocess.PIPE, stderr=self.err, text=True)
        deadline = time.time() + 30
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            found = re.search(self.pattern, line)
            if found:
                return found
        # What it said on its way out (a scenario it refused, a port in use) is the reason.
        self.err.flush()
        with open(self.err.name) as f:
            said = f.read()[-2000:].strip()
        raise RuntimeError("the stand-in %s did not start%s" % (self.name, ": " + said if said else ""))

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None


def read_record(path):
    """The lines of a stand-in's record file, as JSON."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


class StandInsTest(e2e_test.Driven):
    """Starts the stand-ins the suite names, then the program pointed at them."""

    def scenarios(self):
        """{"cloud": path, "tally": path or None, "integrations": path or None}."""
        raise NotImplementedError

    def setUp(self):
        self.stand_root = tempfile.mkdtemp(prefix="vq-stand-ins-")
        self.record = os.path.join(self.stand_root, "cloud-requests.jsonl")
        self.tally_record = os.path.join(self.stand_root, "tally-requests.jsonl")
        self.integrations_record = os.path.join(self.stand_root, "integrations-requests.jsonl")
        self.shots = 0
        self.tally = self.integrations = None
        self.api_url = self.tally_port = self.integrations_url = None
        chosen = self.scenarios()
        self.cloud = StandIn("cloud", [PROGRAMS.fake_cloud, "--scenario", chosen["cloud"], "--record", self.record],
                             r'"api_url":"([^"]+)"', self.stand_root)
        if chosen.get("tally"):
            self.tally = StandIn("tally", [PROGRAMS.fake_tally, "--scenario", chosen["tally"],
                                           "--record", self.tally_record],
                                 r"listening on 127\.0\.0\.1:(\d+)", self.stand_root)
        if chosen.get("integrations"):
            self.integrations = StandIn("integrations", [PROGRAMS.fake_integrations, "--scenario",
                                                         chosen["integrations"], "--record", self.integrations_record],
                                        r"listening on (http://127\.0\.0\.1:\d+)", self.stand_root)
        try:
            self.api_url = self.cloud.start().group(1)
            if self.tally:
                self.tally_port = self.tally.start().group(1)
            if self.integrations:
                self.integrations_url = self.integrations.start().group(1)
            super().setUp()
        except Exception:
            self.stop_stand_ins()
            raise

    def adjust_env(self, env):
        env["VELQUOR_API_URL"] = self.api_url
        if self.integrations_url:
            env["VELQUOR_INTEGRATIONS_URL"] = self.integrations_url
        if self.tally_port:
            env["TALLY_HOST"] = "127.0.0.1"
            env["TALLY_PORT"] = self.tally_port

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.stop_stand_ins()

    def stop_stand_ins(self):
        for stand_in in (self.cloud, self.tally, self.integrations):
            if stand_in is not None:
                stand_in.stop()
        shutil.rmtree(self.stand_root, ignore_errors=True)

    # --- the window ---

    def shown(self, xpath):
        return any(e.is_displayed() for e in self.driver.find_elements(By.XPATH, xpath))

    def find(self, xpath):
        return self.driver.find_element(By.XPATH, xpath)

    def body_text(self):
        return self.driver.execute_script("return document.body.innerText")

    def shot_name(self, step):
        """A file name given whole ("x.png") as it stands; a step's as journey-<test>-<nn>-<step>.png."""
        if step.endswith(".png"):
            return step
        return "journey-%s-%02d-%s.png" % (self._testMethodName.replace("test_", ""), self.shots, step)

    def shot(self, step):
        """Keeps a picture of the window once two frames have been painted after the last change."""
        # WebKit may hold back animation frames for a while on a loaded machine (many windows on one
        # display), and its driver has answered such a wait with a result it could not parse: the
        # picture is still worth taking then, so the wait for two frames is capped and only hoped for.
        try:
            self.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "const cap = setTimeout(() => done(false), 3000);"
                "requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(cap); done(true); }));")
        except WebDriverException:
            pass
        time.sleep(0.5)  # transitions of the screens (fades of 200-300 ms) end before the picture
        self.shots += 1
        os.makedirs(e2e_test.ARGS.artifacts, exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(os.path.join(e2e_test.ARGS.artifacts, self.shot_name(step))))

    def requests_to(self, path, server=None):
        """The fake cloud's recorded requests for `path` (on either server unless one is named)."""
        return [r for r in read_record(self.record)
                if r.get("path") == path and (server is None or r.get("server", "api") == server)]

    # --- steps ---

    def sign_in_with_password(self, email=DEMO_EMAIL, password=DEMO_PASSWORD):
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in to Velquor']"), "the sign-in screen", 30)
        self.shot("sign-in")
        self.find("//input[@id='email']").send_keys(email)
        self.find("//input[@id='password']").send_keys(password)
        self.find("//form[@aria-label='Sign in']//button[@type='submit']").click()

    def choose_company(self, name="Acme Traders"):
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Select a company']"), "the company picker", 30)
        self.shot("company-picker")
        self.find("//button[@role='listitem'][.//*[normalize-space()='%s']]" % name).click()
        self.wait_for(lambda: self.shown("//aside[@aria-label='Sidebar']"), "the workspace", 30)

    def section(self, label):
        self.find("//nav[@aria-label='Sections']//button[.//*[normalize-space()='%s']]" % label).click()
