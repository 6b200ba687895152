#!/usr/bin/python3
"""End to end in the real window against the stand-ins for Tally, the cloud and the integrations API:
sign in, bind the company open in Tally, start a push, watch its progress reach done, see the history row.

Run under Xvfb: tally_sync_test.py --program ... --fake-tally ... --fake-cloud ... --fake-integrations ...
    --tally-scenario ... --cloud-scenario ... --integrations-scenario ... --artifacts ...
"""


from selenium.webdriver.common.by import By

import stand_ins


class TallySync(stand_ins.StandInsTest):
    def scenarios(self):
        return {"cloud": ARGS.cloud_scenario, "tally": ARGS.tally_scenario,
                "integrations": ARGS.integrations_scenario}

    def text(self, xpath):
        return " ".join(e.get_attribute("textContent") for e in self.driver.find_elements(By.XPATH, xpath))

    def test_bind_the_open_company_push_and_see_the_history(self):
        self.sign_in_with_password("demo@velquor.test", "correct horse battery")
        self.choose_company("Acme Traders")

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
    ARGS, _ = stand_ins.parse_args(("fake-tally", "fake-cloud", "fake-integrations", "tally-scenario",
                                    "cloud-scenario", "integrations-scenario", "artifacts"))
    stand_ins.run(TallySync)


if __name__ == "__main__":
    main()
