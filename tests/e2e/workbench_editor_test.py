#!/usr/bin/python3
"""End to end in the real window against the fake cloud: open the posting workbench, correct a purchase in
the editor under its row (a quantity, the line's class and ledger), save it, and find the classification
again when the row is reopened: the cloud does not keep it, this machine's store does.

Run under Xvfb: workbench_editor_test.py --program ... --fake-cloud ... --scenario ... --artifacts ...
"""

from selenium.webdriver.common.keys import Keys

import uploads_list_test as window

ROW = "//tr[@data-upload='601']"
EDITOR = "//*[@data-testid='row-editor']"
LINE = EDITOR + "//*[@data-testid='editor-line']"


class WorkbenchEditor(window.CloudWindow):
    record_name = "workbench-editor-requests.jsonl"

    def totals(self):
        return self.find(EDITOR + "//*[@data-testid='editor-totals']").text

    def retype(self, xpath, text):
        field = self.find(xpath)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text)

    def open_editor(self):
        self.find(ROW + "/td[2]").click()
        self.wait_for(lambda: self.shown(EDITOR), "the row editor")

    def test_correct_a_purchase_in_place_and_save_it(self):
        self.sign_in_to_uploads()
        tab = "//button[@role='tab'][normalize-space()='Post to Tally']"
        self.wait_for(lambda: self.shown(tab), "the uploads screen", 30)
        self.find(tab).click()
        self.wait_for(lambda: self.shown(ROW + "//*[normalize-space()='Ready']"), "the ready row", 30)
        self.assertIn("Zenith Stationers", self.find(ROW).text)

        self.open_editor()
        self.assertIn("Taxable ₹1,000 · GST ₹180 · Total ₹1,180", self.totals())
        self.retype(LINE + "//input[@aria-label='Qty']", "3")
        self.wait_for(lambda: "Total ₹3,540" in self.totals(), "the totals of three reams")
        self.find(LINE + "//button[normalize-space()='Expense']").click()
        self.retype(LINE + "//input[@aria-label='Target ledger']", "Printing & Stationery")
        self.shot("workbench-editor-e2e-edited.png")

        self.find(EDITOR + "//button[normalize-space()='Save row']").click()
        self.wait_for(lambda: self.shown("//*[@role='status'][contains(., 'Invoice saved')]"), "the saved toast")
        self.wait_for(lambda: not self.shown(EDITOR), "the editor to close")
        saves = self.requests("api", "PUT", "/api/v1/purchase_invoices/pi-601")
        self.assertEqual(len(saves), 1)
        self.assertGreater(saves[0]["body_size"], 0)

        # Reopened, the line keeps the class and ledger chosen: the cloud's record has no classification, so
        # it came back from the line-classification memory the save wrote on this machine. (The scenario's
        # cloud answers every read with the same record, so the quantity reads 1 again.)
        self.open_editor()
        self.assertEqual(self.find(LINE + "//input[@aria-label='Target ledger']").get_attribute("value"),
                         "Printing & Stationery")
        self.assertEqual(self.find(LINE + "//button[normalize-space()='Expense']").get_attribute("aria-pressed"),
                         "true")
        self.assertFalse(self.shown(LINE + "//*[normalize-space()='auto']"))
        self.shot("workbench-editor-e2e-reopened.png")


if __name__ == "__main__":
    window.main(WorkbenchEditor)
