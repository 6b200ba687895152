// The uploads screen, the upload tray and quota, the document viewer, split pane and party picker, with the
// host mocked.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

/** A small valid PDF of one page with a line of text, its cross-reference offsets computed. */
export function makePdf(text) {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    null,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  const stream = `BT /F1 18 Tf 30 120 Td (${text}) Tj ET 0 0 1 rg 30 40 240 30 re f`;
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1").toString("base64");
}

const PDF_B64 = makePdf("Invoice INV-204 Zenith Foods");
const PNG_B64 = readFileSync(join(here, "../src/assets/tally-logo.png")).toString("base64");

const row = (id, over) => ({
  id, slug: `u-${id}`, name: `invoice-${id}.pdf`, upload_type: "purchase_invoices", uploader: "Priya", vendor: "Zenith Foods",
  document_date: "2026-04-05", added_at: "2026-04-06", updated_at: "2026-04-07", review_status: "pending", parser_status: "success",
  resource_slug: `pi-${id}`, total_amount: 123456.5, parsing_time: 4.25, ...over,
});

const ROWS = [
  row(1, { parser_status: "in_queue", resource_slug: null, vendor: null, total_amount: null }),
  row(2, { parser_status: "success", review_status: "approved", total_amount: "8,45,000" }),
  row(3, { parser_status: "failed", error_summary: "The scan is too blurry to read.", error_code: "parsing_failed", parser_status_message: "Traceback: secret internals" }),
  row(4, { parser_status: "duplicate", already_present: true, duplicate_bill_slug: "BILL-77", review_status: "denied" }),
  row(5, { parser_status: "pushed", upload_type: "sales_invoices", vendor: "Acme Retail", review_status: "approved" }),
  row(6, { upload_type: "bank_details", name: "hdfc-april.xlsx", parser_status: "success" }),
  row(7, { name: "no-record.pdf", resource_slug: null, resource_id: null }),
];

const LIST = {
  data: ROWS, page: 1, per_page: 10, total_count: 57, all_filter_count: 57, filters_count: { pending: 12, approved: 40, denied: 5 },
  overview: { total_uploads: 57, total_push: 3, total_inqueue: 1, average_parsing_time: 0, credit_balance: 9 },
};

const usage = (f) => ({ value: { plan: { name: "free", display_name: "Free", resets: null }, features: f ? [{ key: "velq_uploads", label: "Velq Uploads", unit: "uploads", allowed: true, ...f }] : [] } });
const err = (type, code, detail) => ({ error: { type, code, correlation_id: "c-1", ...(detail ? { detail } : {}) } });

const LEDGERS = [
  { name: "Zenith Foods", gstin: "27AABCZ1234F1Z5", group: "Sundry Creditors", recommended: false },
  { name: "Zenith Rent", gstin: null, group: "Indirect Expenses", recommended: false },
  { name: "Bharat Packaging", gstin: "29AAACB5555B1Z2", group: "sundry creditors ", recommended: false },
  { name: "Acme Retail", gstin: null, group: "Sundry Debtors", recommended: false },
];

