#!/usr/bin/python3
"""The journeys a user walks, end to end in the real window against the demo stand-ins: the fake cloud with
the demo account, the fake Tally with the demo company open, the fake integrations service. Each journey is
its own test and leaves a screenshot of each step under --artifacts (journey-<name>-<step>.png). A journey
whose commands still answer VQ-APP-NOT-READY is skipped, naming them.

Run under Xvfb: journeys_test.py --program ... --webdriver ... --fake-cloud ... --fake-tally ...
                --fake-integrations ... --source <repository root> --artifacts ...
"""

import collections
import json
import os
import re
import shutil
import signal
import time

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

import file_dialog
import stand_ins
from stand_ins import DEMO_EMAIL

ARGS = None
NOT_READY = "VQ-APP-NOT-READY"


class Journeys(stand_ins.StandInsTest):
    def scenarios(self):
        return {stand_in: stand_ins.source_scenario(ARGS.source, "fake_" + stand_in)
                for stand_in in ("cloud", "tally", "integrations")}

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

    # --- documents: upload, review, post, reconcile, delete ---

    def bridge(self, command, args):
        """A command sent as the page sends it; its value, or the test fails with the error."""
        reply = self.call({"cmd": command, "args": args})["reply"]
        self.assertTrue(reply.get("ok"), reply)
        return reply.get("value")

    def upload_row(self, name):
        rows = self.bridge("uploads_list", {"query": {"page": 1, "per_page": 100}})["data"]
        return next((r for r in rows if r.get("name") == name), None)

    def row_xpath(self, name):
        return "//table//tr[.//*[normalize-space()='%s']]" % name

    def tally_vouchers(self):
        """The vouchers the fake Tally holds under a remote id, as its record says after its last import or
        delete: remote id -> the voucher's JSON form."""
        changes = [r for r in stand_ins.read_record(self.tally_record) if "vouchers" in r]
        return {v["remote_id"]: v["voucher"] for v in changes[-1]["vouchers"]} if changes else {}

    def journal(self):
        """The posting dialog's voucher preview: [ledger and group, debit, credit] per line."""
        return self.driver.execute_script(
            "return [...document.querySelectorAll('[data-testid=journal] tbody tr')].map((r) =>"
            " [...r.querySelectorAll('td')].map((td) => td.innerText.replace(/\\s+/g, ' ').trim()))")

    def open_review(self, name):
        self.find("//table//*[normalize-space()='%s']" % name).click()
        self.wait_for(lambda: self.shown("//*[@data-testid='invoice-review']"), "the review of " + name, 30)
        self.wait_for(lambda: self.shown("//*[@data-testid='line']"), "the line items", 30)

    def document_pages(self):
        """The pages the review's document pane shows: [width, height, share of dark pixels] per page."""
        return self.driver.execute_script(
            "return [...document.querySelectorAll('[data-testid=document-pane] canvas[data-testid=pdf-page]')]"
            ".map((c) => { const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let dark = 0;"
            " for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] + d[i + 1] + d[i + 2] < 384) dark++;"
            " return [c.width, c.height, dark / (c.width * c.height)]; })")

    def wait_for_document(self, name):
        """Waits for the review's document pane to show the one-page bill, fitted to the pane and printed on."""
        self.wait_for(lambda: len(self.document_pages()) == 1, "the document of " + name, 30)
        width, height, ink = self.document_pages()[0]
        self.assertGreater(width, 300)
        self.assertAlmostEqual(height / width, 842 / 595, places=2)  # an A4 page, whole
        self.assertTrue(0.002 < ink < 0.2, "a page %s dark, not a printed bill" % ink)
        self.assertFalse(self.shown("//*[normalize-space()='No document attached.']"))

    def post_from_review(self, button="Save & push to Tally"):
        """Saves, posts and approves through the posting dialog; answers the dialog's voucher preview."""
        self.find("//button[normalize-space()='%s']" % button).click()
        self.wait_for(lambda: self.shown("//h2[normalize-space()='Post this Purchase voucher to Tally?']"),
                      "the posting dialog", 30)
        self.wait_for(lambda: self.shown("//*[@role='dialog']//*[normalize-space()='Balanced']"),
                      "a balanced voucher", 30)
        preview = self.journal()
        self.shot("posting-dialog")
        self.find("//*[@role='dialog']//button[normalize-space()='Post to Tally']").click()
        try:
            self.wait_for(lambda: self.shown("//*[@role='status'][contains(., 'Saved & pushed to Tally')]"),
                          "the posted toast", 60)
        except AssertionError:
            self.shot("not-posted")
            raise
        return preview

    def entries_of(self, voucher):
        """Ledger -> amount (Tally's signs: debits negative) of a voucher's ledger entries."""
        return {e["ledger"]: float(e["amount"]) for e in voucher["entries"]}

    def test_upload_review_post_reconcile_and_delete_the_sample_invoice(self):
        self.sign_in_with_password()
        self.choose_company()
        sample = os.path.join(ARGS.source, "tests", "fixtures", "documents", "invoice.pdf")
        # The program reads only a file the user picked in its own file dialog; a path handed over any
        # other way is refused.
        refused = self.call({"cmd": "uploads_upload_file",
                             "args": {"path": sample, "onProgress": {"__vqChannel": 7}}})
        self.assertFalse(refused["reply"]["ok"], refused)
        self.assertEqual(refused["reply"]["error"]["code"], "VQ-UPLOAD-READ")
        self.assertEqual(self.requests_to("/api/v1/velq_uploads/presigned_url"), [])
        self.bind_open_company()

        # Upload: picked in the system's file dialog.
        self.section("VelqUploads")
        self.wait_for(lambda: self.shown(self.row_xpath("chatterjee-feb.pdf")), "the uploads list", 30)
        self.shot("uploads")
        folder = os.path.join(self.root, "home", "invoices")
        os.makedirs(folder, exist_ok=True)
        picked = os.path.join(folder, "invoice.pdf")
        shutil.copyfile(sample, picked)
        self.find("//button[normalize-space()='New Upload']").click()
        file_dialog.choose_file(picked)
        self.wait_for(lambda: self.shown("//aside[@aria-label='Uploads']//*[normalize-space()='Ready for review']"),
                      "the upload tray", 30)
        row = self.row_xpath("invoice.pdf")
        self.wait_for(lambda: self.shown(row + "//*[normalize-space()='IN QUEUE']"), "the queued row", 30)
        self.shot("uploaded")
        stored = self.requests_to("/bucket", "store")
        self.assertEqual([r["method"] for r in stored], ["POST"])

        # Extracted: the list polls while a row is queued and shows the invoice the document holds.
        self.wait_for(lambda: self.shown(row + "//*[normalize-space()='SUCCESS']"), "the extracted row", 60)
        text = self.driver.execute_script("return arguments[0].innerText", self.find(row))
        self.assertIn("Bose Steel LLP", text)
        self.assertIn("2,419", text)
        self.shot("extracted")
        invoice_id = self.upload_row("invoice.pdf")["resource_slug"]

        # Review beside the document: the figures of the bill.
        self.open_review("invoice.pdf")
        self.wait_for(lambda: "2,419" in self.find("//*[@data-testid='totals']").text, "the totals", 30)
        lines = self.driver.find_elements(By.XPATH, "//*[@data-testid='line']")
        self.assertEqual(len(lines), 2)
        self.assertEqual(lines[0].find_element(By.XPATH, ".//input[@aria-label='Qty']").get_attribute("value"), "100")
        values = self.driver.execute_script(
            "return [...document.querySelectorAll('[data-testid=review-form] input')].map((i) => i.value)")
        self.assertIn("BSL/2425/0187", values)
        self.assertIn("15 Mar 2025", values)
        self.shot("review")

        # Posted: saved, posted and approved in one action; the voucher is in the fake Tally's book.
        preview = self.post_from_review()
        self.shot("posted")
        self.assertIn(["Bose Steel LLP Sundry Creditors", "—", "₹2,419"], preview)
        vouchers = self.tally_vouchers()
        remote_id = "VQ-PI-" + invoice_id
        self.assertIn(remote_id, vouchers)
        voucher = vouchers[remote_id]
        self.assertEqual((voucher["voucher_type"], voucher["number"], voucher["date"], voucher["party"]),
                         ("Purchase", "BSL/2425/0187", "20250315", "Bose Steel LLP"))
        entries = self.entries_of(voucher)
        self.assertEqual(entries["Bose Steel LLP"], 2419.0)
        self.assertEqual((entries["Input CGST"], entries["Input SGST"]), (-184.5, -184.5))
        items = {i["stock_item"]: float(i["amount"]) for i in voucher["inventory_entries"]}
        self.assertEqual(items, {"Bolt M8": -1250.0, "Hex Nut M8": -800.0})
        self.assertAlmostEqual(sum(entries.values()) + sum(items.values()), 0.0, places=2)
        approvals = self.requests_to("/api/v1/purchase_invoices/%s/change_approval_status" % invoice_id)
        self.assertEqual(len(approvals), 1)

        # Reconciled: opened again, the posted invoice is still found in Tally and shows as posted.
        self.wait_for(lambda: not self.shown("//*[@role='dialog']"), "the dialog to close", 30)
        if self.shown("//button[normalize-space()='Back']"):
            self.find("//button[normalize-space()='Back']").click()
        self.wait_for(lambda: self.shown(self.row_xpath("invoice.pdf") + "//*[normalize-space()='APPROVED']"),
                      "the approved row", 30)
        self.open_review("invoice.pdf")
        self.wait_for(lambda: self.shown("//*[normalize-space()='Pushed to Tally']"), "the posted badge", 30)
        self.assertIs(self.bridge("uploads_reconcile_pushed", {"kind": "purchase", "id": invoice_id}), True)
        self.shot("reconciled")

        # Posted again from the review: Tally alters the voucher made under the same remote id, so the
        # book still holds it once, with the same figures.
        booked = len(self.tally_vouchers())
        self.post_from_review("Re-push to Tally")
        self.shot("re-pushed")
        imports = [r for r in stand_ins.read_record(self.tally_record) if r["id"] == "Import Vouchers"]
        self.assertEqual(len(imports), 2)
        self.assertEqual([v["remote_id"] for v in imports[-1]["vouchers"]].count(remote_id), 1)
        self.assertEqual(len(self.tally_vouchers()), booked)
        self.assertEqual(self.entries_of(self.tally_vouchers()[remote_id]), entries)
        self.wait_for(lambda: not self.shown("//*[@role='dialog']"), "the dialog to close", 30)
        if self.shown("//button[normalize-space()='Back']"):
            self.find("//button[normalize-space()='Back']").click()

        # Deleted again, from the workbench: the voucher leaves Tally, the invoice goes back to review.
        self.find("//button[@role='tab'][normalize-space()='Post to Tally']").click()
        self.wait_for(lambda: self.shown("//button[starts-with(normalize-space(), 'Pushed (')]"), "the workbench", 30)
        self.find("//button[starts-with(normalize-space(), 'Pushed (')]").click()
        delete = "//button[@aria-label='Delete the voucher of Bose Steel LLP']"
        self.wait_for(lambda: self.shown(delete) and self.find(delete).is_enabled(), "the delete button", 30)
        self.shot("workbench-pushed")
        self.find(delete).click()
        self.wait_for(lambda: self.shown("//h2[normalize-space()='Delete 1 posted voucher?']"), "the confirmation", 30)
        self.shot("delete-confirm")
        self.find("//button[normalize-space()='Delete 1 voucher']").click()
        self.wait_for(lambda: self.shown("//h2[normalize-space()='Delete finished']"), "the delete run", 60)
        states = self.driver.execute_script(
            "return [...document.querySelectorAll('[data-testid=run-items] li')].map((li) => li.dataset.state)")
        self.assertEqual(states, ["done"])
        self.shot("deleted")
        self.find("//button[normalize-space()='Done']").click()
        self.assertNotIn(remote_id, self.tally_vouchers())
        self.assertEqual([r["id"] for r in stand_ins.read_record(self.tally_record) if r["id"] == "Delete Voucher"],
                         ["Delete Voucher"])
        self.assertNotIn(invoice_id, self.bridge("uploads_pushed", {}))
        self.assertEqual(self.upload_row("invoice.pdf")["review_status"], "pending")
        self.find("//button[@role='tab'][normalize-space()='Documents']").click()
        self.wait_for(lambda: self.shown(self.row_xpath("invoice.pdf") + "//*[normalize-space()='REVIEW PENDING']"),
                      "the row back to review", 30)
        self.shot("back-to-review")

    def test_review_a_seeded_invoice_correct_a_line_and_post_it(self):
        self.sign_in_with_password()
        self.choose_company()
        self.bind_open_company()
        self.section("VelqUploads")
        self.wait_for(lambda: self.shown(self.row_xpath("chatterjee-feb.pdf")), "the seeded invoice", 30)
        invoice_id = self.upload_row("chatterjee-feb.pdf")["resource_slug"]

        # Each seeded invoice is reviewed beside its bill: the sale is Acme's own invoice to Reddy.
        self.open_review("reddy-march.pdf")
        self.wait_for_document("reddy-march.pdf")
        self.shot("sale-beside-its-bill")
        self.find("//button[normalize-space()='Back']").click()
        self.wait_for(lambda: self.shown(self.row_xpath("chatterjee-feb.pdf")), "the uploads list", 30)

        self.open_review("chatterjee-feb.pdf")
        totals = lambda: self.find("//*[@data-testid='totals']").text
        self.wait_for(lambda: "3,102.6" in totals(), "the extracted totals", 30)
        self.wait_for_document("chatterjee-feb.pdf")
        self.shot("extracted")

        # The extraction read 90 metres of wire where the bill says 100.
        qty = self.find("(//*[@data-testid='line'])[1]//input[@aria-label='Qty']")
        self.assertEqual(qty.get_attribute("value"), "90")
        qty.send_keys("\ue009a")  # Ctrl+A: the whole figure is typed over
        qty.send_keys("100")
        self.wait_for(lambda: "3,349" in totals(), "the corrected totals", 30)
        self.shot("corrected")

        preview = self.post_from_review()
        # The figures posted are the corrected ones, to the ledgers the dialog showed.
        self.assertIn(["Chatterjee Electricals & Brothers Sundry Creditors", "—", "₹3,349"], preview)
        voucher = self.tally_vouchers()["VQ-PI-" + invoice_id]
        self.assertEqual((voucher["voucher_type"], voucher["number"], voucher["date"], voucher["party"]),
                         ("Purchase", "CEB/1123", "20250210", "Chatterjee Electricals & Brothers"))
        entries = self.entries_of(voucher)
        items = {i["stock_item"]: float(i["amount"]) for i in voucher["inventory_entries"]}
        self.assertEqual(entries["Chatterjee Electricals & Brothers"], 3349.0)
        self.assertEqual((entries["Input CGST"], entries["Input SGST"]), (-199.5, -199.5))
        self.assertEqual(items, {"Copper Wire 1.5 sq mm": -2200.0})
        debit_ledgers = {line[0] for line in preview if line[1] != "—"}
        expense = [name for name, amount in entries.items() if amount == -750.0]
        self.assertEqual(len(expense), 1, entries)
        self.assertTrue(any(d.startswith(expense[0] + " ") for d in debit_ledgers), (expense, preview))
        self.assertAlmostEqual(sum(entries.values()) + sum(items.values()), 0.0, places=2)
        saved = self.requests_to("/api/v1/purchase_invoices/" + invoice_id)
        self.assertIn("PUT", [r["method"] for r in saved])
        self.shot("posted")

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
        # The integrations service's own record: every batch sent was applied (a dispatch made for its key),
        # none twice; a batch sent again after the restart was answered with the dispatch it already had.
        batches = [r for r in stand_ins.read_record(self.integrations_record)
                   if r["method"] == "POST" and r["path"].endswith("/records") and "batch_key" in r]
        applied = collections.Counter(r["batch_key"] for r in batches if r["status"] == 202)
        self.assertTrue(applied, "no batch reached the integrations service")
        self.assertEqual(sorted(k for k, n in applied.items() if n > 1), [], "batches applied twice")
        self.assertEqual(sorted({r["batch_key"] for r in batches} - set(applied)), [], "batches never applied")
        self.assertGreaterEqual(sum(r["records"] for r in batches if r["status"] == 202), total)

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
    ARGS, rest = stand_ins.parse_args(("fake-cloud", "fake-tally", "fake-integrations", "source", "artifacts"))
    stand_ins.run(Journeys, rest)


if __name__ == "__main__":
    main()
