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
  // Holds every answer of `cmd` until release(): the mocked answer, or `value` when one is given.
  const holdAnswer = (page, cmd, ...value) =>
    page.evaluate(
      ([c, v]) => {
        const host = window.__VQ_MOCK_HOST__;
        const inner = host.invoke.bind(host);
        window.__held = { ...window.__held, [c]: [] };
        host.invoke = (name, args) =>
          name === c ? new Promise((ok) => window.__held[c].push(() => ok(v.length ? v[0] : inner(name, args)))) : inner(name, args);
      },
      [cmd, value],
    );
  const heldCall = (page, cmd) => page.waitForFunction((c) => window.__held?.[c]?.length > 0, cmd);
  const release = (page, cmd) => page.evaluate((c) => window.__held[c].splice(0).forEach((go) => go()), cmd);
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
    // Beside the document, in a 1280-pixel window, a date is still shown whole.
    const issued = page.getByLabel("ISSUED DATE");
    assert.match(await issued.inputValue(), /^\d{1,2} [A-Z][a-z]{2} \d{4}$/);
    const fits = (d) =>
      issued.evaluate((i, d) => {
        const kept = i.value;
        if (d) i.value = d;
        const ok = i.scrollWidth <= i.clientWidth;
        i.value = kept;
        return ok;
      }, d);
    for (const d of [null, "28 May 2026", "30 Nov 2026"]) assert.ok(await fits(d), `the issued date ${d ?? "shown"} fits its field`);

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

  test("review: each line keeps its own GST after a line above it is removed", async ({ open }) => {
    // Three lines at different rates; the first is shown as an amount (₹175 is not 18% of 1,000).
    const inv = {
      ...EXTRACTED, sub_total: 1700, total_amount: 1935, cgst: { amount: 117.5 }, sgst: { amount: 117.5 },
      line_items: [
        { id: 1, item_name: "Cloud hosting", hsn: "998315", quantity: 1, unit_price: 1000, gst: { percentage: 18, amount: 175 } },
        { id: 2, item_name: "Cartons", hsn: "4819", quantity: 10, unit_price: 50, gst: { percentage: 5 } },
        { id: 3, item_name: "Tape", hsn: "3919", quantity: 1, unit_price: 200, gst: { percentage: 12 } },
      ],
    };
    const { page } = await open(review({ uploads_invoice: { value: inv } }));
    await openInvoice(page, "invoice-11.pdf");
    const lines = page.getByTestId("line");
    await lines.nth(0).getByRole("button", { name: "₹" }).waitFor();
    // Show the second line's tax as an amount, then remove the first line.
    await lines.nth(1).getByTitle("Showing rate (%) — click to enter ₹").click();
    await lines.nth(1).getByRole("button", { name: "₹" }).waitFor();
    await lines.nth(0).getByRole("button", { name: "Remove line" }).click();
    await page.getByTestId("line").nth(1).waitFor();
    assert.equal(await lines.count(), 2);
    // Each remaining line shows its own tax, in its own mode.
    assert.equal(await lines.nth(0).getByLabel("Item name").inputValue(), "Cartons");
    assert.equal(await lines.nth(0).getByLabel("GST").inputValue(), "25");
    assert.equal(await lines.nth(0).getByRole("button", { name: "₹" }).count(), 1);
    assert.equal(await lines.nth(1).getByLabel("GST").inputValue(), "12");
    assert.equal(await lines.nth(1).getByRole("button", { name: "%" }).count(), 1);
    // Passing through the cells writes back what they show, so the tax stays the lines' own.
    for (const i of [0, 1]) {
      await lines.nth(i).getByLabel("GST").focus();
      await lines.nth(i).getByLabel("GST").blur();
    }
    const totals = page.getByTestId("totals");
    await totals.getByText("Taxable value").waitFor();
    assert.match(await totals.innerText(), /CGST\s+24\.5\b/);
    assert.match(await totals.innerText(), /SGST\s+24\.5\b/);
    await shot(page, "review-line-removed");
  });

  test("review: an invoice opens straight into its form, without a frame of the load error", async ({ open }) => {
    const { page } = await open(review());
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "VelqUploads" }).click();
    await page.getByRole("table").getByText("invoice-11.pdf").waitFor();
    await page.evaluate(() => {
      window.__sawLoadError = false;
      new MutationObserver(() => {
        if (document.body.textContent.includes("Could not load the invoice.")) window.__sawLoadError = true;
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await page.getByRole("table").getByText("invoice-11.pdf").click();
    await page.getByTestId("review-form").waitFor();
    assert.equal(await page.evaluate(() => window.__sawLoadError), false);
  });

  const NOT_FOUND = err("invalid_input", "VQ-UPLOAD-NOT-FOUND", "This invoice no longer exists.");
  const listOf = (...rows) => ({ value: { data: rows, page: 1, per_page: 100, total_count: rows.length, filters_count: { pending: rows.length } } });
  // Opens the purchase invoice 11 and switches it to a sale: the cloud drops the record and re-parses it.
  const switchToSales = async (open) => {
    const { page } = await open(
      review({
        uploads_retry: {
          value: null,
          alsoSet: { uploads_invoice: NOT_FOUND, uploads_list: listOf(row(11, { parser_status: "in_queue", resource_slug: null })) },
        },
      }),
    );
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("button", { name: "sales", exact: true }).click();
    return page;
  };

  test("review: switching the type follows the re-parse to the new record", async ({ open }) => {
    const page = await switchToSales(open);
    await page.getByRole("status").filter({ hasText: "Switching to a sales invoice…" }).waitFor();
    await page.getByText("Re-parsing this document…").waitFor();
    await page.getByText("It reopens here automatically as soon as the new version is ready.").waitFor();
    await shot(page, "review-reparsing");
    assert.deepEqual(await callArgs(page, "uploads_retry"), [{ id: "11", forceType: "sales_invoices" }]);
    // The new record is ready under a new id: the screen moves to it as a sale.
    await setResp(page, {
      uploads_list: listOf(row(11, { upload_type: "sales_invoices", resource_slug: "si-40" })),
      uploads_invoice: { byArg: "id", cases: { "si-40": { value: SALE } } },
    });
    await page.getByText("Review the extracted sales invoice · pending").waitFor({ timeout: 8000 });
    assert.deepEqual((await callArgs(page, "uploads_invoice")).at(-1), { kind: "sales", id: "si-40" });
  });

  test("review: a re-parse that fails stops polling the invoice and shows the error", async ({ open }) => {
    const page = await switchToSales(open);
    await page.getByText("Re-parsing this document…").waitFor();
    await setResp(page, { uploads_list: listOf(row(11, { parser_status: "failed", resource_slug: null })) });
    await page.getByText("This invoice no longer exists.").waitFor({ timeout: 8000 });
    const before = await calls(page, "uploads_invoice");
    await page.waitForTimeout(3500);
    assert.equal(await calls(page, "uploads_invoice"), before, "the invoice is no longer polled");
    await page.getByText("This invoice no longer exists.").waitFor();
  });

  for (const [name, list] of [
    ["a record deleted for real keeps the error once the list answers", listOf(row(11))],
    ["a list that cannot be read shows the error, not an endless re-parse", err("cloud_unavailable", "VQ-UPLOAD-NET-001")],
  ]) {
    test(`review: ${name}`, async ({ open }) => {
      const { page } = await open(review());
      await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "VelqUploads" }).click();
      await page.getByRole("table").getByText("invoice-11.pdf").waitFor();
      await setResp(page, { uploads_invoice: NOT_FOUND, uploads_list: list });
      await page.getByRole("table").getByText("invoice-11.pdf").click();
      await page.getByText("This invoice no longer exists.").waitFor({ timeout: 5000 });
      // It stays so while the poll goes on: nothing on the list says this record is being re-parsed.
      await page.waitForTimeout(2500);
      await page.getByText("This invoice no longer exists.").waitFor({ timeout: 100 });
      assert.equal(await page.getByText("Re-parsing this document…").count(), 0);
      assert.ok((await calls(page, "uploads_list")) >= 2);
    });
  }

  for (const [name, leave, refetched] of [
    ["while the invoice is open, refreshes the posted memory", false, true],
    ["after the screen has moved on, changes nothing", true, false],
  ]) {
    test(`review: a reconcile that finds the voucher gone from Tally ${name}`, async ({ open }) => {
      const { page } = await open(review({ uploads_pushed: { value: { "pi-11": "Purchase" } } }));
      await holdAnswer(page, "uploads_reconcile_pushed", false);
      await openInvoice(page, "invoice-11.pdf");
      await page.getByText("Pushed to Tally", { exact: true }).waitFor();
      await heldCall(page, "uploads_reconcile_pushed");
      if (leave) {
        await page.getByTitle("Next un-pushed invoice").click();
        await page.getByRole("heading", { name: "invoice-12.pdf" }).waitFor();
      }
      const before = await calls(page, "uploads_pushed");
      await release(page, "uploads_reconcile_pushed");
      await page.waitForTimeout(600);
      assert.equal((await calls(page, "uploads_pushed")) > before, refetched);
    });
  }

  for (const [kind, saved] of [
    ["purchase", true],
    ["sales", false],
  ]) {
    test(`review: Replace existing on a ${kind} re-upload updates the original bill and its voucher`, async ({ open }) => {
      const sale = kind === "sales";
      const slug = sale ? "si-22" : "pi-21";
      const original = sale ? "si-7" : "pi-7";
      const { page } = await open(
        review({
          uploads_list: {
            value: {
              data: [row(21, { already_present: true, duplicate_bill_slug: original, resource_slug: slug, ...(sale ? { upload_type: "sales_invoices" } : {}) })],
              page: 1, per_page: 10, total_count: 1, filters_count: { pending: 1 },
            },
          },
          uploads_invoice: { byArg: "id", cases: { [slug]: { value: sale ? SALE : EXTRACTED }, [original]: { value: { id: 7, total_amount: 5000 } } } },
          uploads_pushed: { value: { [original]: "Office Supplies" } },
          uploads_replace_existing: { value: null },
        }),
      );
      await openInvoice(page, "invoice-21.pdf");
      await page.getByText(`Already in your books — matches ${original}`).waitFor();
      await page.getByText(`Existing ₹5,000 · This upload ₹${sale ? "1,180" : "5,310.4"}`).waitFor();
      await page.getByTitle(`Already in your books as bill ${original}`).waitFor();
      // A repeat upload is not posted on its own.
      assert.equal(await page.getByRole("button", { name: /push to Tally/i }).count(), 0);
      if (!sale) await shot(page, "review-duplicate");
      await page.getByRole("button", { name: "Replace existing" }).click();
      await page.getByRole("status").filter({ hasText: "Replaced the existing bill & updated Tally" }).waitFor();
      const order = await page.evaluate(() => window.__vqMock.calls.map((c) => c.cmd).filter((c) => /save_invoice|replace_existing|push_to_tally|approve/.test(c)));
      assert.deepEqual(order, [...(saved ? ["uploads_save_invoice"] : []), "uploads_replace_existing", "uploads_push_to_tally"]);
      assert.deepEqual(await callArgs(page, "uploads_replace_existing"), [{ id: "21" }]);
      const [post] = await callArgs(page, "uploads_push_to_tally");
      assert.deepEqual([post.kind, post.id, post.expenseLedger], [kind, original, "Office Supplies"]);
      // The only invoice of the list is done: the review closes.
      await page.getByTestId("invoice-review").waitFor({ state: "detached" });
    });
  }

  test("review: Discard drops the re-upload", async ({ open }) => {
    const { page } = await open(
      review({
        uploads_list: { value: { data: [row(21, { parser_status: "duplicate", resource_slug: "pi-21" }), row(13)], page: 1, per_page: 10, total_count: 2, filters_count: { pending: 2 } } },
        uploads_invoice: { byArg: "id", cases: { "pi-21": { value: EXTRACTED }, "pi-13": { value: { ...EXTRACTED, id: 13 } } } },
        uploads_delete: { value: null },
      }),
    );
    await openInvoice(page, "invoice-21.pdf");
    await page.getByText("Already in your books", { exact: true }).waitFor();
    assert.equal(await page.getByTitle("Can't link the matching bill — discard this re-upload instead").isDisabled(), true);
    await page.getByRole("button", { name: "More actions" }).click();
    assert.equal(await page.getByRole("menuitem", { name: "Reject" }).count(), 0);
    await page.getByRole("button", { name: "Close menu" }).click();
    await page.getByRole("button", { name: "Discard" }).click();
    await page.getByRole("status").filter({ hasText: "Duplicate discarded" }).waitFor();
    assert.deepEqual(await callArgs(page, "uploads_delete"), [{ id: "21" }]);
    await page.getByRole("heading", { name: "invoice-13.pdf" }).waitFor();
  });

  for (const [name, fetchedMeta, wantClass, wantLedger] of [
    ["the locally kept classification applies when the cloud sends none", undefined, "Asset", "Packaging Machines"],
    ["a classification list on the record itself wins over the local one", [], "Stock", "Purchase"],
  ]) {
    test(`review: ${name}`, async ({ open }) => {
      const inv = { ...EXTRACTED, ...(fetchedMeta ? { tally_line_meta: fetchedMeta } : {}) };
      const { page } = await open(
        review({
          uploads_invoice: { value: inv },
          uploads_line_meta_map: { value: { "pi-11": [{ line_index: 1, classification: "fixed_asset", target_ledger: "Packaging Machines", classified_by: "user" }] } },
        }),
      );
      await openInvoice(page, "invoice-11.pdf");
      const second = page.getByTestId("line").nth(1);
      assert.equal(await second.getByRole("button", { name: wantClass }).getAttribute("aria-pressed"), "true");
      assert.equal(await second.getByLabel("Line ledger").inputValue(), wantLedger);
      assert.equal(await second.getByText("auto", { exact: true }).count(), fetchedMeta ? 1 : 0);
    });
  }

  for (const [name, memories, want] of [
    ["the ledger it was last posted with comes first", { uploads_pushed: { value: { "pi-11": "Carriage Inwards" } }, uploads_vendor_ledgers: { value: { "27AABCZ1234F1Z5": "Freight" } } }, "Carriage Inwards"],
    ["then the ledger the vendor's bills went to", { uploads_vendor_ledgers: { value: { "27AABCZ1234F1Z5": " Freight " } } }, "Freight"],
    ["else the default ledger", {}, "Purchase"],
  ]) {
    test(`review: the single ledger of a bill without lines: ${name}`, async ({ open }) => {
      const { page } = await open(review({ uploads_invoice: { value: { ...EXTRACTED, approval_status: "approved", sub_total: 4500, total_amount: 5310, line_items: [] } }, ...memories }));
      await openInvoice(page, "invoice-11.pdf");
      await page.getByText("No line items — add one with the button above.").waitFor();
      await page.getByRole("button", { name: /push to Tally/ }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("Balanced").waitFor();
      const first = dialog.getByTestId("journal").locator("tbody tr").first();
      assert.equal((await first.getByRole("button").innerText()).trim(), want);
    });
  }

  test("review: a bill whose only line comes to nothing shows its round-off as such, not as a ledger to pick", async ({ open }) => {
    const { page } = await open(review({ uploads_invoice: { value: { ...EXTRACTED, sub_total: 4500, total_amount: 5310, line_items: [] } } }));
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByTestId("line").waitFor();
    await page.getByRole("button", { name: "Save & push to Tally" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("alert").waitFor();
    assert.deepEqual(await journal(page), [
      ["Round Off Indirect Expenses", "₹5,310", "—"],
      ["Zenith Foods Sundry Creditors", "—", "₹5,310"],
      ["TOTAL", "₹5,310", "₹5,310"],
    ]);
    assert.equal(await dialog.getByTestId("journal").getByRole("button").count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Post to Tally" }).isDisabled(), true);
    await shot(page, "review-dialog-empty-line");
  });

  for (const [name, pick, want] of [
    ["a suggestion that arrives later takes the ledger", null, "Freight"],
    ["a ledger picked here is kept when a suggestion arrives later", "Courier Charges", "Courier Charges"],
  ]) {
    test(`review: ${name}`, async ({ open }) => {
      const { page } = await open(
        review({
          uploads_invoice: { value: { ...EXTRACTED, sub_total: 4500, total_amount: 5310, line_items: [] } },
          uploads_vendor_ledgers: { value: { "27AABCZ1234F1Z5": "Freight" } },
        }),
      );
      // The vendor record (whose GSTIN finds the remembered ledger) answers only when the test says so.
      await holdAnswer(page, "uploads_vendor");
      await openInvoice(page, "invoice-11.pdf");
      await page.getByRole("button", { name: "Save & push to Tally" }).click();
      const dialog = page.getByRole("dialog");
      const combo = dialog.getByTestId("journal").locator("tbody tr").first().getByRole("button");
      assert.equal((await combo.innerText()).trim(), "Purchase");
      if (pick) {
        await combo.click();
        await page.getByPlaceholder("Search ledger…").fill(pick);
        await page.getByRole("button", { name: `Create “${pick}” in Tally` }).click();
        assert.equal((await combo.innerText()).trim(), pick);
      }
      await heldCall(page, "uploads_vendor");
      await release(page, "uploads_vendor");
      await dialog.getByText("Zenith Foods", { exact: true }).waitFor();
      await page.waitForTimeout(300);
      assert.equal((await combo.innerText()).trim(), want);
    });
  }

  test("review: a reject that ends after the user went back does not reopen the review", async ({ open }) => {
    const { page } = await open(review());
    await holdAnswer(page, "uploads_approve");
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Reject" }).click();
    await heldCall(page, "uploads_approve");
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByTestId("invoice-review").waitFor({ state: "detached" });
    await release(page, "uploads_approve");
    await page.getByRole("status").filter({ hasText: "Invoice rejected" }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByTestId("invoice-review").count(), 0);
    await page.getByRole("table").getByText("invoice-12.pdf").waitFor();
  });

  test("review: ledgers that cannot be read from Tally say why, and the bill can still be posted", async ({ open }) => {
    const { page } = await open(
      review({
        uploads_invoice: { value: { ...EXTRACTED, sub_total: 4500, total_amount: 5310, line_items: [] } },
        tally_ledgers: err("tally_unreachable", "VQ-TALLY-NET-001"),
      }),
    );
    await openInvoice(page, "invoice-11.pdf");
    await page.getByRole("button", { name: "Save & push to Tally" }).click();
    await page.getByRole("alert").filter({ hasText: "Can't reach Tally. Open Tally Prime and try again." }).waitFor();
    const dialog = page.getByRole("dialog");
    await dialog.getByTestId("journal").locator("tbody tr").first().getByRole("button").click();
    await page.getByText("No ledgers found in Tally.").waitFor();
    await page.getByPlaceholder("Search ledger…").fill("Office Supplies");
    await page.getByRole("button", { name: "Create “Office Supplies” in Tally" }).click();
    await dialog.getByRole("button", { name: "Post to Tally" }).click();
    await page.getByRole("status").filter({ hasText: "Saved & pushed to Tally" }).waitFor();
    assert.equal((await callArgs(page, "uploads_push_to_tally"))[0].expenseLedger, "Office Supplies");
    assert.equal(await calls(page, "tally_ledgers"), 1);
  });
}
