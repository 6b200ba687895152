#!/usr/bin/python3
"""The journeys a user walks, end to end in the real window against the demo stand-ins: the fake cloud with
the demo account, the fake Tally with the demo company open, the fake integrations service. Each journey is
its own test and leaves a screenshot of each step under --artifacts (journey-<name>-<step>.png). A journey
whose commands still answer VQ-APP-NOT-READY is skipped, naming them.

Run under Xvfb: journeys_test.py --program ... --webdriver ... --fake-cloud ... --fake-tally ...
                --fake-integrations ... --source <repository root> --artifacts ...
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

import e2e_test

ARGS = None
NOT_READY = "VQ-APP-NOT-READY"
DEMO_EMAIL = "demo@velquor.test"
DEMO_PASSWORD = "velquor-demo"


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
        raise RuntimeError("the stand-in %s did not start" % self.name)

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


class Journeys(e2e_test.Driven):
    def setUp(self):
        self.stand_root = tempfile.mkdtemp(prefix="vq-journey-")
        self.record = os.path.join(self.stand_root, "cloud-requests.jsonl")
        scenarios = os.path.join(ARGS.source, "tests", "support")
        self.cloud = StandIn("cloud", [ARGS.fake_cloud, "--scenario",
                                       os.path.join(scenarios, "fake_cloud", "scenarios", "demo.json"),
                                       "--record", self.record], r'"api_url":"([^"]+)"', self.stand_root)
        self.tally = StandIn("tally", [ARGS.fake_tally, "--scenario",
                                       os.path.join(scenarios, "fake_tally", "scenarios", "demo.json")],
                             r"listening on 127\.0\.0\.1:(\d+)", self.stand_root)
        self.integrations = StandIn("integrations", [ARGS.fake_integrations, "--scenario",
                                                     os.path.join(scenarios, "fake_integrations", "scenarios",
                                                                  "demo.json")],
                                    r"listening on (http://127\.0\.0\.1:\d+)", self.stand_root)
        self.shots = 0
        try:
            self.api_url = self.cloud.start().group(1)
            self.tally_port = self.tally.start().group(1)
            self.integrations_url = self.integrations.start().group(1)
            super().setUp()
        except Exception:
            self.stop_stand_ins()
            raise

    def adjust_env(self, env):
        env["VELQUOR_API_URL"] = self.api_url
        env["VELQUOR_INTEGRATIONS_URL"] = self.integrations_url
        env["TALLY_HOST"] = "127.0.0.1"
        env["TALLY_PORT"] = self.tally_port

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.stop_stand_ins()

    def stop_stand_ins(self):
        for stand_in in (self.cloud, self.tally, self.integrations):
            stand_in.stop()
        shutil.rmtree(self.stand_root, ignore_errors=True)

    # --- the window ---

    def restart_program(self):
        """Ends the program and starts it again on the same data folders, as a user closing and reopening it."""
        try:
            self.driver.quit()
        except Exception:
            pass  # the program was killed
        self.service.stop()
        options = Options()
        options.binary_location = self.program_path()
        options.add_argument("--automation")
        options.set_capability("browserName", "velquor")
        self.service = Service(executable_path=ARGS.webdriver, log_path=self.driver_log, env=self.env)
        self.service.start()
        self.driver = webdriver.Remote(command_executor=self.service.service_url, options=options)
        self.driver.set_script_timeout(20)
        self.wait_for(lambda: self.driver.execute_script("return document.readyState") == "complete",
                      "page load")

    def shown(self, xpath):
        return any(e.is_displayed() for e in self.driver.find_elements(By.XPATH, xpath))

    def find(self, xpath):
        return self.driver.find_element(By.XPATH, xpath)

    def body_text(self):
        return self.driver.execute_script("return document.body.innerText")

    def shot(self, step):
        """Keeps a picture of the window once two frames have been painted after the last change."""
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        time.sleep(0.5)  # transitions of the screens (fades of 200-300 ms) end before the picture
        self.shots += 1
        name = "journey-%s-%02d-%s.png" % (self._testMethodName.replace("test_", ""), self.shots, step)
        os.makedirs(ARGS.artifacts, exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(os.path.join(ARGS.artifacts, name)))

    def requests_to(self, path):
        with open(self.record) as f:
            return [r for r in map(json.loads, f) if r.get("path") == path]

    def skip_unless_ready(self, *probes):
        """Skips the journey when one of the probes, (command, arguments) pairs whose arguments name nothing
        or that have nothing to act on, still answers VQ-APP-NOT-READY; so the probe changes no state."""
        waiting = []
        for command, args in probes:
            answer = self.call({"cmd": command, "args": args})
            error = (answer.get("reply") or {}).get("error")
            code = error.get("code") if isinstance(error, dict) else error
            if code == NOT_READY:
                waiting.append(command)
        if waiting:
            self.skipTest("not built yet (%s answers %s)" % (", ".join(waiting), NOT_READY))

    # --- steps shared by the journeys ---

    def sign_in_with_password(self):
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in to Velquor']"), "the sign-in screen", 30)
        self.shot("sign-in")
        self.find("//input[@id='email']").send_keys(DEMO_EMAIL)
        self.find("//input[@id='password']").send_keys(DEMO_PASSWORD)
        self.find("//form[@aria-label='Sign in']//button[@type='submit']").click()

    def choose_company(self, name="Acme Traders"):
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Select a company']"), "the company picker", 30)
        self.shot("company-picker")
        self.find("//button[@role='listitem'][.//*[normalize-space()='%s']]" % name).click()
        self.wait_for(lambda: self.shown("//aside[@aria-label='Sidebar']"), "the workspace", 30)

    def section(self, label):
        self.find("//nav[@aria-label='Sections']//button[.//*[normalize-space()='%s']]" % label).click()

    def read_dashboard(self):
        self.section("Dashboard")
        texts_of = lambda: self.driver.execute_script(
            "return [...document.querySelectorAll('[data-testid=kpi]')].map((e) => e.textContent)")
        self.wait_for(lambda: len(texts_of()) == 8, "the overview tiles", 30)
        texts = texts_of()
        self.assertIn("₹12,34,567.89", texts[0])
        self.assertIn("₹8,45,000", texts[1])
        self.wait_for(lambda: self.shown("//*[normalize-space()='HDFC Current']"), "the bank balances", 30)
        self.shot("dashboard")

    def open_tally(self):
        self.section("Tally")
        self.wait_for(lambda: self.shown("//*[@data-testid='tally-connect']"), "the Tally card", 30)

    def card_text(self):
        return self.find("//*[@data-testid='tally-connect']").text

    def bind_open_company(self):
        self.open_tally()
        connect = "//*[@data-testid='tally-connect']//button[normalize-space()='Connect & bind']"
        self.wait_for(lambda: self.shown(connect) and self.find(connect).is_enabled(), "the Connect & bind button",
                      60)
        self.shot("tally-card-unbound")
        self.find(connect).click()
        self.wait_for(lambda: "Connected to Acme Traders" in self.card_text(), "the bound card", 60)
        self.shot("tally-card-bound")

    # --- the journeys ---

    def test_sign_in_with_password_choose_a_company_read_the_dashboard(self):
        self.sign_in_with_password()
        self.choose_company()
        self.read_dashboard()
        self.assertEqual(len(self.requests_to("/api/v1/sign_in_with_password")), 1)
        cards = self.requests_to("/api/v1/dashboards/overview_cards")
        self.assertTrue(cards, "no request for the overview cards")
        headers = {name.lower(): value for name, value in cards[-1]["headers"]}
        self.assertEqual(headers.get("x-company-id"), "101")

        # Closed and started again: the session and the chosen company are kept.
        self.restart_program()
        self.wait_for(lambda: self.shown("//aside[@aria-label='Sidebar']"), "the workspace after a restart", 30)
        self.wait_for(lambda: DEMO_EMAIL in self.body_text() and "Acme Traders" in self.body_text(),
                      "the account after a restart", 30)
        self.shot("restarted")
        self.assertEqual(len(self.requests_to("/api/v1/sign_in_with_password")), 1)

    def test_sign_in_with_a_one_time_code(self):
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in to Velquor']"), "the sign-in screen", 30)
        self.find("//form[@aria-label='Sign in']//button[normalize-space()='Sign In with Email OTP']").click()
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in with Email OTP']"), "the code request", 20)
        self.find("//input[@id='otp-email']").send_keys(DEMO_EMAIL)
        self.shot("code-request")
        self.find("//form[@aria-label='Sign in with a code']//button[@type='submit']").click()
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Enter your code']"), "the code step", 30)
        for i, digit in enumerate("42424"):
            self.find("//input[@aria-label='Digit %d']" % (i + 1)).send_keys(digit)
        self.shot("code-typed")
        # The sixth digit submits the code by itself.
        self.find("//input[@aria-label='Digit 6']").send_keys("2")
        self.choose_company("Bharat Stores")
        self.shot("workspace")
        self.wait_for(lambda: DEMO_EMAIL in self.body_text(), "the account in the sidebar")
        self.assertEqual(len(self.requests_to("/api/v1/sign_in_otp_code")), 1)
        self.assertEqual(len(self.requests_to("/api/v1/sign_in")), 1)
        self.assertEqual(self.requests_to("/api/v1/sign_in_with_password"), [])

    def test_bind_the_open_company(self):
        self.sign_in_with_password()
        self.choose_company()
        self.bind_open_company()
        self.assertIn("Open company matches", self.card_text())
        self.assertIn("connected", self.find("//*[@data-testid='tally-conn-footer']").text)

    def history_statuses(self):
        return [e.text for e in self.driver.find_elements(By.XPATH, "//*[@data-testid='history-status']")]

    def first_push(self):
        self.bind_open_company()
        self.find("//*[@data-testid='tally-connect']//button[normalize-space()='Sync now']").click()
        self.wait_for(lambda: self.shown("//*[@data-testid='sync-subtitle']"), "the sync view", 30)
        self.shot("sync-running")

    def wait_for_synced(self, count):
        self.section("Tally")
        self.find("//aside[@aria-label='Sidebar']//button[normalize-space()='Overview']").click()
        self.wait_for(lambda: self.history_statuses().count("Synced") >= count,
                      "%d synced sessions in the history" % count, 300)

    def edited_scenario(self):
        """The demo company with one ledger's details changed in Tally: a higher AlterID, as Tally gives."""
        with open(os.path.join(ARGS.source, "tests", "support", "fake_tally", "scenarios", "demo.json")) as f:
            scenario = json.load(f)
        company = scenario["companies"][0]
        top = max(r["alter_id"] for key in ("groups", "ledgers", "stock", "vouchers") for r in company[key])
        ledger = next(l for l in company["ledgers"] if l["name"] == "Bose Steel LLP")
        ledger["alter_id"] = top + 1
        ledger["phone"] = "+91 98220 11223"
        path = os.path.join(self.stand_root, "edited.json")
        with open(path, "w") as f:
            json.dump(scenario, f, ensure_ascii=False)
        return path

    def test_first_push_history_and_automatic_sync(self):
        self.skip_unless_ready(("tally_push_cancel", {}))
        self.sign_in_with_password()
        self.choose_company()
        self.first_push()
        self.wait_for_synced(1)
        self.shot("history-first")
        rows = self.driver.find_elements(By.XPATH, "//*[@data-testid='history-status']/ancestor::tr")
        self.assertEqual(len(rows), 1)
        applied, total = re.search(r"([\d,]+) / ([\d,]+)", rows[0].text).groups()
        self.assertEqual(applied, total)
        self.assertGreater(int(total.replace(",", "")), 800)

        # An edit in Tally: the same company again, one ledger changed; the automatic sync pushes it.
        self.tally.stop()
        self.tally.argv[self.tally.argv.index("--scenario") + 1] = self.edited_scenario()
        self.tally.start(["--port", self.tally_port])
        self.wait_for_synced(2)
        self.shot("history-automatic")
        rows = self.driver.find_elements(By.XPATH, "//*[@data-testid='history-status']/ancestor::tr")
        self.assertEqual(len(rows), 2)
        counts = sorted(tuple(int(n.replace(",", "")) for n in re.search(r"([\d,]+) / ([\d,]+)", r.text).groups())
                        for r in rows)
        # The later session carries only what changed, all of it applied.
        self.assertEqual(counts[0][0], counts[0][1])
        self.assertGreaterEqual(counts[0][1], 1)
        self.assertLess(counts[0][1], counts[1][1])

    def test_upload_the_sample_invoice(self):
        self.sign_in_with_password()
        self.choose_company()
        document = os.path.join(ARGS.source, "tests", "fixtures", "documents", "invoice.pdf")
        # The program reads only a file the user picked in its own file dialog; a path handed over any
        # other way is refused.
        refused = self.call({"cmd": "uploads_upload_file",
                             "args": {"path": document, "onProgress": {"__vqChannel": 7}}})
        self.assertFalse(refused["reply"]["ok"], refused)
        self.assertEqual(refused["reply"]["error"]["code"], "VQ-UPLOAD-READ")
        self.assertEqual([r for r in self.requests_to("/api/v1/velq_uploads/presigned_url")], [])
        self.section("VelqUploads")
        self.shot("uploads")
        self.skipTest("the upload itself goes through the system's file dialog, which this journey does not "
                      "drive yet")

    def test_extracted_reviewed_posted_reconciled_and_deleted(self):
        nothing = {"kind": "purchase", "id": "00000000-0000-4000-8000-000000000000"}
        self.skip_unless_ready(("uploads_reconcile_pushed", nothing), ("uploads_delete_posted", nothing))
        self.skipTest("the review, posting, reconcile and delete steps of this journey are not written yet")

    def test_tally_closed_while_running_then_opened_again(self):
        self.sign_in_with_password()
        self.choose_company()
        self.bind_open_company()
        footer = lambda: self.find("//*[@data-testid='tally-conn-footer']").text

        self.tally.stop()
        self.wait_for(lambda: "Open Acme Traders in Tally" in self.card_text(), "the card to see Tally closed", 90)
        self.wait_for(lambda: "offline" in footer(), "the strip to say offline", 30)
        self.shot("tally-closed")
        self.assertNotIn("Connected to", self.card_text())

        self.tally.start(["--port", self.tally_port])
        self.wait_for(lambda: "Connected to Acme Traders" in self.card_text(), "the card to see Tally again", 90)
        self.wait_for(lambda: "connected" in footer() and "offline" not in footer(), "the strip to say connected", 30)
        self.shot("tally-back")
        self.assertIn("Open company matches", self.card_text())

    def program_pids(self):
        """The program's processes: the children of the driver that run our program."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                exe = os.readlink("/proc/%s/exe" % entry)
            except OSError:
                continue
            if parent == self.service.process.pid and os.path.samefile(exe, self.program_path()):
                found.append(int(entry))
        return found

    def test_killed_during_a_push_and_started_again(self):
        self.skip_unless_ready(("tally_push_cancel", {}))
        self.sign_in_with_password()
        self.choose_company()
        self.first_push()
        # Some batches settled, others not yet: the moment to pull the plug.
        progress = lambda: self.call({"cmd": "tally_push_status", "args": {}})["reply"]["value"]
        self.wait_for(lambda: progress()["applied"] > 0, "the first batches to settle", 120)
        snapshot = progress()
        self.assertLess(snapshot["applied"], snapshot["total"], snapshot)
        pids = self.program_pids()
        self.assertEqual(len(pids), 1, pids)
        os.kill(pids[0], signal.SIGKILL)
        self.wait_for(lambda: not os.path.exists("/proc/%d" % pids[0]) or
                      open("/proc/%d/stat" % pids[0]).read().rsplit(")", 1)[1].split()[0] == "Z",
                      "the program to end", 30)
        try:
            self.driver.quit()
        except Exception:
            pass  # its browser is gone
        self.restart_program()
        self.wait_for(lambda: self.shown("//aside[@aria-label='Sidebar']"), "the workspace after the kill", 60)
        self.shot("restarted")
        self.wait_for_synced(1)
        self.shot("history")
        rows = self.driver.find_elements(By.XPATH, "//*[@data-testid='history-status']/ancestor::tr")
        applied, total = (int(n.replace(",", "")) for n in re.search(r"([\d,]+) / ([\d,]+)", rows[0].text).groups())
        # Every record of the session applied once: none lost, none counted twice.
        self.assertEqual(applied, total)
        self.assertGreaterEqual(total, snapshot["total"])
        final = progress()
        self.assertEqual((final["failed"], final["in_progress"]), (0, 0), final)

    def test_sign_out_leaves_nothing_of_the_account(self):
        self.sign_in_with_password()
        self.choose_company()
        self.read_dashboard()
        self.find("//aside[@aria-label='Sidebar']//button[@aria-haspopup='menu']").click()
        self.wait_for(lambda: self.shown("//button[@role='menuitem'][normalize-space()='Logout']"), "the menu")
        self.shot("account-menu")
        self.find("//button[@role='menuitem'][normalize-space()='Logout']").click()
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in to Velquor']"), "the sign-in screen", 30)
        self.shot("signed-out")
        self.assertEqual(len(self.requests_to("/api/v1/sign_out")), 1)
        text = self.body_text()
        for trace in ("Acme Traders", "Bharat Stores", DEMO_EMAIL, "HDFC Current", "12,34,567"):
            self.assertNotIn(trace, text)

        # Started again on the same data: the vault holds no token, so the program asks for a sign-in and
        # sends the cloud nothing with a bearer.
        sent_before = sum(1 for _ in open(self.record))
        self.restart_program()
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in to Velquor']"), "the sign-in screen", 30)
        time.sleep(2)  # a start-up token check, were there a token, goes out at once
        self.shot("restarted")
        with open(self.record) as f:
            later = [json.loads(line) for line in f][sent_before:]
        self.assertEqual([r["path"] for r in later if any(n.lower() == "authorization" for n, _ in r["headers"])],
                         [])
        for trace in ("Acme Traders", "Bharat Stores", DEMO_EMAIL):
            self.assertNotIn(trace, self.body_text())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--fake-cloud", required=True)
    parser.add_argument("--fake-tally", required=True)
    parser.add_argument("--fake-integrations", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    e2e_test.ARGS = argparse.Namespace(program=ARGS.program, host=ARGS.program, webdriver=ARGS.webdriver,
                                       artifacts=ARGS.artifacts)
    loader = unittest.defaultTestLoader
    tests = loader.loadTestsFromNames(rest, Journeys) if rest else loader.loadTestsFromTestCase(Journeys)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
