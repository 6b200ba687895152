// The bulk posting workbench with the host mocked: a run of twenty invoices with two failures, a retry, an
// invoice edited elsewhere while shown, deleting posted vouchers, editing a row's ledger, and the timing of a large table.
import assert from "node:assert/strict";

const row = (id, over) => ({
  id, name: `bill-${id}.pdf`, upload_type: "purchase_invoices", vendor: `Vendor ${id}`, document_date: "2026-04-05",
  added_at: "2026-04-06", updated_at: "2026-04-07", review_status: "pending", parser_status: "success", resource_slug: `pi-${id}`,
  ...over,
});
const invoice = (id) => ({
  id, bill_number: `INV-${id}`, issued_date: "2026-04-05", vendor_id: 100 + id, currency: "INR", place_of_supply: "Maharashtra",
  sub_total: 1000, total_amount: 1180, cgst: { amount: 90 }, sgst: { amount: 90 }, igst: { amount: 0 }, approval_status: "pending",
  file_path: null, line_items: [{ id: 1, item_name: "Printing paper", hsn: "4802", quantity: 1, unit_price: 1000, gst: { percentage: 18 } }],
});
const byId = (ids, f) => Object.fromEntries(ids.map((i) => [`pi-${i}`, f(i)]));
const range = (n) => Array.from({ length: n }, (_, i) => i + 1);

