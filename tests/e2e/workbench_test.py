#!/usr/bin/python3
"""End to end in the real window against the stand-ins: three extracted purchase bills are posted to Tally in
one run of the bulk posting workbench, the three vouchers are read back from the fake Tally itself (its
voucher report over HTTP), not from what the program says it did, and then deleted again in one run.

The demo cloud's documents are extended with workbench.json: three extracted bills of Acme Traders beside
the demo's own, which stay in the table unselected.

Run under Xvfb: workbench_test.py --program ... --webdriver ... --fake-cloud ... --fake-tally ...
                --fake-integrations ... --source <repository root> --artifacts ...
"""

import json
import os
import urllib.request
from xml.etree import ElementTree

from selenium.webdriver.common.by import By

import journeys_test
import stand_ins

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
BILLS = [  # vendor, bill number, date, the ledger its HSN suggests, total: as workbench.json holds them
    ("Cloudnine Hosting Pvt. Ltd.", "CNH/26/0412", "20260406", "IT & Cloud Expenses", 11800.0),
    ("Deccan Legal Associates", "DLA-0087", "20260408", "Professional & Legal Fees", 29500.0),
    ("Konkan Freight Carriers", "KFC/1193", "20260409", "Freight & Transport Charges", 5310.0),
]


def voucher_report(company, date_from, date_to):
    """The voucher report request, in the shape the program's own Tally client sends (the fake Tally
    refuses any other)."""

    def part(name, line, repeat):
        return ('<PART NAME="%s"><LINES>%s</LINES><REPEAT>%s</REPEAT><SCROLLED>Vertical</SCROLLED></PART>'
                % (name, line, repeat))

    def line(name, fields, explode, tag):
        return ('<LINE NAME="%s"><FIELDS>%s</FIELDS>%s<XMLTAG>"%s"</XMLTAG></LINE>'
                % (name, fields, "".join("<EXPLODE>%s</EXPLODE>" % e for e in explode), tag))

    def fields(*rows):
        return "".join('<FIELD NAME="%s"><SET>%s</SET><XMLTAG>"%s"</XMLTAG></FIELD>' % r for r in rows)

    tdl = ('<REPORT NAME="VQVchReport"><FORMS>VQVchForm</FORMS></REPORT>'
           '<FORM NAME="VQVchForm"><PARTS>VQVchPart</PARTS></FORM>'
           + part("VQVchPart", "VQVchLine", "VQVchLine : VQVchColl")
           + line("VQVchLine", "vg,va,vd,vt,vn,vp,vnar,vr,vamt,vpos,vcor,vc,vo",
                  ["VQVchEntryPart : Yes", "VQVchInvPart : Yes"], "VOUCHER")
           + fields(("vg", "$GUID", "GUID"), ("va", "$AlterID", "ALTERID"), ("vd", "$Date", "DATE"),
                    ("vt", "$VoucherTypeName", "VOUCHERTYPENAME"), ("vn", "$VoucherNumber", "VOUCHERNUMBER"),
                    ("vp", "$PartyLedgerName", "PARTYLEDGERNAME"), ("vnar", "$Narration", "NARRATION"),
                    ("vr", "$Reference", "REFERENCE"), ("vamt", "$$Number:$Amount", "AMOUNT"),
                    ("vpos", "$PlaceOfSupply", "PLACEOFSUPPLY"),
                    ("vcor", "$CountryOfResidence", "COUNTRYOFRESIDENCE"), ("vc", "$IsCancelled", "ISCANCELLED"),
                    ("vo", "$IsOptional", "ISOPTIONAL"))
           + part("VQVchEntryPart", "VQVchEntryLine", "VQVchEntryLine : LedgerEntries")
           + line("VQVchEntryLine", "el,ed,ea,ef,er", ["VQVchBillPart : Yes"], "ENTRY")
           + fields(("el", "$LedgerName", "LEDGERNAME"), ("ed", "$IsDeemedPositive", "ISDEEMEDPOSITIVE"),
                    ("ea", "$$Number:$Amount", "AMOUNT"), ("ef", "$ForexAmount", "FOREXAMOUNT"),
                    ("er", "$RateOfExchange", "RATEOFEXCHANGE"))
           + part("VQVchBillPart", "VQVchBillLine", "VQVchBillLine : BillAllocations")
           + line("VQVchBillLine", "bn,bt,ba,bf", [], "BILLALLOC")
           + fields(("bn", "$Name", "BILLREF"), ("bt", "$BillType", "BILLTYPE"),
                    ("ba", "$$Number:$Amount", "BILLAMOUNT"), ("bf", "$ForexAmount", "BILLFOREX"))
           + part("VQVchInvPart", "VQVchInvLine", "VQVchInvLine : AllInventoryEntries")
           + line("VQVchInvLine", "il,ibq,iaq,irt,iamt,idisc,ihsn", [], "ITEM")
           + fields(("il", "$StockItemName", "STOCKITEMNAME"), ("ibq", "$BilledQty", "BILLEDQTY"),
                    ("iaq", "$ActualQty", "ACTUALQTY"), ("irt", "$Rate", "RATE"),
                    ("iamt", "$$Number:$Amount", "AMOUNT"), ("idisc", "$Discount", "DISCOUNT"),
                    ("ihsn", "$HSNCode", "HSNCODE"))
           + '<COLLECTION NAME="VQVchColl"><TYPE>Voucher</TYPE><FETCH>Date, VoucherTypeName, VoucherNumber, '
             'PartyLedgerName, Narration, GUID, AlterID, Reference, IsCancelled, IsOptional, Amount, '
             'PlaceOfSupply, CountryOfResidence, LedgerEntries, AllInventoryEntries</FETCH></COLLECTION>')
    return ('<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>'
            '<ID>VQVchReport</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML'
            '</SVEXPORTFORMAT><SVCURRENTCOMPANY>%s</SVCURRENTCOMPANY><SVFROMDATE>%s</SVFROMDATE><SVTODATE>%s'
            '</SVTODATE></STATICVARIABLES><TDL><TDLMESSAGE>%s</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>'
            % (company, date_from, date_to, tdl))


