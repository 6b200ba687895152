// The workbench's inline row editor with the host mocked: a purchase corrected and saved in place, a refused
// save, one editor open at a time, a sale's client linked, the source document docked beside the fields, and
// what an edit costs on the large table.
import assert from "node:assert/strict";
import { makePdf } from "./uploads.suite.mjs";

const PDF_B64 = makePdf("Invoice INV-1 Rs 1180");
const FILE = "https://files.velquor.in/a/bill-1.pdf";

const row = (id, over) => ({
  id, name: `bill-${id}.pdf`, upload_type: "purchase_invoices", vendor: `Vendor ${id}`, document_date: "2026-04-05",
  added_at: "2026-04-06", updated_at: "2026-04-07", review_status: "pending", parser_status: "success", resource_slug: `pi-${id}`,
  ...over,
});
const invoice = (id, over = {}) => ({
  id, bill_number: `INV-${id}`, issued_date: "2026-04-05", vendor_id: 100 + id, currency: "INR", place_of_supply: "Maharashtra",
  sub_total: 1000, total_amount: 1180, cgst: { amount: 90 }, sgst: { amount: 90 }, igst: { amount: 0 }, approval_status: "pending",
  file_path: id === 1 ? FILE : null, line_items: [{ id: 1, item_name: "Printing paper", hsn: "4802", quantity: 1, unit_price: 1000, gst: { percentage: 18 } }],
  ...over,
});
const sale = {
  id: 51, invoice_number: "S-51", issued_date: "2026-04-08", client_id: 700, currency: "INR", place_of_supply: "karnataka",
  invoice_amount: 1500, total_amount: 1770, cgst: { amount: 135 }, sgst: { amount: 135 }, igst: { amount: 0 }, file_path: null,
  line_items: [
    { id: 1, item_name: "Steel rods", quantity: 2, unit_price: 500, gst: { percentage: 18 } },
    { id: 2, item_name: "", quantity: 1, unit_price: 500, gst: { percentage: 18 } },
  ],
};
const range = (n) => Array.from({ length: n }, (_, i) => i + 1);
const byId = (ids, f) => Object.fromEntries(ids.map((i) => [`pi-${i}`, f(i)]));
const LEDGERS = [
  { name: "Purchase", gstin: null, group: "Purchase Accounts", recommended: true },
  { name: "Printing & Stationery", gstin: null, group: "Indirect Expenses", recommended: true },
  { name: "Kiran Stores", gstin: "29AAKFK4321B1Z2", group: "Sundry Debtors", recommended: false },
  { name: "Metro Builders", gstin: null, group: "Sundry Debtors", recommended: false },
  { name: "Shree Paper Mart", gstin: "27AAECS1234K1Z9", group: "Sundry Creditors", recommended: false },
];