export default function register({ test, workspace, shot }) {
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
      uploads_vendor: { byArg: "id", cases: Object.fromEntries(range(n).map((i) => [String(100 + i), { value: { id: 100 + i, name: `Vendor ${i}`, gst_number: `27AABCV${String(1000 + i)}F1Z5` } }])) },
      tally_ledgers: { value: [{ name: "Purchase", gstin: null, group: "Purchase Accounts", recommended: true }] },
      uploads_save_invoice: { value: {} },
      uploads_push_to_tally: { byArg: "id", cases: byId(range(n), () => ({ value: null })) },
      uploads_approve: { value: {} },
      uploads_delete_posted: { byArg: "id", cases: byId(range(n), () => ({ value: null })) },
      ...over,
    });
  const openBench = async (page) => {
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "VelqUploads" }).click();
    await page.getByRole("tab", { name: "Post to Tally" }).click();
    await page.getByTestId("workbench").waitFor();
  };
  const fail = (code, detail) => ({ error: { type: "Upload", code, correlation_id: "c-1", detail } });

  test("workbench: post 20 invoices in one run, two fail, the retry posts only those", async ({ open }) => {
    const { page, errors } = await open(bench(20));
    await openBench(page);
    await page.getByText("All ready (20)").waitFor();
    await page.locator("tbody tr").nth(19).getByText("Ready").waitFor();
    const failing = { "pi-5": fail("VQ-TALLY-IMPORT", "Tally rejected the voucher: ledger locked"), "pi-12": fail("VQ-TALLY-IMPORT", "Tally rejected the voucher: period closed") };
    await setResp(page, { uploads_push_to_tally: { byArg: "id", cases: { ...byId(range(20), () => ({ value: null })), ...failing } } });
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 20 to Tally" }).click();
    await page.getByRole("heading", { name: "Post 20 vouchers to Tally?" }).waitFor();
    await page.getByText("Books 20 purchase vouchers in Acme Traders.").waitFor();
    await shot(page, "workbench-post-confirm");
    await page.getByRole("button", { name: "Post 20 vouchers" }).click();
    await page.getByRole("heading", { name: "Batch finished" }).waitFor();
    const chips = (await page.getByTestId("run-chips").innerText()).replace(/\s+/g, " ");
    assert.match(chips, /✓ 18 posted ✗ 2 failed/);
    await page.getByText("Tally rejected the voucher: ledger locked").waitFor();
    await page.getByText("Tally rejected the voucher: period closed").waitFor();
    const pushes = await callArgs(page, "uploads_push_to_tally");
    assert.deepEqual(pushes.map((a) => a.id), range(20).map((i) => `pi-${i}`), "every invoice posted once, in order");
    const approved = (await callArgs(page, "uploads_approve")).map((a) => a.id);
    assert.equal(approved.length, 18);
    assert.ok(!approved.includes("pi-5") && !approved.includes("pi-12"), "a failed post is never approved");
    await shot(page, "workbench-post-finished");

    await setResp(page, { uploads_push_to_tally: { byArg: "id", cases: byId(range(20), () => ({ value: null })) } });
    await page.getByRole("button", { name: "Retry failed (2)" }).click();
    await page.getByRole("heading", { name: "Batch finished" }).waitFor();
    await page.getByText("✓ 2 posted").waitFor();
    const again = (await callArgs(page, "uploads_push_to_tally")).slice(20).map((a) => a.id);
    assert.deepEqual(again, ["pi-5", "pi-12"]);
    await page.getByRole("button", { name: "Done" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(errors, []);
  });

  test("workbench: a retry after a failed approval approves and does not post again", async ({ open }) => {
    const { page, errors } = await open(bench(3, { uploads_approve: { byArg: "id", cases: { "pi-1": { value: {} }, "pi-2": fail("VQ-UPLOAD-HTTP", "Approval timed out"), "pi-3": { value: {} } } } }));
    await openBench(page);
    await page.locator("tbody tr").nth(2).getByText("Ready").waitFor();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 3 to Tally" }).click();
    await page.getByRole("button", { name: "Post 3 vouchers" }).click();
    await page.getByText("Approval timed out").waitFor();
    await setResp(page, { uploads_approve: { value: {} }, uploads_pushed: { value: { "pi-1": "Purchase", "pi-2": "Purchase", "pi-3": "Purchase" } } });
    await page.getByRole("button", { name: "Retry failed (1)" }).click();
    await page.getByText("✓ 1 posted").waitFor();
    assert.equal((await callArgs(page, "uploads_push_to_tally")).length, 3, "the retry posted nothing again");
    assert.deepEqual((await callArgs(page, "uploads_approve")).map((a) => a.id), ["pi-1", "pi-2", "pi-3", "pi-2"]);
    assert.deepEqual(errors, []);
  });

  test("workbench: an invoice edited elsewhere since it was shown is skipped and named in the run", async ({ open }) => {
    const { page, errors } = await open(bench(3));
    await openBench(page);
    await page.locator("tbody tr").nth(2).getByText("Ready").waitFor();
    // Someone changes invoice 2 in the web app while the table shows the old figures.
    await setResp(page, { uploads_invoice: { byArg: "id", cases: { ...byId([1, 3], (i) => ({ value: invoice(i) })), "pi-2": { value: { ...invoice(2), total_amount: 2360, sub_total: 2000 } } } } });
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 3 to Tally" }).click();
    await page.getByRole("button", { name: "Post 3 vouchers" }).click();
    await page.getByRole("heading", { name: "Batch finished" }).waitFor();
    await page.getByText("Changed since it was shown (edited elsewhere) — not posted; check the row and post it again.").waitFor();
    assert.deepEqual((await callArgs(page, "uploads_save_invoice")).map((a) => a.id), ["pi-1", "pi-3"], "the edit is not overwritten");
    assert.deepEqual((await callArgs(page, "uploads_push_to_tally")).map((a) => a.id), ["pi-1", "pi-3"]);
    await shot(page, "workbench-changed-skipped");
    assert.deepEqual(errors, []);
  });

  test("workbench: a retry after a failed post compares against what the run itself saved", async ({ open }) => {
    const saved = { ...invoice(2), tally_line_meta: [{ classification: "expense", target_ledger: "Purchase" }] };
    const { page, errors } = await open(bench(2, {
      uploads_push_to_tally: { byArg: "id", cases: { "pi-1": { value: null }, "pi-2": fail("VQ-TALLY-IMPORT", "Tally is busy") } },
      // The save changes the stored record: the cloud now holds the classification this run wrote.
      uploads_save_invoice: { byArg: "id", cases: {
        "pi-1": { value: {} },
        "pi-2": { value: {}, alsoSet: { uploads_invoice: { byArg: "id", cases: { "pi-1": { value: invoice(1) }, "pi-2": { value: saved } } } } },
      } },
    }));
    await openBench(page);
    await page.locator("tbody tr").nth(1).getByText("Ready").waitFor();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 2 to Tally" }).click();
    await page.getByRole("button", { name: "Post 2 vouchers" }).click();
    await page.getByText("Tally is busy").waitFor();
    await setResp(page, { uploads_push_to_tally: { value: null } });
    // As a person would, click the retry only once the refreshed record has arrived.
    await page.waitForTimeout(300);
    await page.getByRole("button", { name: "Retry failed (1)" }).click();
    await page.getByText("✓ 1 posted").waitFor();
    assert.deepEqual((await callArgs(page, "uploads_push_to_tally")).map((a) => a.id), ["pi-1", "pi-2", "pi-2"]);
    assert.deepEqual(errors, []);
  });

  test("workbench: delete the vouchers of posted invoices, one fails and is retried", async ({ open }) => {
    const pushed = { "pi-1": "Purchase", "pi-2": "Purchase", "pi-3": "Purchase" };
    const { page, errors } = await open(bench(4, {
      uploads_pushed: { value: pushed },
      uploads_delete_posted: { byArg: "id", cases: { "pi-1": { value: null }, "pi-2": fail("VQ-TALLY-IMPORT", "Tally is busy"), "pi-3": { value: null } } },
    }));
    await openBench(page);
    await page.getByRole("button", { name: "Pushed (3)" }).click();
    await page.locator("tbody tr").nth(2).getByText("Tally · Purchase").waitFor();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Delete 3 from Tally" }).click();
    await page.getByRole("heading", { name: "Delete 3 posted vouchers?" }).waitFor();
    await shot(page, "workbench-delete-confirm");
    await page.getByRole("button", { name: "Delete 3 vouchers" }).click();
    await page.getByRole("heading", { name: "Delete finished" }).waitFor();
    assert.match((await page.getByTestId("run-chips").innerText()).replace(/\s+/g, " "), /✓ 2 deleted ✗ 1 failed/);
    await shot(page, "workbench-delete-finished");
    await setResp(page, { uploads_delete_posted: { value: null } });
    await page.getByRole("button", { name: "Retry failed (1)" }).click();
    await page.getByText("✓ 1 deleted").waitFor();
    assert.deepEqual((await callArgs(page, "uploads_delete_posted")).map((a) => a.id), ["pi-1", "pi-2", "pi-3", "pi-2"]);
    assert.deepEqual(errors, []);
  });

  test("workbench: a ledger picked in the row books every line to it and is what the run posts", async ({ open }) => {
    const { page, errors } = await open(bench(2, {
      tally_ledgers: { value: [
        { name: "Purchase", gstin: null, group: "Purchase Accounts", recommended: true },
        { name: "Printing & Stationery", gstin: null, group: "Indirect Expenses", recommended: true },
      ] },
    }));
    await openBench(page);
    const first = page.locator("tbody tr").first();
    await first.getByText("Ready").waitFor();
    await first.getByRole("button", { name: "Purchase", exact: true }).click();
    await page.getByRole("listbox", { name: "Tally ledgers" }).getByText("Printing & Stationery").click();
    await first.getByText("your pick").waitFor();
    await shot(page, "workbench-ledger-picked");
    await first.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Post 1 to Tally" }).click();
    await page.getByRole("heading", { name: "Post 1 voucher to Tally?" }).waitFor();
    await page.getByText("→ Printing & Stationery").waitFor();
    await page.getByRole("button", { name: "Post 1 voucher" }).click();
    await page.getByRole("heading", { name: "Batch finished" }).waitFor();
    const [push] = await callArgs(page, "uploads_push_to_tally");
    assert.equal(push.expenseLedger, "Printing & Stationery");
    const [saved] = await callArgs(page, "uploads_save_invoice");
    assert.ok(JSON.stringify(saved.body).includes("Printing & Stationery"), "the saved classification agrees with the voucher");
    await page.getByRole("button", { name: "Done" }).click();
    // The second row opens in the full review, from the same cached invoice.
    const loads = (await callArgs(page, "uploads_invoice")).length;
    await page.getByRole("button", { name: "Open the full review of Vendor 2" }).click();
    await page.getByTestId("invoice-review").waitFor();
    await page.getByRole("heading", { name: "bill-2.pdf" }).waitFor();
    assert.ok((await callArgs(page, "uploads_invoice")).length - loads <= 1);
    assert.deepEqual(errors, []);
  });

  test("workbench: 1,000 uploads, time to first render (printed)", async ({ open }) => {
    const { page, errors } = await open(bench(1000, {
      tally_ledgers: { value: [
        { name: "Purchase", gstin: null, group: "Purchase Accounts", recommended: true },
        { name: "Printing & Stationery", gstin: null, group: "Indirect Expenses", recommended: true },
      ] },
    }));
    const t0 = Date.now();
    await openBench(page);
    await page.locator("tbody tr").nth(49).getByText("Ready").waitFor();
    const first = Date.now() - t0;
    const t1 = Date.now();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 50 to Tally" }).waitFor();
    const selectAll = Date.now() - t1;
    const firstRow = page.locator("tbody tr").first();
    await firstRow.getByRole("button", { name: "Purchase", exact: true }).click();
    const t2 = Date.now();
    await page.getByRole("listbox", { name: "Tally ledgers" }).getByText("Printing & Stationery").click();
    await firstRow.getByText("your pick").waitFor();
    console.log(`    workbench, 1,000 uploads (50 shown): first render ${first} ms, select all ${selectAll} ms, a ledger edit ${Date.now() - t2} ms`);
    await page.getByText("950 older ones are not listed", { exact: false }).waitFor();
    assert.deepEqual(errors, []);
  });
}
