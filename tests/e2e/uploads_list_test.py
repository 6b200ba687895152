#!/usr/bin/python3
"""End to end in the real window against the fake cloud: sign in, open VelqUploads, pick a PDF in the
native file dialog (its path typed into the dialog's location field through XTEST), watch the tray and
find the document in the list.

Run under Xvfb: uploads_list_test.py --program ... --fake-cloud ... --scenario ... --artifacts ...
"""

import os

from selenium.webdriver.common.by import By

import file_dialog
import stand_ins


def small_pdf():
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>",
        None,
    ]
    stream = b"0 0 1 rg 30 40 240 30 re f"
    objects[3] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


class CloudWindow(stand_ins.StandInsTest):
    """The real window against the fake cloud playing ARGS.scenario."""

    def scenarios(self):
        return {"cloud": ARGS.scenario}

    def requests(self, server, method, path):
        return [r for r in self.requests_to(path, server) if r.get("method") == method]

    def sign_in_to_uploads(self):
        """Signs in as the scenario's user, chooses Acme Traders and opens VelqUploads."""
        self.sign_in_with_password("priya@acme.test", "correct horse battery")
        self.choose_company("Acme Traders")
        self.section("VelqUploads")


class UploadsList(CloudWindow):
    def test_upload_a_pdf_through_the_file_dialog_and_find_it_listed(self):
        docs = os.path.join(self.root, "home", "invoices")
        os.makedirs(docs, exist_ok=True)
        pdf = os.path.join(docs, "zenith-invoice.pdf")
        with open(pdf, "wb") as f:
            f.write(small_pdf())

        self.sign_in_to_uploads()
        self.wait_for(lambda: self.shown("//*[normalize-space()='No results found.']"), "the empty list", 30)
        self.wait_for(lambda: self.shown("//*[@data-testid='quota-banner']"), "the quota banner")

        self.find("//button[normalize-space()='New Upload']").click()
        file_dialog.choose_file(pdf)

        tray = "//aside[@aria-label='Uploads']"
        self.wait_for(lambda: self.shown(tray + "//*[normalize-space()='Ready for review']"), "the tray", 30)
        self.wait_for(lambda: self.shown("//table//*[normalize-space()='zenith-invoice.pdf']"), "the listed row", 30)
        self.assertTrue(self.shown("//table//*[normalize-space()='IN QUEUE']"))
        self.shot("uploads-list-after-upload.png")

        # The file's bytes went to the object store once, and one registration followed.
        stored = self.requests("store", "POST", "/bucket")
        self.assertEqual(len(stored), 1)
        self.assertGreater(stored[0]["body_size"], len(small_pdf()))
        created = self.requests("api", "POST", "/api/v1/velq_uploads")
        self.assertEqual(len(created), 1)
        self.assertGreater(created[0]["body_size"], 0)


ARGS = None


def main(case=None):
    global ARGS
    ARGS, _ = stand_ins.parse_args(("fake-cloud", "scenario", "artifacts"))
    stand_ins.run(case or UploadsList)


if __name__ == "__main__":
    main()
