#!/usr/bin/python3
"""End to end in the real window against the fake cloud: sign in with a password, pick a company,
read the overview tab of the dashboard; create a company from the picker, then switch in the top bar.

Run under Xvfb: signin_dashboard_test.py --program ... --fake-cloud ... --scenario ... --artifacts ...
"""

import socket

import stand_ins


class SignInToDashboard(stand_ins.StandInsTest):
    def scenarios(self):
        return {"cloud": ARGS.scenario}

    def adjust_env(self, env):
        super().adjust_env(env)
        # No Tally is open: the gateway's port is held without listening, so every call is refused at once.
        self.closed_port = socket.socket()
        self.closed_port.bind(("127.0.0.1", 0))
        env["TALLY_HOST"] = "127.0.0.1"
        env["TALLY_PORT"] = str(self.closed_port.getsockname()[1])

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            if getattr(self, "closed_port", None):
                self.closed_port.close()

    def company_header(self, path):
        sent = self.requests_to(path)
        self.assertTrue(sent, "no request to " + path)
        return {name.lower(): value for name, value in sent[-1]["headers"]}.get("x-company-id")

    def open_switcher(self):
        self.find("//header//button[@aria-haspopup='dialog']").click()
        self.wait_for(lambda: self.shown("//*[@role='dialog'][@aria-label='Your Companies']"), "the company list")

    def switcher_rows(self):
        """The names of the switcher's rows, in their order."""
        return self.driver.execute_script(
            "return [...document.querySelectorAll('[role=dialog][aria-label=\"Your Companies\"] button')]"
            ".map((b) => b.querySelector('.font-medium')?.textContent).filter(Boolean)")

    def test_sign_in_pick_a_company_and_read_the_overview(self):
        self.sign_in_with_password("priya@acme.test", "correct horse battery")
        # Two companies and none active: the picker.
        self.choose_company("Acme Traders")
        self.section("Dashboard")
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
        self.shot("overview")

        # The figures came from the cloud for the chosen company, with the session's token.
        cards = self.requests_to("/api/v1/dashboards/overview_cards")
        self.assertTrue(cards, "no request for the overview cards")
        headers = {name.lower(): value for name, value in cards[-1]["headers"]}
        self.assertEqual(headers.get("x-company-id"), "101")
        # The record keeps no token; the fake answered only because it was the session's.
        self.assertIn("authorization", headers)
        sign_in = self.requests_to("/api/v1/sign_in_with_password")
        self.assertEqual(len(sign_in), 1)

    def test_create_a_company_in_the_picker_then_switch_in_the_top_bar(self):
        self.sign_in_with_password("priya@acme.test", "correct horse battery")
        self.wait_for(lambda: self.shown("//h1[normalize-space()='Select a company']"), "the company picker", 30)
        self.find("//button[normalize-space()='Create a new company']").click()
        dialog = "//*[@role='dialog'][@aria-label='Create a new company']"
        name = dialog + "//input[@id='company-name']"
        # Tally is closed: the form is not prefilled, the country stays India.
        self.wait_for(lambda: self.shown(name), "the create form once Tally has answered", 30)
        self.assertEqual(self.find(dialog + "//input[@id='company-country']").get_attribute("value"), "India")
        self.assertEqual(self.find(name).get_attribute("value"), "")
        create = dialog + "//button[@type='submit']"
        self.assertFalse(self.find(create).is_enabled())
        self.find(name).send_keys("  Kaveri Foods ")
        self.find(dialog + "//input[@id='company-gstin']").send_keys("29AAACK1234K1Z")
        self.wait_for(lambda: self.shown("//*[normalize-space()='A GSTIN is usually 15 characters — please "
                                         "double-check.']"), "the GSTIN warning")
        self.shot("create-dialog")
        self.find(create).click()

        # The new company is the active one at once: the workspace opens on it, its dashboard asked for it.
        self.wait_for(lambda: self.shown("//aside[@aria-label='Sidebar']"), "the workspace", 30)
        self.wait_for(lambda: "Created Kaveri Foods" in self.body_text(), "the creation notice")
        self.wait_for(lambda: self.shown("//header//button[@title='Kaveri Foods']"), "the new company in the top bar")
        created = self.requests_to("/api/v1/companies")
        self.assertEqual([r["method"] for r in created], ["POST"])
        headers = {n.lower(): v for n, v in created[0]["headers"]}
        self.assertNotIn("x-company-id", headers, "nothing was active or bound, so no company scope")
        self.assertEqual(len(self.requests_to("/api/v1/users/user_companies")), 1)
        self.section("Dashboard")
        self.wait_for(lambda: self.requests_to("/api/v1/dashboards/overview_cards"), "the new company's overview", 30)
        self.assertEqual(self.company_header("/api/v1/dashboards/overview_cards"), "103")
        self.shot("created")

        # The cloud's refreshed list did not hold the new company yet; the switcher still offers it.
        self.open_switcher()
        self.assertEqual(self.switcher_rows(), ["Acme Traders", "Bharat Stores", "Kaveri Foods"])
        self.shot("switcher")
        self.find("//*[@role='dialog'][@aria-label='Your Companies']//button[.//*[normalize-space()='Acme Traders']]"
                  ).click()
        self.wait_for(lambda: self.shown("//header//button[@title='Acme Traders']"), "Acme Traders in the top bar", 30)
        self.section("Dashboard")
        self.wait_for(lambda: self.company_header("/api/v1/dashboards/overview_cards") == "101",
                      "the overview asked for Acme Traders", 30)
        self.wait_for(lambda: len(self.driver.find_elements("xpath", "//*[@data-testid='kpi']")) == 8,
                      "the overview tiles", 30)
        self.shot("switched")


ARGS = None


def main():
    global ARGS
    ARGS, _ = stand_ins.parse_args(("fake-cloud", "scenario", "artifacts"))
    stand_ins.run(SignInToDashboard)


if __name__ == "__main__":
    main()
