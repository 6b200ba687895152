// The invoice review screen and the posting dialog, with the host mocked: the document beside the form,
// correcting and classifying lines, save + post + approve in one action, and what each refusal says.
import assert from "node:assert/strict";

const err = (type, code, detail) => ({ error: { type, code, correlation_id: "c-1", ...(detail ? { detail } : {}) } });

const row = (id, over) => ({
  id, name: `invoice-${id}.pdf`, upload_type: "purchase_invoices", vendor: "Zenith Foods", document_date: "2026-04-05",
  added_at: "2026-04-06", updated_at: "2026-04-07", review_status: "pending", parser_status: "success", resource_slug: `pi-${id}`,
  total_amount: 5428.4, ...over,
});

// Line 1 is a service (an expense by its SAC code); line 2 has a goods code and no telling name, so it is
// suggested as a stock line, and the extraction read its quantity as 10 where the bill says 12.
const PURCHASE = {
  id: 11, bill_number: "INV-204", issued_date: "2026-04-05T00:00:00Z", vendor_id: 31, currency: "INR", place_of_supply: "Maharashtra",
  sub_total: 4500, total_amount: 5428.4, cgst: { amount: 405 }, sgst: { amount: 405 }, igst: { amount: 0 },
  approval_status: "pending", file_path: null,
  line_items: [
    { id: 1, item_name: "Cloud hosting", hsn: "998315", quantity: 1, unit_price: 4000, gst: { percentage: 18 } },
    { id: 2, item_name: "Cartons", hsn: "4819", quantity: 10, unit_price: 50, gst: { percentage: 18 } },
  ],
};
// The same bill as extracted, with a printed total its lines explain.
const EXTRACTED = { ...PURCHASE, total_amount: 5310.4 };
const SALE = {
  id: 12, invoice_number: "SI-88", issued_date: "2026-04-09", client_id: 5, currency: "INR", place_of_supply: "Karnataka",
  invoice_amount: 1000, total_amount: 1180, igst: { amount: 180 }, approval_status: "pending", file_path: null,
  line_items: [{ id: 9, item_name: "Steel rods", hsn: "7214", quantity: 1, unit_price: 1000, gst: { percentage: 18 } }],
};

const LEDGERS = [
  { name: "IT & Cloud Expenses", gstin: null, group: "Indirect Expenses", recommended: true },
  { name: "Purchase", gstin: null, group: "Purchase Accounts", recommended: true },
  { name: "Zenith Foods", gstin: "27AABCZ1234F1Z5", group: "Sundry Creditors", recommended: false },
];

