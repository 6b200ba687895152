#!/usr/bin/python3
"""End to end in the real window against the stand-ins for Tally, the cloud and the integrations API:
sign in, bind the company open in Tally, start a push, watch its progress reach done, see the history row.

Run under Xvfb: tally_sync_test.py --program ... --fake-tally ... --fake-cloud ... --fake-integrations ...
    --tally-scenario ... --cloud-scenario ... --integrations-scenario ... --artifacts ...
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By

import e2e_test


class StandIn:
    """A stand-in program, started and read until it prints the line that names its address."""

    def __init__(self, args, pattern):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        deadline = time.time() + 15
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.search(pattern, line)
            if m:
                self.match = m
                return
        self.stop()
        raise RuntimeError("stand-in did not start: " + " ".join(args))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class TallySync(e2e_test.Driven):
    def setUp(self):
        self.stand_ins = []
        try:
            tally = StandIn([ARGS.fake_tally, "--scenario", ARGS.tally_scenario], r"listening on 127\.0\.0\.1:(\d+)")
            self.stand_ins.append(tally)
            cloud = StandIn([ARGS.fake_cloud, "--scenario", ARGS.cloud_scenario], r"(\{.*\"api_url\".*\})")
            self.stand_ins.append(cloud)
            integrations = StandIn([ARGS.fake_integrations, "--scenario", ARGS.integrations_scenario],
                                   r"listening on (http://127\.0\.0\.1:\d+)")
            self.stand_ins.append(integrations)
            self.tally_port = tally.match.group(1)
            self.api_url = json.loads(cloud.match.group(1))["api_url"]
            self.integrations_url = integrations.match.group(1)
            super().setUp()
        except Exception:
            self.stop_stand_ins()
            raise

    def adjust_env(self, env):
        env["TALLY_HOST"] = "127.0.0.1"
        env["TALLY_PORT"] = self.tally_port
        env["VELQUOR_API_URL"] = self.api_url
        env["VELQUOR_INTEGRATIONS_URL"] = self.integrations_url

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.stop_stand_ins()

    def stop_stand_ins(self):
        for s in reversed(self.stand_ins):
            s.stop()

    def find(self, xpath):
        return self.driver.find_element(By.XPATH, xpath)

    def shown(self, xpath):
        return any(e.is_displayed() for e in self.driver.find_elements(By.XPATH, xpath))

    def text(self, xpath):
        return " ".join(e.get_attribute("textContent") for e in self.driver.find_elements(By.XPATH, xpath))

    def shot(self, name):
        time.sleep(0.6)
        self.assertTrue(self.driver.save_screenshot(os.path.join(e2e_test.ARGS.artifacts, name)))

    def test_bind_the_open_company_push_and_see_the_history(self):
        os.makedirs(e2e_test.ARGS.artifacts, exist_ok=True)
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in to Velquor']"), "the sign-in screen")
        self.find("//input[@id='email']").send_keys("demo@velquor.test")
        self.find("//input[@id='password']").send_keys("correct horse battery")
        self.find("//form[@aria-label='Sign in']//button[@type='submit']").click()
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Select a company']"), "the company picker")
        self.find("//button[@role='listitem'][.//*[normalize-space()='Acme Traders']]").click()

        card = "//*[@data-testid='tally-connect']"
        self.wait_for(lambda: self.shown(card + "//h2[normalize-space()='Connect Acme Traders to Tally']"),
                      "the unbound card", 30)
        self.assertIn("connected", self.text("//*[@data-testid='tally-conn-footer']"))
        self.shot("tally-sync-unbound.png")
        self.find(card + "//button[normalize-space()='Connect & bind']").click()
        self.wait_for(lambda: self.shown(card + "//h2[starts-with(normalize-space(), 'Connected to Acme Traders')]"),
                      "the bound card", 30)
        self.shot("tally-sync-bound.png")

        self.find(card + "//button[normalize-space()='Sync now']").click()
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sync from Tally']"), "the sync view")
        self.wait_for(lambda: self.shown("//*[@data-testid='group-row']"), "the progress by group", 60)
        self.shot("tally-sync-progress.png")
        # Every record of the stand-in company is accepted (one vendor with a warning).
        done = "//*[@data-testid='push-progress']//h2[normalize-space()='Sync complete']"
        self.wait_for(lambda: self.shown(done), "the push to finish", 120)
        self.assertEqual(self.text("//*[@data-testid='progress-percent']").strip(), "100%")
        self.assertRegex(self.text("//*[@data-testid='progress-summary']"), r"^[\d,]+ applied.* of [\d,]+ records$")
        self.assertRegex(self.text("//*[@data-testid='sync-subtitle']"), r"^Last synced ")
        self.shot("tally-sync-done.png")

        self.find("//button[normalize-space()='Activity']").click()
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sync history']"), "the history")
        row = "//table//tr[td[normalize-space()='Sync from Tally']]"
        self.wait_for(lambda: self.shown(row), "the history row")
        self.assertEqual(self.text(row + "//*[@data-testid='history-status']").strip(), "Synced")
        self.shot("tally-sync-history.png")


ARGS = None


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver", default="/usr/bin/WebKitWebDriver")
    for name in ("fake-tally", "fake-cloud", "fake-integrations", "tally-scenario", "cloud-scenario",
                 "integrations-scenario", "artifacts"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    e2e_test.ARGS = argparse.Namespace(program=ARGS.program, host=ARGS.program, webdriver=ARGS.webdriver,
                                       artifacts=ARGS.artifacts)
    tests = unittest.defaultTestLoader.loadTestsFromTestCase(TallySync)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