export default function register({ test, workspace, shot, calls }) {
  const callArgs = (page, cmd) => page.evaluate((c) => window.__vqMock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const setResp = (page, values) => page.evaluate((v) => Object.assign(window.__vqMock.responses, v), values);
  const bench = (n, over = {}) =>
    workspace({
      uploads_list: { value: { data: range(n).map((i) => row(i)), page: 1, per_page: 100, total_count: n, filters_count: { pending: n } } },
      uploads_company_usage: { value: { plan: { name: "free" }, features: [] } },
      uploads_pushed: { value: {} },
      uploads_line_meta_map: { value: {} },
      uploads_vendor_ledgers: { value: {} },
      uploads_invoice: { byArg: "id", cases: byId(range(n), (i) => ({ value: invoice(i) })) },
      uploads_vendor: { byArg: "id", cases: Object.fromEntries(range(n).map((i) => [String(100 + i), { value: { id: 100 + i, name: `Vendor ${i}`, gst_number: `27AABCV${1000 + i}F1Z5` } }])) },
      tally_ledgers: { value: LEDGERS },
      uploads_document: { byArg: "url", cases: { [FILE]: { value: { content_type: "application/pdf", data_url: `data:application/pdf;base64,${PDF_B64}` } } } },
      uploads_save_invoice: { value: {} },
      ...over,
    });
  const openBench = async (page) => {
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "VelqUploads" }).click();
    await page.getByRole("tab", { name: "Post to Tally" }).click();
    await page.getByTestId("workbench").waitFor();
  };
  const rowOf = (page, id) => page.locator(`tbody tr[data-upload="${id}"]`);
  const openEditor = async (page, id) => {
    await rowOf(page, id).getByText(/^Ready$|^Fix in review$/).waitFor();
    await rowOf(page, id).locator("td").nth(1).click();
    const editor = page.getByTestId("row-editor");
    await editor.waitFor();
    return editor;
  };
  const totals = (editor) => editor.getByTestId("editor-totals").innerText();

  test("workbench editor: a quantity edited in place moves the totals; Save row saves and the row follows", async ({ open }) => {
    const { page, errors } = await open(bench(2));
    await openBench(page);
    // A ledger picked in the row is what the editor opens with.
    const first = rowOf(page, 1);
    await first.getByText("Ready").waitFor();
    await first.getByTitle(/^The Tally account this leg posts to/).click();
    await page.getByRole("listbox", { name: "Tally ledgers" }).getByText("Printing & Stationery").click();
    await first.getByText("your pick").waitFor();
    assert.equal(await page.getByTestId("row-editor").count(), 0, "picking a ledger does not open the editor");

    const editor = await openEditor(page, 1);
    assert.equal(await first.getAttribute("aria-expanded"), "true");
    const line = editor.getByTestId("editor-line").first();
    assert.equal(await line.getByLabel("Target ledger").inputValue(), "Printing & Stationery");
    assert.match(await totals(editor), /^Taxable ₹1,000 · GST ₹180 · Total ₹1,180\s*recomputed from the lines$/);
    for (const head of ["HSN", "Rate", "Qty", "GST ₹", "Disc", "Amount"]) await editor.getByText(head, { exact: true }).first().waitFor();

    await line.getByLabel("Qty").fill("2");
    assert.match(await totals(editor), /^Taxable ₹2,000 · GST ₹360 · Total ₹2,360/);
    assert.equal(await line.getByTestId("line-amount").innerText(), "2,360");
    // The GST cell takes the booked rupee amount: the rate follows from it.
    await line.getByLabel("GST ₹").fill("100");
    assert.match(await totals(editor), /^Taxable ₹2,000 · GST ₹100 · Total ₹2,100/);
    assert.equal(await line.getByLabel("GST ₹").getAttribute("title"), "Booked GST ₹100");
    await editor.getByLabel("Bill number").fill("INV-1A");
    await shot(page, "workbench-editor-purchase");

    // The cloud answers later reads with what was saved, and this machine keeps the classification.
    const saved = invoice(1, { bill_number: "INV-1A", sub_total: 2000, total_amount: 2100, cgst: { amount: 50 }, sgst: { amount: 50 },
      line_items: [{ id: 1, item_name: "Printing paper", hsn: "4802", quantity: 2, unit_price: 1000, gst: { amount: 100, percentage: 5 } }] });
    await setResp(page, { uploads_save_invoice: { value: {}, alsoSet: {
      uploads_invoice: { byArg: "id", cases: { "pi-1": { value: saved }, "pi-2": { value: invoice(2) } } },
      uploads_line_meta_map: { value: { "pi-1": [{ line_index: 0, id: 1, classification: "expense", target_ledger: "Printing & Stationery", classified_by: "user" }] } },
    } } });
    await editor.getByRole("button", { name: "Save row" }).click();
    await page.getByRole("status").filter({ hasText: "Invoice saved" }).waitFor();
    await page.getByTestId("row-editor").waitFor({ state: "detached" });
    const [call] = await callArgs(page, "uploads_save_invoice");
    assert.equal(call.kind, "purchase");
    assert.equal(call.id, "pi-1");
    assert.deepEqual(Object.keys(call.body).slice(0, 9), ["bill_number", "issued_date", "payment_date", "place_of_supply", "currency", "reference_number", "notes", "terms_and_conditions", "vendor_id"]);
    assert.equal(call.body.bill_number, "INV-1A");
    assert.equal("vendor_name" in call.body, false, "no vendor was picked");
    assert.deepEqual([call.body.line_items[0].quantity, call.body.line_items[0].gst], [2, { percentage: 5, amount: 100 }]);
    assert.equal(call.body.line_items[0].cgst.amount, 0);
    assert.deepEqual(call.body.tally_line_meta, [{ line_index: 0, id: 1, classification: "expense", target_ledger: "Printing & Stationery", classified_by: "user" }]);
    // The row now shows the saved figures, and the pick is no longer a pending override.
    await first.getByText("₹2,100").waitFor();
    await first.getByText("INV-1A").waitFor();
    assert.equal(await first.getByText("your pick").count(), 0);
    assert.equal(await first.getAttribute("aria-expanded"), "false");
    await shot(page, "workbench-editor-saved");
    assert.deepEqual(errors, []);
  });

  test("workbench editor: a refused save keeps the user's values and says why; discard resets", async ({ open }) => {
    const { page, errors } = await open(bench(1, {
      uploads_save_invoice: { error: { type: "Upload", code: "VQ-UPLOAD-HTTP", correlation_id: "c-1", detail: "Bill number INV-9 is already used by another bill" } },
    }));
    await openBench(page);
    const editor = await openEditor(page, 1);
    await editor.getByLabel("Bill number").fill("INV-9");
    // A new vendor's form starts from the row's party and the place of supply; a pick from Tally's list is kept.
    await editor.getByTitle(/Vendor 1 — click to change the vendor/).click();
    await editor.getByRole("button", { name: "Create new vendor" }).click();
    const create = page.getByRole("dialog", { name: "New vendor" });
    await create.getByLabel("Name").waitFor();
    assert.deepEqual(
      [await create.getByLabel("Name").inputValue(), await create.getByLabel("GSTIN").inputValue(), await create.getByLabel("State").inputValue()],
      ["Vendor 1", "27AABCV1001F1Z5", "Maharashtra"],
    );
    await create.getByRole("button", { name: "Cancel" }).click();
    await editor.getByTitle(/Vendor 1 — click to change the vendor/).click();
    await editor.getByRole("option").filter({ hasText: "Shree Paper Mart" }).getByRole("button").click();
    await editor.getByTitle(/Shree Paper Mart — click to change the vendor/).waitFor();
    await editor.getByRole("button", { name: "Add line" }).click();
    const added = editor.getByTestId("editor-line").nth(1);
    assert.equal(await added.getByLabel("Qty").inputValue(), "1");
    await added.getByLabel("Item name").fill("Toner");
    await added.getByLabel("Rate").fill("500");
    // Choosing a class seeds the empty ledger and drops the auto tag.
    await added.getByText("auto").waitFor();
    await added.getByRole("button", { name: "Asset" }).click();
    assert.equal(await added.getByLabel("Target ledger").inputValue(), "Office Equipment");
    assert.equal(await added.getByText("auto").count(), 0);
    await added.getByRole("button", { name: "Stock" }).click();
    assert.equal(await added.getByLabel("Target ledger").inputValue(), "Office Equipment", "a ledger once set is kept");
    await added.getByPlaceholder("Unit").fill("box");
    assert.match(await totals(editor), /^Taxable ₹1,500 · GST ₹180 · Total ₹1,680/);

    await editor.getByRole("button", { name: "Save row" }).click();
    await page.getByRole("alert").filter({ hasText: "Bill number INV-9 is already used by another bill" }).waitFor();
    assert.equal(await editor.getByLabel("Bill number").inputValue(), "INV-9");
    assert.equal(await editor.getByTestId("editor-line").count(), 2);
    assert.equal(await added.getByLabel("Item name").inputValue(), "Toner");
    assert.equal(await added.getByPlaceholder("Unit").inputValue(), "box");
    assert.ok(await editor.getByRole("button", { name: "Save row" }).isEnabled(), "the user can try again");
    await shot(page, "workbench-editor-refused");
    const [call] = await callArgs(page, "uploads_save_invoice");
    assert.deepEqual([call.body.vendor_name, call.body.vendor_gst], ["Shree Paper Mart", "27AAECS1234K1Z9"]);
    assert.deepEqual(call.body.tally_line_meta[1], { line_index: 1, classification: "stock_item", target_ledger: "Office Equipment", classified_by: "user", stock_item: "Toner", unit: "box" });

    await editor.getByRole("button", { name: "Discard changes" }).click();
    await page.getByTestId("row-editor").waitFor({ state: "detached" });
    const again = await openEditor(page, 1);
    assert.equal(await again.getByLabel("Bill number").inputValue(), "INV-1");
    assert.equal(await again.getByTestId("editor-line").count(), 1);
    // Removing the last line leaves the header totals to post.
    await again.getByRole("button", { name: "Remove line" }).click();
    await again.getByText("No line items — the header totals post. Add lines to itemise.").waitFor();
    assert.equal(await totals(again), "Header totals post: ₹1,180");
    assert.deepEqual(errors, []);
  });

  test("workbench editor: an invoice edited elsewhere since the editor opened is not saved over", async ({ open }) => {
    const { page, errors } = await open(bench(1));
    await openBench(page);
    const editor = await openEditor(page, 1);
    await editor.getByTestId("editor-line").first().getByLabel("Qty").fill("4");
    // Meanwhile someone corrects the bill in the web app.
    await setResp(page, { uploads_invoice: { byArg: "id", cases: { "pi-1": { value: invoice(1, { bill_number: "INV-1-WEB", notes: "fixed in the web app" }) } } } });
    await editor.getByRole("button", { name: "Save row" }).click();
    await page.getByRole("alert").filter({ hasText: "This invoice changed since it was shown (edited elsewhere) — not saved." }).waitFor();
    assert.equal((await callArgs(page, "uploads_save_invoice")).length, 0, "their edit is not overwritten");
    assert.equal(await editor.getByTestId("editor-line").first().getByLabel("Qty").inputValue(), "4", "nor is ours lost");
    await shot(page, "workbench-editor-edited-elsewhere");
    // Discarded and opened again, the editor shows the current record and saves it.
    await editor.getByRole("button", { name: "Discard changes" }).click();
    await rowOf(page, 1).getByText("INV-1-WEB").waitFor();
    const again = await openEditor(page, 1);
    assert.equal(await again.getByLabel("Bill number").inputValue(), "INV-1-WEB");
    await again.getByRole("button", { name: "Save row" }).click();
    await page.getByRole("status").filter({ hasText: "Invoice saved" }).waitFor();
    const [call] = await callArgs(page, "uploads_save_invoice");
    assert.equal(call.body.notes, "fixed in the web app");
    assert.deepEqual(errors, []);
  });

  test("workbench editor: one open at a time, the row toggles it, posted rows never open it", async ({ open }) => {
    const { page, errors } = await open(bench(3, { uploads_pushed: { value: { "pi-3": "Purchase" } } }));
    await openBench(page);
    await openEditor(page, 1);
    await rowOf(page, 2).locator("td").nth(1).click();
    await page.locator('tbody tr[data-upload="2"] + tr[data-testid="editor-row"]').waitFor();
    assert.equal(await page.getByTestId("row-editor").count(), 1);
    assert.equal(await rowOf(page, 1).getAttribute("aria-expanded"), "false");
    await rowOf(page, 2).locator("td").nth(1).click();
    await page.getByTestId("row-editor").waitFor({ state: "detached" });
    // From the keyboard: the focused row opens and closes with Enter or Space.
    await rowOf(page, 1).focus();
    await page.keyboard.press("Enter");
    await page.locator('tbody tr[data-upload="1"] + tr[data-testid="editor-row"]').waitFor();
    await rowOf(page, 1).focus();
    await page.keyboard.press(" ");
    await page.getByTestId("row-editor").waitFor({ state: "detached" });
    // The row's own controls do not toggle it.
    await rowOf(page, 2).getByRole("checkbox").check();
    assert.equal(await page.getByTestId("row-editor").count(), 0);
    await page.getByLabel("Show posted & duplicates").check();
    await rowOf(page, 3).getByRole("button", { name: "Delete the voucher of Vendor 3" }).waitFor();
    await rowOf(page, 3).locator("td").nth(1).click();
    await page.waitForTimeout(200);
    assert.equal(await page.getByTestId("row-editor").count(), 0);
    assert.equal(await rowOf(page, 3).getAttribute("aria-expanded"), null);
    assert.deepEqual(errors, []);
  });

  test("workbench editor: a sale is shown read-only and its client is linked at once", async ({ open }) => {
    const { page, errors } = await open(bench(1, {
      uploads_list: { value: { data: [row(1), row(51, { upload_type: "sales_invoices", resource_slug: "si-51", vendor: "Metro Builders" })], page: 1, per_page: 100, total_count: 2 } },
      uploads_invoice: { byArg: "id", cases: { "pi-1": { value: invoice(1) }, "si-51": { value: sale } } },
      uploads_client: { byArg: "id", cases: {
        "700": { value: { id: 700, client_name: "Metro Builders", gst_number: null } },
        "701": { value: { id: 701, client_name: "Kiran Stores", gst_number: "29AAKFK4321B1Z2" } },
      } },
      uploads_set_client: { error: { type: "Upload", code: "VQ-UPLOAD-HTTP", correlation_id: "c-2", detail: "The client could not be updated right now" } },
    }));
    await openBench(page);
    const editor = await openEditor(page, 51);
    await editor.getByText("Sales invoices post Velquor’s stored figures as-is — line items are shown for verification. Compare with document checks them against the source.").waitFor();
    const lines = await editor.getByTestId("editor-line").allInnerTexts();
    assert.deepEqual(lines.map((t) => t.replace(/\s+/g, " ")), ["Steel rods 2 × ₹500 ₹1,180", "Line 2 1 × ₹500 ₹590"]);
    assert.equal(await editor.getByRole("textbox").count(), 0, "nothing of a sale is typed here");
    assert.equal(await editor.getByRole("button", { name: "Save row" }).count(), 0);
    assert.equal(await editor.getByRole("button", { name: "Compare with document" }).count(), 0, "no document, no compare");

    // A refused link changes nothing and says why.
    await editor.getByTitle(/Metro Builders — click to change the client/).click();
    await editor.getByRole("option").filter({ hasText: "Kiran Stores" }).getByRole("button").click();
    await page.getByRole("alert").filter({ hasText: "The client could not be updated right now" }).waitFor();
    await editor.getByTitle(/Metro Builders — click to change the client/).waitFor();

    // The cloud re-points the invoice: later reads name the new client.
    await setResp(page, { uploads_set_client: { value: { id: 51, client_id: 701 }, alsoSet: {
      uploads_invoice: { byArg: "id", cases: { "pi-1": { value: invoice(1) }, "si-51": { value: { ...sale, client_id: 701 } } } },
    } } });
    await editor.getByTitle(/Metro Builders — click to change the client/).click();
    const list = editor.getByRole("listbox");
    assert.deepEqual((await list.getByRole("option").allInnerTexts()).map((t) => t.split(/\s/)[0]), ["Kiran", "Metro"], "only Sundry Debtors are offered");
    await shot(page, "workbench-editor-sales-picker");
    await list.getByRole("option").filter({ hasText: "Kiran Stores" }).getByRole("button").click();
    await page.getByRole("status").filter({ hasText: "Client linked" }).waitFor();
    await editor.getByTitle(/Kiran Stores — click to change the client/).waitFor();
    assert.deepEqual((await callArgs(page, "uploads_set_client")).at(-1), { id: "si-51", clientName: "Kiran Stores", clientGst: "29AAKFK4321B1Z2" });
    // The row follows from the refreshed invoice and client, with the editor still open on it.
    await rowOf(page, 51).getByText("29AAKFK4321B1Z2").waitFor();
    await rowOf(page, 51).getByText("Kiran Stores").waitFor();
    await shot(page, "workbench-editor-sales-linked");
    await editor.getByRole("button", { name: "Close" }).click();
    await page.getByTestId("row-editor").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });

  test("workbench editor: the source document docks beside the fields on request", async ({ open }) => {
    const { page, errors } = await open(bench(2));
    await openBench(page);
    const editor = await openEditor(page, 1);
    assert.equal(await calls(page, "uploads_document"), 0, "the document is fetched only when asked for");
    await editor.getByRole("button", { name: "Compare with document" }).click();
    const pane = editor.getByRole("region", { name: "Source document" });
    await pane.getByRole("heading", { name: "bill-1.pdf" }).waitFor();
    await pane.getByTestId("pdf-page").waitFor();
    const [doc, fields] = await Promise.all([pane.boundingBox(), editor.getByLabel("Bill number").boundingBox()]);
    assert.ok(doc.x + doc.width <= fields.x, "the document sits to the left of the fields");
    await shot(page, "workbench-editor-compare");
    await editor.getByRole("button", { name: "Hide document" }).click();
    assert.equal(await pane.count(), 0);
    // A row whose invoice has no file offers no comparison.
    await rowOf(page, 2).locator("td").nth(1).click();
    const second = page.getByTestId("row-editor");
    await second.getByLabel("Bill number").waitFor();
    assert.equal(await second.getByRole("button", { name: "Compare with document" }).count(), 0);
    assert.deepEqual(errors, []);
  });

  test("workbench editor: the editor's code is not on the first page", async ({ open }) => {
    const { page, errors } = await open(bench(1));
    const scripts = [];
    page.on("response", (r) => {
      if (r.url().endsWith(".js")) scripts.push(r);
    });
    await page.getByRole("navigation", { name: "Sections" }).waitFor();
    const first = await Promise.all(scripts.map((r) => r.text()));
    assert.ok(first.every((t) => !t.includes("Compare with document")), "the first page does not carry the editor");
    scripts.length = 0;
    await openBench(page);
    await openEditor(page, 1);
    assert.ok((await Promise.all(scripts.map((r) => r.text()))).some((t) => t.includes("Compare with document")), "the editor came with the workbench");
    assert.deepEqual(errors, []);
  });

  test("workbench editor: 1,000 uploads, an edit in the editor against a ledger edit in the row (printed)", async ({ open }) => {
    const { page, errors } = await open(bench(1000));
    await openBench(page);
    const firstRow = rowOf(page, 1);
    await rowOf(page, 50).getByText("Ready").waitFor();
    // Baseline: the ledger cell's edit, which rebuilds every row's plan.
    await firstRow.getByTitle(/^The Tally account this leg posts to/).click();
    const t0 = Date.now();
    await page.getByRole("listbox", { name: "Tally ledgers" }).getByText("Printing & Stationery").click();
    await firstRow.getByText("your pick").waitFor();
    const ledgerEdit = Date.now() - t0;
    const t1 = Date.now();
    const editor = await openEditor(page, 2);
    const opening = Date.now() - t1;
    const qty = editor.getByTestId("editor-line").first().getByLabel("Qty");
    const t2 = Date.now();
    for (const q of ["2", "3", "4", "5", "6"]) {
      await qty.fill(q);
      await editor.getByText(`Total ₹${(1180 * Number(q)).toLocaleString("en-IN")}`, { exact: false }).waitFor();
    }
    const perEdit = (Date.now() - t2) / 5;
    console.log(
      `    workbench editor, 1,000 uploads (50 shown): a quantity edit ${perEdit.toFixed(1)} ms vs a row ledger edit ${ledgerEdit} ms ` +
        `(ratio ${(perEdit / Math.max(1, ledgerEdit)).toFixed(2)}), opening the editor ${opening} ms`,
    );
    assert.equal(await page.getByTestId("row-editor").count(), 1, "only the open row mounts an editor");
    assert.deepEqual(errors, []);
  });
}