export default function register({ test, workspace, shot, calls }) {
  const callArgs = (page, cmd) => page.evaluate((c) => window.__vqMock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const setResp = (page, values) => page.evaluate((v) => Object.assign(window.__vqMock.responses, v), values);
  const uploads = (over = {}) =>
    workspace({
      uploads_list: { value: LIST },
      uploads_company_usage: usage({ used: 12, limit: 50, remaining: 38, percent: 24, resetPolicy: "monthly" }),
      uploads_pushed: { value: { "pi-2": "Purchase Accounts" } },
      uploads_line_meta_map: { value: { "pi-2": [{ classification: "expense", target_ledger: " Freight " }, { classification: "stock_item", target_ledger: "Widgets" }, { target_ledger: "Purchase Accounts" }] } },
      ...over,
    });
  const toUploads = async (page) => {
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "VelqUploads" }).click();
    await page.getByRole("heading", { name: "VelqUploads" }).waitFor();
  };

  test("uploads: the list with every pill, stat cards, filters, search and paging", async ({ open }) => {
    const { page, errors } = await open(uploads(), { timezoneId: "Asia/Kolkata" });
    await toUploads(page);
    const table = page.getByRole("table");
    await table.getByText("invoice-2.pdf").waitFor();
    const pills = await table.locator("tbody tr td:nth-child(7)").allInnerTexts();
    assert.deepEqual(pills.map((t) => t.trim()), ["IN QUEUE", "SUCCESS", "FAILED", "DUPLICATE", "PUSHED", "SUCCESS", "SUCCESS"]);
    await table.getByText("REVIEW PENDING").first().waitFor();
    await table.getByText("DENIED").waitFor();
    await table.getByText("Tally · Purchase Accounts +1").waitFor();
    assert.equal(await table.getByText("Tally · Purchase Accounts +1").getAttribute("title"), "Pushed to Tally — booked to: Purchase Accounts, Freight");
    await table.getByText("₹1,23,456.5").first().waitFor();
    await table.getByText("₹8,45,000").waitFor();
    await table.getByText("05 Apr 2026").first().waitFor();
    await table.getByText("Statements").waitFor();
    assert.equal(await table.getByText("DUPLICATE").getAttribute("title"), "Already in your books as bill BILL-77");
    const cards = await page.getByTestId("stat-card").allInnerTexts();
    assert.deepEqual(cards.map((c) => c.replace(/\s+/g, " ").trim()), ["Total Uploads 57", "Pushed to Tally 1", "In Queue 1", "Average Parsing Time -", "Credits Remaining 38"]);
    await page.getByTestId("pagination").getByText("1–10 of 57").waitFor();
    await page.getByTestId("pagination").getByText("1 / 6").waitFor();
    assert.equal(await page.getByText("Traceback: secret internals").count(), 0);
    await shot(page, "uploads-list");

    // The failed row's reason opens on hover, and the row itself does not open.
    await table.getByText("FAILED").hover();
    const card = page.getByRole("tooltip");
    await card.getByText("The scan is too blurry to read.").waitFor();
    await card.getByText("code: parsing_failed").waitFor();
    await shot(page, "uploads-failed-card");
    await page.mouse.move(5, 5);
    await card.waitFor({ state: "detached" });

    // Paging, then a filter returns to page 1 and clears the selection.
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByTestId("pagination").getByText("21–30 of 57").waitFor();
    await page.getByLabel("Select invoice-2.pdf").check();
    await page.getByTestId("bulk-bar").getByText("1 selected").waitFor();
    await page.getByRole("tab", { name: "Pending Review (12)" }).click();
    await page.getByTestId("pagination").getByText("1–10 of 57").waitFor();
    assert.equal(await page.getByTestId("bulk-bar").count(), 0);
    const queries = (await callArgs(page, "uploads_list")).map((a) => a.query).filter((q) => q.per_page === 10);
    assert.deepEqual(queries.at(-1), { page: 1, per_page: 10, review_status: "pending", sort_by: "updated_at", direction: "desc" });
    assert.ok(queries.some((q) => q.page === 3 && !("review_status" in q)));
    await page.getByLabel("Rows per page").selectOption("25");
    await page.getByTestId("pagination").getByText("1–25 of 57").waitFor();

    // The search filters the loaded page only; nothing matching keeps the server's count.
    await page.getByLabel("Search uploads").fill("acme retail");
    assert.equal(await table.getByTestId("upload-row").count(), 1);
    await page.getByLabel("Search uploads").fill("nothing like this");
    await page.getByText("No results found.").waitFor();
    await page.getByTestId("pagination").getByText("of 57").waitFor();
    assert.deepEqual(errors, []);
  });

  test("uploads: columns are remembered, bulk delete and row actions", async ({ open }) => {
    const { page } = await open(uploads({ uploads_bulk_destroy: { value: null }, uploads_retry: { value: null }, uploads_delete: err("invalid_input", "VQ-UPLOAD-NOT-FOUND", "That upload no longer exists.") }));
    await toUploads(page);
    await page.getByRole("button", { name: "Manage Columns" }).click();
    await page.getByLabel("Parsing Time").check();
    await page.getByLabel("Vendor/Client").uncheck();
    await page.getByRole("columnheader", { name: "Parsing Time" }).waitFor();
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("vq:upload-columns:v2"))).sort(), ["amount", "doc_date", "file", "parsing", "review", "serial", "status", "uploader"]);
    await page.getByText("4.3 sec").first().waitFor();
    await page.reload();
    await toUploads(page);
    await page.getByRole("columnheader", { name: "Parsing Time" }).waitFor();
    assert.equal(await page.getByRole("columnheader", { name: "Vendor/Client" }).count(), 0);
    // Only unknown keys stored: only the selection and the actions remain.
    await page.evaluate(() => localStorage.setItem("vq:upload-columns:v2", '["nope"]'));
    await page.reload();
    await toUploads(page);
    await page.getByRole("table").waitFor();
    assert.deepEqual((await page.getByRole("columnheader").allInnerTexts()).map((t) => t.trim()), ["", "Actions"]);
    await page.getByRole("button", { name: "Manage Columns" }).click();
    await page.getByRole("button", { name: "Reset" }).click();
    await page.getByRole("columnheader", { name: "Vendor/Client" }).waitFor();
    await page.mouse.click(5, 400);

    await page.getByLabel("Select all").check();
    await page.getByTestId("bulk-bar").getByText("7 selected").waitFor();
    await page.getByRole("button", { name: "Delete selected" }).click();
    await page.getByText("Delete 7 uploads?").waitFor();
    await page.getByTestId("bulk-bar").getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "7 uploads deleted" }).waitFor();
    assert.deepEqual(await callArgs(page, "uploads_bulk_destroy"), [{ ids: [1, 2, 3, 4, 5, 6, 7] }]);
    await page.getByTestId("bulk-bar").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Retry parsing" }).click();
    await page.getByRole("status").filter({ hasText: "Parsing restarted" }).waitFor();
    assert.deepEqual(await callArgs(page, "uploads_retry"), [{ id: "3" }]);
    await page.getByRole("button", { name: "Delete upload" }).first().click();
    await page.getByRole("table").getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "That upload no longer exists." }).waitFor();
  });

  test("uploads: opening rows: coming soon, no record, failed rows stay put", async ({ open }) => {
    const { page } = await open(uploads());
    await toUploads(page);
    await page.getByRole("table").getByText("hdfc-april.xlsx").click();
    await page.getByRole("status").filter({ hasText: "Review for this document type is coming soon." }).waitFor();
    await page.getByRole("table").getByText("no-record.pdf").click();
    await page.getByRole("alert").filter({ hasText: "This upload has no linked record yet." }).waitFor();
    await page.getByRole("table").getByText("invoice-3.pdf").click();
    await page.getByRole("table").getByText("invoice-1.pdf").click();
    await page.waitForTimeout(200);
    assert.equal(await calls(page, "uploads_invoice"), 0);
  });

  test("uploads: a page with entries that are no rows shows the rows it has; a page that is no list shows none", async ({ open }) => {
    const { page, errors } = await open(uploads({ uploads_list: { value: { ...LIST, data: [null, 4, "x", ...ROWS.slice(0, 2), [ROWS[2]]] } } }));
    await toUploads(page);
    const table = page.getByRole("table");
    await table.getByText("invoice-2.pdf").waitFor();
    assert.equal(await table.getByTestId("upload-row").count(), 2);
    // The workbench reads the same page.
    await page.getByRole("tab", { name: "Post to Tally" }).click();
    await page.getByTestId("workbench").waitFor();
    await page.getByRole("tab", { name: "Documents" }).click();
    await table.getByText("invoice-2.pdf").waitFor();
    await setResp(page, { uploads_list: { value: { ...LIST, data: { 0: ROWS[0] } } } });
    await page.getByRole("tab", { name: "Pending Review (12)" }).click();
    await page.getByText("No results found.").or(page.getByText("No uploads yet")).first().waitFor();
    assert.equal(await table.getByTestId("upload-row").count(), 0);
    assert.deepEqual(errors, []);
  });

  test("uploads: rows whose members have the wrong types still show, in the table, the sidebar and the workbench", async ({ open }) => {
    const odd = [
      row(21, { name: { text: "odd.pdf" }, document_date: 1743811200, vendor: ["Zenith"], uploader: { email: "p@x.in" }, parser_status: 3 }),
      row(22, { parser_status: "failed", error_summary: { text: "blurry" }, error_code: ["E1"], review_status: 5, added_at: { at: 1 } }),
      row(23, { name: "plain.pdf", resource_slug: { slug: "x" }, total_amount: { n: 1 }, parsing_time: [4] }),
    ];
    const counts = { total_count: { n: 3 }, all_filter_count: 3, filters_count: { pending: { n: 1 }, approved: [2], denied: 0 } };
    const { page, errors } = await open(uploads({ uploads_list: { value: { ...LIST, ...counts, data: odd } } }));
    await toUploads(page);
    const table = page.getByRole("table");
    await table.getByText("plain.pdf").waitFor();
    assert.equal(await table.getByTestId("upload-row").count(), 3);
    await table.getByText("1743811200").waitFor();
    await page.getByRole("tab", { name: "All (3)" }).waitFor();
    await page.getByRole("tab", { name: "Pending Review", exact: true }).waitFor();
    await table.getByText("FAILED").hover();
    await page.getByRole("tooltip").getByText("Something went wrong while processing this file.").waitFor();
    await shot(page, "uploads-odd-members");
    await page.getByRole("tab", { name: "Post to Tally" }).click();
    await page.getByTestId("workbench").waitFor();
    await page.getByRole("tab", { name: "Documents" }).click();
    await table.getByText("plain.pdf").waitFor();
    assert.deepEqual(errors, []);
  });

  test("uploads: several files, four at a time, a refused registration and its retry", async ({ open }) => {
    const { page, errors } = await open(
      uploads({
        "shell:open_dialog": { value: ["/home/priya/a/inv-1.pdf", "/home/priya/b/inv-1.pdf", "/home/priya/inv-2.pdf", "/home/priya/inv-3.png", "/home/priya/inv-4.xlsx", "/home/priya/inv-5.csv", "/home/priya/bad.pdf"] },
        uploads_create: err("invalid_input", "VQ-UPLOAD-REJECTED", "Upload limit reached for the free plan."),
      }),
    );
    await toUploads(page);
    // The uploads wait until the test lets each one go, and report progress on their channel.
    await page.evaluate(() => {
      const mock = window.__VQ_MOCK_HOST__;
      const base = mock.invoke.bind(mock);
      window.__uploads = {};
      mock.invoke = (cmd, args) => {
        if (cmd !== "uploads_upload_file") return base(cmd, args);
        window.__vqMock.calls.push({ cmd, args });
        return new Promise((resolve, reject) => {
          window.__uploads[args.path] = { resolve, reject, channel: args.onProgress.__vqChannel };
        });
      };
    });
    const started = () => page.evaluate(() => Object.keys(window.__uploads));
    const progress = (path, sent, total) => page.evaluate(([p, s, t]) => window.__vqHost.channel(window.__uploads[p].channel, { sent: s, total: t }), [path, sent, total]);
    const finish = (path) =>
      page.evaluate((p) => {
        const name = p.slice(p.lastIndexOf("/") + 1);
        if (name === "bad.pdf") window.__uploads[p].reject({ type: "cloud_unavailable", code: "VQ-UPLOAD-NET-001", correlation_id: "c" });
        else window.__uploads[p].resolve({ name, file_path: `co/${name}`, s3_key: `k/${name}` });
      }, path);

    await page.getByRole("button", { name: "New Upload" }).click();
    await page.getByRole("status").filter({ hasText: "Some files were already selected and skipped." }).waitFor();
    const tray = page.getByRole("complementary", { name: "Uploads" });
    await tray.getByText("Uploading 6 files...").waitFor();
    assert.deepEqual(await started(), ["/home/priya/a/inv-1.pdf", "/home/priya/inv-2.pdf", "/home/priya/inv-3.png", "/home/priya/inv-4.xlsx"]);
    const entryStates = () => tray.getByTestId("tray-entry").evaluateAll((els) => els.map((e) => e.dataset.state));
    assert.deepEqual(await entryStates(), ["uploading", "uploading", "uploading", "uploading", "queued", "queued"]);
    await page.getByRole("button", { name: "Uploading… (0/6)" }).waitFor();
    await progress("/home/priya/a/inv-1.pdf", 50, 100);
    await progress("/home/priya/inv-2.pdf", 100, 100);
    await progress("/home/priya/inv-3.png", 10, 0);
    await page.waitForTimeout(200);
    const widths = await tray.getByTestId("tray-bar").evaluateAll((els) => els.slice(0, 3).map((e) => e.style.width));
    assert.deepEqual(widths, ["50%", "99%", "0%"]);
    await shot(page, "uploads-tray-running");

    await finish("/home/priya/a/inv-1.pdf");
    await page.waitForFunction(() => Object.keys(window.__uploads).length === 5);
    for (const p of ["/home/priya/inv-2.pdf", "/home/priya/inv-3.png", "/home/priya/inv-4.xlsx"]) await finish(p);
    await page.waitForFunction(() => Object.keys(window.__uploads).length === 6);
    await finish("/home/priya/inv-5.csv");
    await finish("/home/priya/bad.pdf");
    await page.getByRole("alert").filter({ hasText: "Upload limit reached for the free plan." }).waitFor();
    await tray.getByText("Uploaded 5 of 6").waitFor();
    assert.deepEqual(await entryStates(), ["not_submitted", "not_submitted", "not_submitted", "not_submitted", "not_submitted", "failed"]);
    assert.equal(await tray.getByText("Ready for review").count(), 0);
    await tray.getByText("Not submitted: Upload limit reached for the free plan.").first().waitFor();
    assert.notEqual((await tray.locator('[data-state="failed"]').innerText()).replace("bad.pdf", "").trim(), "");
    await shot(page, "uploads-tray-not-submitted");

    await setResp(page, { uploads_create: { value: { ok: true } } });
    await tray.getByRole("button", { name: "Retry submitting" }).click();
    await page.getByRole("status").filter({ hasText: "5 documents sent for processing" }).waitFor();
    assert.equal(await tray.getByText("Ready for review").count(), 5);
    const creates = await callArgs(page, "uploads_create");
    assert.equal(creates.length, 2);
    assert.deepEqual(creates[1].items.map((i) => i.name), ["inv-1.pdf", "inv-2.pdf", "inv-3.png", "inv-4.xlsx", "inv-5.csv"]);
    assert.equal(await calls(page, "uploads_upload_file"), 6);
    await shot(page, "uploads-tray-done");
    await tray.getByRole("button", { name: "Dismiss" }).click();
    await tray.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });

  test("uploads: the quota banner, reached and almost full", async ({ open }) => {
    const { page } = await open(uploads({ uploads_company_usage: usage({ used: 50, limit: 50, remaining: 0, percent: 100, resetPolicy: "monthly" }), "shell:open_url": { value: null } }));
    await toUploads(page);
    const banner = page.getByTestId("quota-banner");
    await banner.getByText("You've used all 50 free Velq Uploads for this month.").waitFor();
    await banner.getByText("0 / 50 left this month").waitFor();
    await banner.getByText("Your free quota refills on the 1st — or upgrade to Pro for more uploads and advanced AI capabilities.").waitFor();
    const cards = await page.getByTestId("stat-card").allInnerTexts();
    assert.match(cards[4], /Credits Remaining\s+0/);
    await shot(page, "uploads-quota-reached");
    await banner.getByRole("button", { name: "Upgrade to Pro" }).click();
    await page.waitForTimeout(100);
    assert.deepEqual(await callArgs(page, "shell:open_url"), [{ url: "https://app.velquor.in/acme-traders/billings-and-payments" }]);
  });

  test("uploads: a PDF and an image in the split pane; the renderer loads only then", async ({ open }) => {
    const { page, errors } = await open(
      uploads({
        uploads_invoice: { byArg: "id", cases: { "pi-2": { value: { file_path: "https://files.velquor.in/a/inv-2.bin?sig=1", vendor_id: 31, invoice_number: "INV-204" } }, "pi-4": { value: { file_path: "https://files.velquor.in/a/scan.pdf", vendor_id: null } } } },
        uploads_document: {
          byArg: "url",
          cases: {
            "https://files.velquor.in/a/inv-2.bin?sig=1": { value: { content_type: "application/octet-stream", data_url: `data:application/octet-stream;base64,${PDF_B64}` } },
            "https://files.velquor.in/a/scan.pdf": { value: { content_type: "application/pdf", data_url: `data:application/pdf;base64,${PNG_B64}` } },
          },
        },
        uploads_vendor: { value: { id: 31, name: "Zenith Foods Pvt Ltd", gst_number: "27AABCZ1234F1Z5" } },
      }),
    );
    const requested = [];
    page.on("request", (r) => requested.push(new URL(r.url()).pathname));
    await toUploads(page);
    await page.getByRole("table").getByText("invoice-2.pdf").waitFor();
    assert.equal(requested.filter((p) => /\/pdf(\.worker)?[-.]/.test(p)).length, 0);
    await page.getByRole("table").getByText("invoice-2.pdf").click();
    await page.getByTestId("pdf-page").waitFor();
    assert.ok(requested.some((p) => /\/assets\/pdf-[\w-]+\.js$/.test(p)));
    assert.ok(requested.some((p) => /\/assets\/pdf\.worker/.test(p)));
    await page.getByTestId("party-card").getByText("Zenith Foods Pvt Ltd").waitFor();
    // Fit to width: the page fills the pane's content box and nothing scrolls sideways.
    const fit = await page.getByTestId("document-pane").evaluate((e) => {
      const cs = getComputedStyle(e);
      const content = e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return { content, scroll: e.scrollWidth, client: e.clientWidth, page: e.querySelector("canvas").width };
    });
    assert.ok(Math.abs(fit.page - fit.content) <= 2, `page ${fit.page} vs content ${fit.content}`);
    assert.ok(fit.scroll <= fit.client, `scrolls sideways at 100%: ${fit.scroll} > ${fit.client}`);
    await shot(page, "uploads-review-pdf-fit");
    await page.getByRole("button", { name: "Zoom in" }).click();
    await page.getByRole("button", { name: "125%" }).waitFor();
    const w125 = await page.getByTestId("pdf-page").evaluate((c) => c.width);
    assert.ok(Math.abs(w125 - Math.round(fit.content * 1.25)) <= 2, `${w125} vs ${fit.content}`);
    await shot(page, "uploads-review-pdf");

    // The divider is dragged and remembered.
    const sep = page.getByRole("separator", { name: "Drag to resize" });
    const box = await sep.boundingBox();
    await page.mouse.move(box.x, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x - 2000, box.y + 200, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => localStorage.getItem("vq.review.split-pct")), "25");

    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.getByRole("table").getByText("invoice-4.pdf").click();
    await page.getByRole("img", { name: "Uploaded document" }).waitFor();
    assert.match(await page.getByRole("img", { name: "Uploaded document" }).getAttribute("src"), /^data:image\/png;base64,/);
    await page.getByTestId("party-card").getByText("No vendor selected").waitFor();
    await shot(page, "uploads-review-image");
    assert.deepEqual(errors, []);
  });

  test("uploads: the party picker searches Tally's ledgers and creates a missing one", async ({ open }) => {
    const { page } = await open(
      uploads({
        uploads_invoice: { value: { file_path: null, vendor_id: null, vendor_name: "Coastal Spices", vendor_gst: "33aaacc7777c1z9", place_of_supply: "tamil nadu" } },
        tally_ledgers: { value: LEDGERS },
        uploads_create_vendor_ledger: { value: null },
      }),
    );
    await toUploads(page);
    await page.getByRole("table").getByText("invoice-2.pdf").click();
    await page.getByText("No document attached.").waitFor();
    await page.getByTestId("party-card").getByRole("button", { name: "Change" }).click();
    const list = page.getByRole("dialog", { name: "Tally vendors" });
    await list.getByText("Bharat Packaging").waitFor();
    assert.equal(await list.getByText("Zenith Rent").count(), 0);
    assert.equal(await list.getByText("Acme Retail").count(), 0);
    await list.getByPlaceholder("Search Tally vendors…").fill("29aaacb");
    assert.deepEqual((await list.getByRole("option").allInnerTexts()).map((t) => t.replace(/\s+/g, " ")), ["Bharat Packaging 29AAACB5555B1Z2"]);
    await list.getByPlaceholder("Search Tally vendors…").press("Enter");
    await page.getByTestId("party-card").getByText("Bharat Packaging").waitFor();
    await page.getByTestId("party-card").getByText("links in Velquor on save").waitFor();

    await page.getByTestId("party-card").getByRole("button", { name: "Change" }).click();
    await list.getByPlaceholder("Search Tally vendors…").fill("Coastal Spices Madurai");
    await list.getByText("No matching vendors in Tally.").waitFor();
    await list.getByRole("button", { name: "Create new vendor “Coastal Spices Madurai”" }).waitFor();
    await list.getByPlaceholder("Search Tally vendors…").press("Enter");
    const panel = page.getByRole("dialog", { name: "New vendor" });
    assert.equal(await panel.getByLabel("Name").inputValue(), "Coastal Spices Madurai");
    assert.equal(await panel.getByLabel("GSTIN").inputValue(), "33AAACC7777C1Z9");
    assert.equal(await panel.getByLabel("PAN").inputValue(), "AAACC7777C");
    assert.equal(await panel.getByLabel("State").inputValue(), "Tamil Nadu");
    await shot(page, "uploads-create-vendor");
    await panel.getByLabel("Phone").fill("  98400 12345 ");
    await panel.getByRole("button", { name: "Create vendor" }).click();
    await page.getByRole("status").filter({ hasText: "Vendor created in Tally" }).waitFor();
    await panel.waitFor({ state: "detached" });
    assert.deepEqual(await callArgs(page, "uploads_create_vendor_ledger"), [
      {
        draft: { name: "Coastal Spices Madurai", group: "Sundry Creditors", gstin: "33AAACC7777C1Z9", pan: "AAACC7777C", address: null, state: "Tamil Nadu", pincode: null, country: "India", phone: "98400 12345", email: null },
        party: "vendor",
      },
    ]);
    await page.getByTestId("party-card").getByText("Coastal Spices Madurai").waitFor();
  });

  test("uploads: a refused ledger read shows its reason in the party list, and the list loads once Tally answers", async ({ open }) => {
    const { page, errors } = await open(
      uploads({
        uploads_invoice: { value: { file_path: null, vendor_id: null, vendor_name: "Coastal Spices" } },
        tally_ledgers: err("invalid_input", "VQ-GATE-MISMATCH", "A different company is open in Tally. Open Acme Traders to continue."),
      }),
    );
    await toUploads(page);
    await page.getByRole("table").getByText("invoice-2.pdf").click();
    await page.getByTestId("party-card").getByRole("button", { name: "Change" }).click();
    const list = page.getByRole("dialog", { name: "Tally vendors" });
    await list.getByRole("alert").filter({ hasText: "A different company is open in Tally. Open Acme Traders to continue." }).waitFor();
    assert.equal(await list.getByText("No vendors (Sundry Creditors) in Tally.").count(), 0);
    await shot(page, "uploads-party-list-refused");
    await list.getByPlaceholder("Search Tally vendors…").press("Escape");
    await list.waitFor({ state: "detached" });
    await setResp(page, { tally_ledgers: { value: LEDGERS } });
    await page.getByTestId("party-card").getByRole("button", { name: "Change" }).click();
    await list.getByText("Bharat Packaging").waitFor();
    assert.equal(await list.getByRole("alert").count(), 0);
    assert.deepEqual(errors, []);
  });
}
