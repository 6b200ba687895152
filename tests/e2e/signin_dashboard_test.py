#!/usr/bin/python3
"""End to end in the real window against the fake cloud: sign in with a password, pick a company,
read the overview tab of the dashboard.

Run under Xvfb: signin_dashboard_test.py --program ... --fake-cloud ... --scenario ... --artifacts ...
"""

import argparse
import json
import os
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By

import e2e_test


class SignInToDashboard(e2e_test.Driven):
    def setUp(self):
        self.record = os.path.join(e2e_test.ARGS.artifacts, "signin-dashboard-requests.jsonl")
        os.makedirs(e2e_test.ARGS.artifacts, exist_ok=True)
        if os.path.exists(self.record):
            os.remove(self.record)
        self.cloud = subprocess.Popen(
            [ARGS.fake_cloud, "--scenario", ARGS.scenario, "--record", self.record],
            stdout=subprocess.PIPE, text=True)
        line = self.cloud.stdout.readline()
        if not line:
            self.cloud.wait(5)
            self.fail("the fake cloud did not start")
        self.api_url = json.loads(line)["api_url"]
        try:
            super().setUp()
        except Exception:
            self.stop_cloud()
            raise

    def adjust_env(self, env):
        env["VELQUOR_API_URL"] = self.api_url

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.stop_cloud()

    def stop_cloud(self):
        self.cloud.terminate()
        try:
            self.cloud.wait(10)
        except subprocess.TimeoutExpired:
            self.cloud.kill()

    def find(self, xpath):
        return self.driver.find_element(By.XPATH, xpath)

    def shown(self, xpath):
        return any(e.is_displayed() for e in self.driver.find_elements(By.XPATH, xpath))

    def requests_to(self, path):
        with open(self.record) as f:
            return [r for r in map(json.loads, f) if r.get("path") == path]

    def shot(self, name):
        time.sleep(0.6)
        self.assertTrue(self.driver.save_screenshot(os.path.join(e2e_test.ARGS.artifacts, name)))

    def test_sign_in_pick_a_company_and_read_the_overview(self):
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Sign in to Velquor']"), "the sign-in screen")
        self.find("//input[@id='email']").send_keys("priya@acme.test")
        self.find("//input[@id='password']").send_keys("correct horse battery")
        self.find("//form[@aria-label='Sign in']//button[@type='submit']").click()

        # Two companies and none active: the picker.
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Select a company']"), "the company picker")
        self.shot("signin-dashboard-picker.png")
        self.find("//button[@role='listitem'][.//*[normalize-space()='Acme Traders']]").click()

        self.wait_for(lambda: self.shown("//aside[@aria-label='Sidebar']"), "the workspace")
        self.find("//nav[@aria-label='Sections']//button[.//*[normalize-space()='Dashboard']]").click()
        texts_of = lambda: self.driver.execute_script(
            "return [...document.querySelectorAll('[data-testid=kpi]')].map((e) => e.textContent)")
        self.wait_for(lambda: len(texts_of()) == 8, "the overview tiles", 30)
        texts = texts_of()
        self.assertIn("₹12,34,567.89", texts[0])
        self.assertIn("₹8,45,000", texts[1])
        self.assertIn("4.50%", texts[1])
        self.assertIn("18.46%", texts[3])
        self.assertIn("12.34%", texts[4])
        self.assertIn("₹0", texts[5])
        self.assertIn("—", texts[6])
        self.assertIn("8 months", texts[7])
        self.wait_for(lambda: self.find("//*[@data-testid='gauge-score']").get_attribute("textContent") == "72",
                      "the health gauge")
        self.wait_for(lambda: self.shown("//*[normalize-space()='HDFC Current']"), "the bank balances")
        self.shot("signin-dashboard-overview.png")

        # The figures came from the cloud for the chosen company, with the session's token.
        cards = self.requests_to("/api/v1/dashboards/overview_cards")
        self.assertTrue(cards, "no request for the overview cards")
        headers = {name.lower(): value for name, value in cards[-1]["headers"]}
        self.assertEqual(headers.get("x-company-id"), "101")
        # The record keeps no token; the fake answered only because it was the session's.
        self.assertIn("authorization", headers)
        sign_in = self.requests_to("/api/v1/sign_in_with_password")
        self.assertEqual(len(sign_in), 1)


ARGS = None


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--fake-cloud", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    e2e_test.ARGS = argparse.Namespace(program=ARGS.program, host=ARGS.program, webdriver=ARGS.webdriver,
                                       artifacts=ARGS.artifacts)
    tests = unittest.defaultTestLoader.loadTestsFromTestCase(SignInToDashboard)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