class Workbench(journeys_test.Journeys):
    """The journeys' window steps (sign in, choose the company, bind it) over the demo stand-ins, with the
    cloud holding this suite's bills as well."""

    def scenarios(self):
        chosen = super().scenarios()
        with open(chosen["cloud"]) as f:
            scenario = json.load(f)
        with open(os.path.join(HERE, "workbench.json")) as f:
            scenario["documents"]["invoices"] += json.load(f)["documents"]["invoices"]
        # The copy is written elsewhere: its stored objects' files are named from where the demo's are.
        for stored in scenario.get("objects", []):
            if "body_file" in stored:
                stored["body_file"] = os.path.join(os.path.dirname(chosen["cloud"]), stored["body_file"])
        chosen["cloud"] = os.path.join(self.stand_root, "cloud.json")
        with open(chosen["cloud"], "w") as f:
            json.dump(scenario, f)
        return chosen

    def tally_vouchers(self):
        request = urllib.request.Request("http://127.0.0.1:%s/" % self.tally_port,
                                         data=voucher_report("Acme Traders", "20260401", "20260430").encode(),
                                         headers={"Content-Type": "text/xml; charset=utf-8"})
        with urllib.request.urlopen(request, timeout=20) as answer:
            root = ElementTree.fromstring(answer.read())
        return root.findall("VOUCHER")

    def approval_of(self, slug):
        """The invoice's approval as the fake cloud holds it now."""
        request = urllib.request.Request("%s/api/v1/purchase_invoices/%s" % (self.api_url.rstrip("/"), slug),
                                         headers={"Authorization": "Bearer demo-token", "X-Company-Id": "101"})
        with urllib.request.urlopen(request, timeout=20) as answer:
            return json.load(answer)["data"].get("approval_status")

    def row_of(self, vendor):
        return "//*[@data-testid='workbench']//tbody/tr[.//*[normalize-space()=%s]]" % json.dumps(vendor)

    def row_states(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('[data-testid=post-run] [data-testid=run-items] li')]"
            ".map((li) => li.dataset.state)")

    def test_post_three_invoices_in_one_run_then_delete_them(self):
        self.sign_in_with_password()
        self.choose_company()
        self.bind_open_company()
        self.assertEqual(self.tally_vouchers(), [], "no voucher of April 2026 before the run")

        self.section("VelqUploads")
        tab = "//button[@role='tab'][normalize-space()='Post to Tally']"
        self.wait_for(lambda: self.shown(tab), "the uploads screen", 30)
        self.find(tab).click()
        ready = lambda vendor: self.row_of(vendor) + "[.//*[normalize-space()='Ready']]"
        all_ready = lambda: all(self.shown(ready(b[0])) for b in BILLS)
        self.wait_for(all_ready, "the three bills ready", 60)
        self.shot("workbench-ready")
        for vendor, *_ in BILLS:
            self.find(self.row_of(vendor) + "//input[@type='checkbox']").click()
        post = "//button[normalize-space()='Post 3 to Tally']"
        self.wait_for(lambda: self.find(post).is_enabled(), "the post button", 30)
        self.find(post).click()
        self.wait_for(lambda: self.shown("//h2[normalize-space()='Post 3 vouchers to Tally?']"), "the confirmation")
        dialog = self.find("//*[@data-testid='post-confirm']").text
        self.assertIn("Books 3 purchase vouchers in Acme Traders.", dialog)
        for vendor, bill, _, _, _ in BILLS:
            self.assertIn(vendor, dialog)
            self.assertIn(bill, dialog)
        self.assertIn("3 vouchers · ₹46,610", dialog)
        self.shot("post-confirm")
        self.find("//button[normalize-space()='Post 3 vouchers']").click()

        self.wait_for(lambda: self.shown("//h2[normalize-space()='Batch finished']"), "the run to finish", 120)
        self.assertEqual(self.row_states(), ["done", "done", "done"],
                         self.find("//*[@data-testid='post-run']").text)
        self.assertEqual(self.find("//*[@data-testid='run-chips']").text.split("\n"), ["✓ 3 posted"])
        self.shot("post-finished")

        # The fake Tally's own book: one voucher per bill, under the bill's number, to the ledger the row showed.
        by_party = {v.findtext("PARTYLEDGERNAME"): v for v in self.tally_vouchers()}
        self.assertEqual(sorted(by_party), sorted(b[0] for b in BILLS))
        for vendor, bill, date, ledger, total in BILLS:
            v = by_party[vendor]
            self.assertEqual((v.findtext("VOUCHERTYPENAME"), v.findtext("VOUCHERNUMBER"), v.findtext("DATE")),
                             ("Purchase", bill, date))
            self.assertEqual(abs(float(v.findtext("AMOUNT"))), total)
            entries = {e.findtext("LEDGERNAME"): float(e.findtext("AMOUNT")) for e in v.findall("ENTRY")}
            self.assertEqual(set(entries), {vendor, ledger, "Input CGST", "Input SGST"}, entries)
            self.assertEqual(abs(entries[vendor]), total)
            self.assertAlmostEqual(sum(entries.values()), 0.0, places=2, msg="balanced: %r" % entries)

        self.assertEqual([self.approval_of("pi-%d" % i) for i in (901, 902, 903)], ["approved"] * 3)

        # Done: the dialog closes and the posted rows now show as pushed.
        self.find("//button[normalize-space()='Done']").click()
        self.find("//button[starts-with(normalize-space(), 'Pushed (')]").click()
        pushed = "//*[@data-testid='workbench']//tbody/tr"
        self.wait_for(lambda: len(self.driver.find_elements(By.XPATH, pushed)) == 3
                      and all(self.shown(self.row_of(b[0])) for b in BILLS), "the three bills pushed", 30)
        self.shot("workbench-pushed")

        # And out again in one delete run: Tally's book loses the three vouchers, the invoices go back to
        # pending, and the rows return to Ready.
        self.find("//input[@aria-label='Select all']").click()
        delete = "//button[normalize-space()='Delete 3 from Tally']"
        self.wait_for(lambda: self.find(delete).is_enabled(), "the delete button", 30)
        self.find(delete).click()
        self.wait_for(lambda: self.shown("//h2[normalize-space()='Delete 3 posted vouchers?']"), "the delete confirmation")
        self.find("//button[normalize-space()='Delete 3 vouchers']").click()
        self.wait_for(lambda: self.shown("//h2[normalize-space()='Delete finished']"), "the delete run to finish", 120)
        self.assertEqual(self.find("//*[@data-testid='run-chips']").text.split("\n"), ["✓ 3 deleted"],
                         self.find("//*[@data-testid='delete-run']").text)
        self.shot("delete-finished")
        self.assertEqual(self.tally_vouchers(), [], "the vouchers are gone from Tally")
        self.assertEqual([self.approval_of("pi-%d" % i) for i in (901, 902, 903)], ["pending"] * 3)
        self.find("//button[normalize-space()='Done']").click()
        self.find("//button[starts-with(normalize-space(), 'All ready (')]").click()
        self.wait_for(all_ready, "the three bills ready again", 30)
        self.shot("workbench-ready-again")


def main():
    global ARGS
    ARGS, rest = stand_ins.parse_args(("fake-cloud", "fake-tally", "fake-integrations", "source", "artifacts"))
    # The journeys' window steps read the repository from their own module's arguments.
    journeys_test.ARGS = ARGS
    stand_ins.run(Workbench, rest or ["test_post_three_invoices_in_one_run_then_delete_them"])


if __name__ == "__main__":
    main()
