#!/usr/bin/python3
"""End to end in the real window against the fake cloud: sign in with a password, pick a company,
read the overview tab of the dashboard.

Run under Xvfb: signin_dashboard_test.py --program ... --fake-cloud ... --scenario ... --artifacts ...
"""



import stand_ins


class SignInToDashboard(stand_ins.StandInsTest):
    def scenarios(self):
        return {"cloud": ARGS.scenario}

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


ARGS = None


def main():
    global ARGS
    ARGS, _ = stand_ins.parse_args(("fake-cloud", "scenario", "artifacts"))
    stand_ins.run(SignInToDashboard)


if __name__ == "__main__":
    main()