export default function register({ test, workspace, shot, calls }) {
  const callArgs = (page, cmd) => page.evaluate((c) => window.__vqMock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const setResp = (page, values) => page.evaluate((v) => Object.assign(window.__vqMock.responses, v), values);
  const review = (over = {}) =>
    workspace({
      uploads_list: { value: { data: [row(11), row(12, { upload_type: "sales_invoices" }), row(13)], page: 1, per_page: 10, total_count: 3, filters_count: { pending: 3 } } },
      uploads_company_usage: { value: { plan: { name: "free" }, features: [] } },
      uploads_pushed: { value: {} },
      uploads_line_meta_map: { value: {} },
      uploads_vendor_ledgers: { value: {} },
      uploads_invoice: { byArg: "id", cases: { "pi-11": { value: EXTRACTED }, "pi-12": { value: SALE }, "pi-13": { value: { ...EXTRACTED, id: 13, bill_number: "INV-205" } } } },
      uploads_vendor: { value: { id: 31, name: "Zenith Foods", gst_number: "27AABCZ1234F1Z5" } },
      uploads_client: { value: { id: 5, client_name: "Deccan Builders", gst_number: "29AAACD4321K1Z3" } },
      tally_ledgers: { value: LEDGERS },
      uploads_save_invoice: { value: {} },
      uploads_push_to_tally: { value: null },
      uploads_approve: { value: {} },
      uploads_reconcile_pushed: { value: true },
      ...over,
    });
  const openInvoice = async (page, name) => {
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "VelqUploads" }).click();
    await page.getByRole("table").getByText(name).click();
    await page.getByTestId("invoice-review").waitFor();
  };
  const journal = (page) =>
    page.getByTestId("journal").locator("tbody tr").evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("td")].map((td) => td.innerText.replace(/\s+/g, " ").trim())));

  test("review: beside the document, correct and classify lines, then save, post and approve in one action", async ({ open }) => {
    const { page, errors } = await open(review({ uploads_invoice: { byArg: "id", cases: { "pi-11": { value: PURCHASE }, "pi-12": { value: SALE } } } }));
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("heading", { name: "invoice-11.pdf" }).waitFor();
    await page.getByText("Review the extracted purchase invoice · pending").waitFor();
    // The document pane sits left of the form.
    const doc = await page.getByTestId("document-pane").boundingBox();
    const form = await page.getByTestId("review-form").boundingBox();
    assert.ok(doc && form && doc.x + doc.width <= form.x + 1, "the document is beside the form");

    const lines = page.getByTestId("line");
    assert.equal(await lines.nth(0).getByRole("button", { name: "Expense" }).getAttribute("aria-pressed"), "true");
    assert.equal(await lines.nth(1).getByRole("button", { name: "Stock" }).getAttribute("aria-pressed"), "true");
    assert.equal(await lines.nth(0).getByLabel("Line ledger").inputValue(), "IT & Cloud Expenses");
    // Correct the quantity, and book the cartons as an expense of their own ledger.
    await lines.nth(1).getByLabel("Qty").fill("12");
    await lines.nth(1).getByRole("button", { name: "Expense" }).click();
    await lines.nth(1).getByLabel("Line ledger").fill("Packing Charges");
    const totals = page.getByTestId("totals");
    await totals.getByText("4,600").first().waitFor();
    await totals.getByText("5,428").waitFor();
    await shot(page, "review-form");

    await page.getByRole("button", { name: "Save & push to Tally" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Post this Purchase voucher to Tally?" }).waitFor();
    await dialog.getByText("Balanced").waitFor();
    assert.deepEqual(await journal(page), [
      ["IT & Cloud Expenses Indirect Expenses", "₹4,000", "—"],
      ["Packing Charges Purchase Accounts", "₹600", "—"],
      ["Input CGST Duties & Taxes", "₹414", "—"],
      ["Input SGST Duties & Taxes", "₹414", "—"],
      ["Round Off Indirect Expenses", "₹0.4", "—"],
      ["Zenith Foods Sundry Creditors", "—", "₹5,428.4"],
      ["TOTAL", "₹5,428.4", "₹5,428.4"],
    ]);
    await dialog.getByText("05 Apr 2026").waitFor();
    await dialog.getByText("Vendor GSTIN 27AABCZ1234F1Z5").waitFor();
    await shot(page, "review-dialog");
    await dialog.getByRole("button", { name: "Post to Tally" }).click();
    await page.getByRole("status").filter({ hasText: "Saved & pushed to Tally" }).waitFor();

    const [save] = await callArgs(page, "uploads_save_invoice");
    assert.equal(save.id, "pi-11");
    assert.equal(save.body.line_items[1].quantity, 12);
    assert.deepEqual(save.body.tally_line_meta.map((m) => [m.classification, m.target_ledger, m.classified_by]), [
      ["expense", "IT & Cloud Expenses", "auto"],
      ["expense", "Packing Charges", "user"],
    ]);
    // What was posted is what the dialog showed.
    assert.deepEqual(await callArgs(page, "uploads_push_to_tally"), [
      {
        kind: "purchase", id: "pi-11", expenseLedger: "IT & Cloud Expenses",
        amounts: { taxable: 4600, cgst: 414, sgst: 414, igst: 0, total: 5428.4 },
        legs: [
          { ledger: "IT & Cloud Expenses", group: "Indirect Expenses", amount: 4000, hsn: "998315" },
          { ledger: "Packing Charges", group: "Purchase Accounts", amount: 600, hsn: "4819" },
        ],
      },
    ]);
    assert.deepEqual(await callArgs(page, "uploads_approve"), [{ kind: "purchase", id: "pi-11", status: "approved" }]);
    const order = await page.evaluate(() => window.__vqMock.calls.map((c) => c.cmd).filter((c) => /save_invoice|push_to_tally|approve/.test(c)));
    assert.deepEqual(order, ["uploads_save_invoice", "uploads_push_to_tally", "uploads_approve"]);
    // Then on to the next invoice of the list that is not posted yet.
    await page.getByRole("heading", { name: "invoice-12.pdf" }).waitFor();
    assert.deepEqual(errors, []);
  });

  test("review: the post succeeds and the approval fails; the retry approves without posting again", async ({ open }) => {
    const { page } = await open(
      review({ uploads_approve: err("cloud_unavailable", "VQ-UPLOAD-NET-001"), uploads_push_to_tally: { value: null, alsoSet: { uploads_pushed: { value: { "pi-11": "IT & Cloud Expenses" } } } } }),
    );
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("button", { name: "Save & push to Tally" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Post to Tally" }).click();
    const toast = page.getByRole("alert").filter({ hasText: "The voucher is in Tally, but the approval did not go through" });
    await toast.waitFor();
    assert.match(await toast.innerText(), /Velquor services are temporarily unreachable/);
    await shot(page, "review-approve-failed");
    // Still on this invoice, marked as posted, and the button now only approves.
    await page.getByRole("heading", { name: "invoice-11.pdf" }).waitFor();
    await page.getByText("Pushed to Tally", { exact: true }).waitFor();
    await setResp(page, { uploads_approve: { value: {} } });
    await page.getByRole("button", { name: "Approve — already in Tally" }).click();
    await page.getByRole("status").filter({ hasText: "Approved — the voucher was already in Tally" }).waitFor();
    assert.equal(await calls(page, "uploads_push_to_tally"), 1);
    assert.equal(await calls(page, "uploads_save_invoice"), 1);
    assert.equal(await calls(page, "uploads_approve"), 2);
  });

  for (const [name, answer, message] of [
    ["no party", err("invalid_input", "VQ-UPLOAD-NO-VENDOR", "This invoice has no party (vendor or client) to use as the Tally party ledger."), "This invoice has no party (vendor or client) to use as the Tally party ledger."],
    ["a duplicate", err("invalid_input", "VQ-UPLOAD-DUPLICATE", 'This bill is already in your books. Use "Replace existing" to update it, or discard this re-upload.'), 'This bill is already in your books. Use "Replace existing" to update it, or discard this re-upload.'],
    ["Tally's refusal", err("invalid_input", "VQ-UPLOAD-TALLY-PUSH", "Tally rejected the voucher: Ledger 'X' does not exist"), "Tally rejected the voucher: Ledger 'X' does not exist"],
    ["a stock line without quantity", err("invalid_input", "VQ-UPLOAD-STOCK-QTY", 'Stock item "Cartons" needs a quantity.'), 'Stock item "Cartons" needs a quantity.'],
    ["Tally unreachable", err("tally_unreachable", "VQ-TALLY-NET-001"), "Can't reach Tally. Open Tally Prime and try again."],
  ]) {
    test(`review: a refused post (${name}) shows its message and approves nothing`, async ({ open }) => {
      const { page } = await open(review({ uploads_push_to_tally: answer }));
      await openInvoice(page, "invoice-11.pdf");
      await page.getByRole("button", { name: "Save & push to Tally" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Post to Tally" }).click();
      await page.getByRole("alert").filter({ hasText: message }).waitFor();
      // The dialog stays open on the invoice, so the user can correct and try again.
      await page.getByRole("dialog").getByRole("button", { name: "Post to Tally" }).waitFor();
      assert.equal(await calls(page, "uploads_approve"), 0);
      if (name === "no party") await shot(page, "review-refused");
    });
  }

  test("review: a voucher the back end would refuse is shown with the reason and not posted", async ({ open }) => {
    // The header total carries GST that none of the lines does: far more than a rounding difference.
    const noGst = { ...EXTRACTED, line_items: EXTRACTED.line_items.map(({ gst, ...l }) => l) };
    const { page } = await open(review({ uploads_invoice: { value: noGst } }));
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("button", { name: "Save & push to Tally" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("alert").filter({ hasText: "The invoice total differs from its lines and taxes by ₹810.40, more than a rounding difference (at most ₹1.00 here)." }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Post to Tally" }).isDisabled(), true);
    await shot(page, "review-dialog-refused");
    assert.equal(await calls(page, "uploads_save_invoice"), 0);
    assert.equal(await calls(page, "uploads_push_to_tally"), 0);
  });

  test("review: a refused save posts nothing", async ({ open }) => {
    const { page } = await open(review({ uploads_save_invoice: err("invalid_input", "VQ-UPLOAD-REJECTED", "Bill number can't be blank") }));
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("button", { name: "Save & push to Tally" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Post to Tally" }).click();
    await page.getByRole("alert").filter({ hasText: "Bill number can't be blank" }).waitFor();
    assert.equal(await calls(page, "uploads_push_to_tally"), 0);
  });

  test("review: a sale posts as the cloud holds it, without a save, its header shown read-only", async ({ open }) => {
    const { page } = await open(review());
    await openInvoice(page, "invoice-12.pdf");
    await page.getByText("Review the extracted sales invoice · pending").waitFor();
    assert.equal(await page.getByLabel("Place of supply").isDisabled(), true);
    assert.equal(await page.getByLabel("Issued date").isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Expense" }).count(), 0);
    await page.getByRole("button", { name: "Push to Tally", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Post this Sales voucher to Tally?" }).waitFor();
    assert.deepEqual(await journal(page), [
      ["Sales Sales Accounts", "—", "₹1,000"],
      ["Output IGST Duties & Taxes", "—", "₹180"],
      ["Deccan Builders Sundry Debtors", "₹1,180", "—"],
      ["TOTAL", "₹1,180", "₹1,180"],
    ]);
    await dialog.getByText("Books SI-88 in Acme Traders.").waitFor();
    await dialog.getByRole("button", { name: "Post to Tally" }).click();
    await page.getByRole("status").filter({ hasText: "Saved & pushed to Tally" }).waitFor();
    assert.equal(await calls(page, "uploads_save_invoice"), 0);
    assert.deepEqual(await callArgs(page, "uploads_push_to_tally"), [
      { kind: "sales", id: "pi-12", expenseLedger: "Sales", amounts: { taxable: 1000, cgst: 0, sgst: 0, igst: 180, total: 1180 } },
    ]);
  });

  test("review: posting waits for the company to be open in Tally", async ({ open }) => {
    const { page } = await open(
      review({
        tally_link_status: {
          value: {
            integration_id: 3, tally_reachable: true, open_company: "Other Co", open_company_guid: "g-2", bound: true,
            bound_company_name: "Acme Traders", bound_company_guid: "g-1", bound_vq_company_id: 7, gate: "mismatch", message: null,
          },
        },
      }),
    );
    await openInvoice(page, "invoice-11.pdf");
    assert.equal(await page.getByRole("button", { name: "Save & push to Tally" }).isDisabled(), true);
    await page.getByText("Open this company in Tally (matched) to enable “Save & push to Tally”.").waitFor();
  });
}
