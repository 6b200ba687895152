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
const TWO_LEDGERS = [
  { name: "Purchase", gstin: null, group: "Purchase Accounts", recommended: true },
  { name: "Printing & Stationery", gstin: null, group: "Indirect Expenses", recommended: true },
];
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

  // A retry is a second run inside the same dialog: closing it must drop what every run of the dialog got
  // done, not only the retry's, or rows already posted stay selected and the bar offers to delete them.
  test("workbench: closing a run dialog after a retry leaves nothing it got done selected", async ({ open }) => {
    const cases = [
      { name: "post", cmd: "uploads_push_to_tally", pushed: {}, pill: null, action: "Post 3 to Tally", confirm: "Post 3 vouchers", chip: "✓ 1 posted", idle: "Post to Tally" },
      { name: "delete", cmd: "uploads_delete_posted", pushed: { "pi-1": "Purchase", "pi-2": "Purchase", "pi-3": "Purchase" }, pill: "Pushed (3)", action: "Delete 3 from Tally", confirm: "Delete 3 vouchers", chip: "✓ 1 deleted", idle: "Post to Tally" },
    ];
    for (const c of cases) {
      const { page, errors } = await open(bench(3, {
        uploads_pushed: { value: c.pushed },
        [c.cmd]: { byArg: "id", cases: { "pi-1": { value: null }, "pi-2": fail("VQ-TALLY-IMPORT", "Tally is busy"), "pi-3": { value: null } } },
      }));
      await openBench(page);
      if (c.pill) await page.getByRole("button", { name: c.pill }).click();
      await page.locator("tbody tr").nth(2).getByRole("checkbox").waitFor();
      await page.waitForFunction(() => document.querySelectorAll("tbody input[type=checkbox]:not([disabled])").length === 3);
      await page.getByLabel("Select all").check();
      await page.getByText("3 selected").waitFor();
      await page.getByRole("button", { name: c.action }).click();
      await page.getByRole("button", { name: c.confirm }).click();
      await page.getByText("Tally is busy").waitFor();
      await setResp(page, { [c.cmd]: { value: null } });
      await page.getByRole("button", { name: "Retry failed (1)" }).click();
      await page.getByText(c.chip).waitFor();
      await page.getByRole("button", { name: "Done" }).click();
      await shot(page, `workbench-closed-after-retry-${c.name}`);
      // The mocked memories never change, so every row stays selectable: what is selected is the dialog's doing.
      await page.getByText("0 selected").waitFor();
      assert.equal(await page.getByRole("button", { name: c.idle, exact: true }).isDisabled(), true, c.name);
      assert.deepEqual(errors, [], c.name);
    }
  });

  // The box toggles the rows it can see: a choice made under another filter stays chosen.
  test("workbench: select all adds and removes only the rows it shows", async ({ open }) => {
    const { page, errors } = await open(bench(4, {
      uploads_pushed: { value: { "pi-3": "Purchase" } },
      uploads_invoice: { byArg: "id", cases: { ...byId([1, 2, 3], (i) => ({ value: invoice(i) })), "pi-4": { value: { ...invoice(4), vendor_id: null } } } },
    }));
    await openBench(page);
    await page.getByRole("button", { name: "Pushed (1)" }).click();
    await page.getByRole("checkbox", { name: "Select Vendor 3" }).check();
    await page.getByText("1 selected").waitFor();
    await page.getByRole("button", { name: "Needs attention (1)" }).click();
    await page.getByText("Fix in review").waitFor();
    await page.getByLabel("Select all").click();
    await page.getByText("1 selected").waitFor();
    assert.equal(await page.getByLabel("Select all").isChecked(), false, "nothing here can be selected");
    await page.getByRole("button", { name: "All ready (2)" }).click();
    await page.getByLabel("Select all").check();
    await page.getByText("3 selected").waitFor();
    await page.getByRole("button", { name: "Post 2 to Tally" }).waitFor();
    await page.getByRole("button", { name: "Delete 1 from Tally" }).waitFor();
    await shot(page, "workbench-select-all-across-filters");
    await page.getByLabel("Select all").uncheck();
    await page.getByText("1 selected").waitFor();
    await page.getByRole("button", { name: "Delete 1 from Tally" }).waitFor();
    assert.deepEqual(errors, []);
  });

  // Posted rows carry the widest cells (the posted chip, long ledger names): the table still fits its card.
  test("workbench: the posted rows fit the card in a 1280-pixel window", async ({ open }) => {
    const parties = ["Cloudnine Hosting Pvt. Ltd.", "Deccan Legal Associates", "Konkan Freight Carriers"];
    const ledgers = ["IT & Cloud Expenses", "Professional & Legal Fees", "Freight & Transport Charges"];
    const { page, errors } = await open(bench(3, {
      uploads_pushed: { value: byId([1, 2, 3], (i) => ledgers[i - 1]) },
      uploads_invoice: { byArg: "id", cases: byId([1, 2, 3], (i) => ({ value: { ...invoice(i), bill_number: `CNH/26/041${i}`, sub_total: 25000, total_amount: 29500, cgst: { amount: 2250 }, sgst: { amount: 2250 }, line_items: [{ id: 1, item_name: "Retainer", hsn: "998213", quantity: 1, unit_price: 25000, gst: { percentage: 18 } }] } })) },
      uploads_vendor: { byArg: "id", cases: Object.fromEntries([1, 2, 3].map((i) => [String(100 + i), { value: { id: 100 + i, name: parties[i - 1], gst_number: `27AACCC111${i}H1Z1` } }])) },
    }));
    await page.setViewportSize({ width: 1280, height: 820 });
    await openBench(page);
    await page.getByRole("button", { name: "Pushed (3)" }).click();
    await page.locator("tbody tr").nth(2).getByText("Tally · Freight", { exact: false }).waitFor();
    await shot(page, "workbench-pushed-fit");
    const fit = await page.getByTestId("workbench").evaluate((card) => {
      const table = card.querySelector("table");
      return { table: Math.round(table.getBoundingClientRect().right), card: Math.round(card.getBoundingClientRect().right) };
    });
    assert.ok(fit.table <= fit.card, `the table ends at ${fit.table} px, past the card's edge at ${fit.card} px`);
    assert.deepEqual(errors, []);
  });

  test("workbench: a ledger picked in the row books every line to it and is what the run posts", async ({ open }) => {
    const { page, errors } = await open(bench(2, {
      tally_ledgers: { value: TWO_LEDGERS },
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

  // Holds one command's answer until released, so a test can look at a run while an item is in flight.
  const hold = (page, cmd, id) =>
    page.evaluate(({ cmd, id }) => {
      const host = window.__VQ_MOCK_HOST__;
      const invoke = host.invoke.bind(host);
      window.__vqHeld = [];
      host.invoke = (c, a) =>
        c === cmd && a?.id === id && window.__vqHeld
          ? new Promise((ok, no) => window.__vqHeld.push(() => invoke(c, a).then(ok, no)))
          : invoke(c, a);
    }, { cmd, id });
  const release = (page) =>
    page.evaluate(() => {
      const held = window.__vqHeld ?? [];
      window.__vqHeld = null;
      held.forEach((go) => go());
    });
  const service = (id, over = {}) => ({
    ...invoice(id),
    line_items: [{ id: 1, item_name: "Cloud subscription", hsn: "998313", quantity: 1, unit_price: 1000, gst: { percentage: 18 } }],
    ...over,
  });
  const sale = (id) => ({
    id, invoice_number: `SI-${id}`, issued_date: "2026-04-08", client_id: 500 + id, currency: "INR", place_of_supply: "Maharashtra",
    invoice_amount: 2000, total_amount: 2360, cgst: { amount: 180 }, sgst: { amount: 180 }, igst: { amount: 0 }, file_path: null, line_items: [],
  });
  const mixed = (over = {}) =>
    bench(3, {
      uploads_list: { value: { data: [row(1), row(2, { upload_type: "sales_invoices", vendor: "", resource_slug: "si-2" }), row(3, { upload_type: "sales_invoices", vendor: "", resource_slug: "si-3" })], page: 1, per_page: 100, total_count: 3 } },
      uploads_invoice: { byArg: "id", cases: { "pi-1": { value: service(1) }, "si-2": { value: sale(2) }, "si-3": { value: sale(3) } } },
      uploads_client: { byArg: "id", cases: { 502: { value: { client_name: "Globex Retail", gst_number: "27AAGCG1111A1Z1" } }, 503: { value: { client_name: "Initech Stores", gst_number: "27AAICI2222A1Z2" } } } },
      uploads_push_to_tally: { value: null },
      ...over,
    });
  const caveatsText = (page) => page.getByTestId("caveats").innerText();

  test("workbench: the post confirmation states a mixed batch, previews a voucher, and says one voucher in the singular", async ({ open }) => {
    const { page, errors } = await open(mixed());
    await openBench(page);
    await page.locator("tbody tr").nth(2).getByText("Ready").waitFor();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 3 to Tally" }).click();
    const dialog = page.getByTestId("post-confirm");
    await dialog.getByRole("heading", { name: "Post 3 vouchers to Tally?" }).waitFor();
    await dialog.getByText("Books 1 purchase + 2 sales vouchers in Acme Traders. Each voucher is balanced (Dr = Cr) — the same check as posting one by one.").waitFor();
    const lines = (await dialog.getByTestId("confirm-rows").innerText()).split("\n").map((l) => l.trim()).filter(Boolean);
    assert.deepEqual(lines, [
      "Vendor 1 · INV-1 · 05 Apr 2026", "→ Software Subscriptions", "₹1,180",
      "Globex Retail · SI-2 · 08 Apr 2026", "→ Sales", "₹2,360",
      "Initech Stores · SI-3 · 08 Apr 2026", "→ Sales", "₹2,360",
    ]);
    assert.equal(await dialog.getByTestId("confirm-total").innerText(), "3 vouchers · ₹5,900");
    await dialog.getByText("Click a row to see its full Dr/Cr voucher. Missing ledgers (party, taxes, expense/income) are created automatically in Tally.").waitFor();
    assert.equal(await dialog.getByTestId("caveats").count(), 0, "no caveat applies to this batch");

    // A sale's voucher: the client on the debit side, sales and output taxes on the credit side, each with its group.
    await dialog.getByRole("button", { name: /Globex Retail/ }).click();
    const preview = dialog.getByTestId("voucher-preview");
    const cells = await preview.locator("tr").evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent.trim())));
    assert.deepEqual(cells, [
      ["Account", "Debit", "Credit"],
      ["Sales (Sales Accounts)", "—", "₹2,000"],
      ["Output CGST (Duties & Taxes)", "—", "₹180"],
      ["Output SGST (Duties & Taxes)", "—", "₹180"],
      ["Globex Retail (Sundry Debtors)", "₹2,360", "—"],
      ["Total", "₹2,360", "₹2,360"],
    ]);
    await shot(page, "workbench-post-preview");
    // One preview at a time: opening another row closes this one.
    await dialog.getByRole("button", { name: /Vendor 1/ }).click();
    assert.equal(await dialog.getByTestId("voucher-preview").count(), 1);
    await dialog.getByTestId("voucher-preview").getByText("Software Subscriptions (Purchase Accounts)").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal((await callArgs(page, "uploads_push_to_tally")).length, 0, "cancel posts nothing");

    await page.getByLabel("Select all").uncheck();
    await page.getByRole("checkbox", { name: "Select Initech Stores" }).check();
    await page.getByRole("button", { name: "Post 1 to Tally" }).click();
    await dialog.getByRole("heading", { name: "Post 1 voucher to Tally?" }).waitFor();
    await dialog.getByText("Books 1 sales voucher in Acme Traders.", { exact: false }).waitFor();
    assert.equal(await dialog.getByTestId("confirm-total").innerText(), "1 voucher · ₹2,360");
    // Escape and a click outside close a confirmation: nothing is running yet.
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByRole("button", { name: "Post 1 to Tally" }).click();
    await page.getByTestId("dialog-backdrop").click({ position: { x: 10, y: 10 } });
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByRole("button", { name: "Post 1 to Tally" }).click();
    await dialog.getByRole("button", { name: "Post 1 voucher" }).click();
    await page.getByRole("heading", { name: "Batch finished" }).waitFor();
    assert.deepEqual((await callArgs(page, "uploads_push_to_tally")).map((a) => [a.kind, a.id]), [["sales", "si-3"]]);
    assert.equal((await callArgs(page, "uploads_save_invoice")).length, 0, "a sale posts the stored figures and is not saved");
    assert.deepEqual(errors, []);
  });

  test("workbench: the caveats name the first three parties and count the others", async ({ open }) => {
    const ids = range(5);
    const { page, errors } = await open(bench(5, {
      // No vendor has a GSTIN; the fourth bill has TDS; every bill but the fifth has a stock line.
      uploads_vendor: { byArg: "id", cases: Object.fromEntries(ids.map((i) => [String(100 + i), { value: { id: 100 + i, name: `Vendor ${i}`, gst_number: "" } }])) },
      uploads_invoice: { byArg: "id", cases: byId(ids, (i) => ({ value: i === 5 ? service(5) : { ...invoice(i), ...(i === 4 ? { tds_applicable: true, tds_total_amount: 100 } : {}) } })) },
    }));
    await openBench(page);
    await page.locator("tbody tr").nth(4).getByText("Ready").waitFor();
    await page.locator("tbody tr").first().getByText("⚠").waitFor();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 5 to Tally" }).click();
    await page.getByTestId("caveats").waitFor();
    assert.deepEqual((await caveatsText(page)).split("\n").filter(Boolean), [
      "No party GSTIN on Vendor 1, Vendor 2, Vendor 3 and 2 more — Tally won’t link the GST in its reports. Posts anyway (same as single post).",
      "TDS applies on Vendor 4 — these vouchers book the gross bill; enter the TDS entries separately in Tally.",
      "Stock items on Vendor 1, Vendor 2, Vendor 3 and 1 more — the Tally company must maintain inventory (F11 › Inventory) for those vouchers to post.",
    ]);
    await shot(page, "workbench-post-caveats");
    assert.deepEqual(errors, []);
  });

  test("workbench: the confirmation keeps the rows it showed while the list refreshes underneath", async ({ open }) => {
    // A queued upload keeps the list polling, as it does while a document is being read.
    const queuedRow = row(9, { parser_status: "in_queue", resource_slug: null });
    const { page, errors } = await open(bench(2, {
      uploads_list: { value: { data: [row(1), row(2), queuedRow], page: 1, per_page: 100, total_count: 3 } },
    }));
    await openBench(page);
    await page.locator("tbody tr").nth(1).getByText("Ready").waitFor();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 2 to Tally" }).click();
    const dialog = page.getByTestId("post-confirm");
    await dialog.getByRole("heading", { name: "Post 2 vouchers to Tally?" }).waitFor();
    // Upload 2 leaves the list (re-typed in the web app) while the confirmation is open.
    const lists = (await callArgs(page, "uploads_list")).length;
    await setResp(page, { uploads_list: { value: { data: [row(1), queuedRow], page: 1, per_page: 100, total_count: 2 } } });
    await page.waitForFunction((n) => window.__vqMock.calls.filter((c) => c.cmd === "uploads_list").length > n, lists, { timeout: 10_000 });
    await page.waitForFunction(() => !document.querySelector('[data-upload="2"]'));
    await dialog.getByRole("heading", { name: "Post 2 vouchers to Tally?" }).waitFor();
    assert.equal(await dialog.getByTestId("confirm-total").innerText(), "2 vouchers · ₹2,360");
    await dialog.getByRole("button", { name: "Post 2 vouchers" }).click();
    await page.getByRole("heading", { name: "Batch finished" }).waitFor();
    // What was confirmed is what is posted: both bills, each checked against the cloud first.
    assert.deepEqual((await callArgs(page, "uploads_push_to_tally")).map((a) => a.id), ["pi-1", "pi-2"]);
    assert.deepEqual(errors, []);
  });

  test("workbench: a run in flight cannot be closed; stop after current skips the rest", async ({ open }) => {
    const { page, errors } = await open(bench(3));
    await openBench(page);
    await page.locator("tbody tr").nth(2).getByText("Ready").waitFor();
    await hold(page, "uploads_push_to_tally", "pi-1");
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 3 to Tally" }).click();
    await page.getByRole("button", { name: "Post 3 vouchers" }).click();
    const run = page.getByTestId("post-run");
    await run.getByRole("heading", { name: "Posting to Tally…" }).waitFor();
    await run.locator('li[data-state="posting"]').getByText("Posting…").waitFor();
    assert.equal(await run.locator('li[data-state="queued"]').count(), 2);
    await run.getByText("0 of 3 settled · vouchers post one at a time").waitFor();
    assert.equal(await run.getByRole("progressbar").getAttribute("aria-valuenow"), "0");
    assert.equal(await run.getByRole("button", { name: "Close dialog" }).isDisabled(), true);
    await page.keyboard.press("Escape");
    await page.getByTestId("dialog-backdrop").click({ position: { x: 10, y: 10 }, force: true });
    assert.equal(await run.count(), 1, "Escape and a click outside are ignored while posting");
    assert.equal(await run.getByRole("button", { name: "Retry failed", exact: false }).count(), 0);
    const stop = run.getByRole("button", { name: "Stop after current" });
    assert.equal(await stop.getAttribute("title"), "The voucher being posted finishes; the rest are skipped");
    await shot(page, "workbench-post-running");
    await stop.click();
    await release(page);
    await run.getByRole("heading", { name: "Batch finished" }).waitFor();
    assert.deepEqual(await run.locator("li").evaluateAll((li) => li.map((l) => l.dataset.state)), ["done", "skipped", "skipped"]);
    assert.equal(await run.getByText("Skipped (stopped)").count(), 2);
    assert.deepEqual(await run.getByTestId("run-chips").locator("span").allInnerTexts(), ["✓ 1 posted", "2 skipped"]);
    await run.getByText("Posted vouchers are already in Tally and marked approved.").waitFor();
    assert.deepEqual((await callArgs(page, "uploads_push_to_tally")).map((a) => a.id), ["pi-1"]);
    await shot(page, "workbench-post-stopped");
    // Finished: Escape closes it, and the posted row leaves the selection while the skipped ones stay.
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByText("2 selected").waitFor();
    assert.deepEqual(errors, []);
  });

  test("workbench: the delete dialog follows its run and cannot be closed mid-run", async ({ open }) => {
    const { page, errors } = await open(bench(2, { uploads_pushed: { value: { "pi-1": "Purchase", "pi-2": "Purchase" } } }));
    await openBench(page);
    await page.getByRole("button", { name: "Pushed (2)" }).click();
    await page.locator("tbody tr").nth(1).getByText("Tally · Purchase").waitFor();
    // The delete button of one row asks about that row alone.
    await page.getByRole("button", { name: "Delete the voucher of Vendor 2" }).click();
    const confirm = page.getByTestId("delete-confirm");
    await confirm.getByRole("heading", { name: "Delete 1 posted voucher?" }).waitFor();
    await confirm.getByText("Removes the voucher from Acme Traders in Tally; the invoice goes back to review (un-approved).").waitFor();
    assert.equal(await confirm.getByTestId("confirm-total").innerText(), "1 voucher · ₹1,180");
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await hold(page, "uploads_delete_posted", "pi-1");
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Delete 2 from Tally" }).click();
    await page.getByRole("button", { name: "Delete 2 vouchers" }).click();
    const run = page.getByTestId("delete-run");
    await run.getByRole("heading", { name: "Deleting from Tally…" }).waitFor();
    await run.getByText("Deleting…").waitFor();
    assert.equal(await run.getByRole("button", { name: "Stop after current" }).getAttribute("title"), "The voucher being deleted finishes; the rest are skipped");
    await page.keyboard.press("Escape");
    assert.equal(await run.count(), 1);
    await release(page);
    await run.getByRole("heading", { name: "Delete finished" }).waitFor();
    await run.getByText("Deleted vouchers are gone from Tally; their invoices are back to Ready.").waitFor();
    assert.deepEqual(await run.getByTestId("run-chips").locator("span").allInnerTexts(), ["✓ 2 deleted"]);
    assert.equal(await run.getByText("Deleted from Tally · back to Ready").count(), 2);
    await run.getByRole("button", { name: "Done" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(errors, []);
  });

  test("workbench: a failed delete is retried from the run's own copy after its row left the table", async ({ open }) => {
    const { page, errors } = await open(bench(3, {
      uploads_pushed: { value: { "pi-1": "Purchase", "pi-2": "Purchase" } },
      uploads_delete_posted: { byArg: "id", cases: { "pi-1": { value: null }, "pi-2": fail("VQ-TALLY-IMPORT", "Tally is busy") } },
    }));
    await openBench(page);
    await page.getByRole("button", { name: "Pushed (2)" }).click();
    await page.locator("tbody tr").nth(1).getByText("Tally · Purchase").waitFor();
    // Once the run ends the list no longer has upload 2 (deleted in the web app meanwhile).
    await setResp(page, { uploads_list: { value: { data: [row(1), row(3)], page: 1, per_page: 100, total_count: 2 } } });
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Delete 2 from Tally" }).click();
    await page.getByRole("button", { name: "Delete 2 vouchers" }).click();
    const run = page.getByTestId("delete-run");
    await run.getByText("Tally is busy").waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-upload="2"]'));
    await setResp(page, { uploads_delete_posted: { value: null } });
    await run.getByRole("button", { name: "Retry failed (1)" }).click();
    await run.getByText("✓ 1 deleted").waitFor();
    assert.deepEqual((await callArgs(page, "uploads_delete_posted")).map((a) => a.id), ["pi-1", "pi-2", "pi-2"]);
    assert.deepEqual(errors, []);
  });

  test("workbench: switching a row's type re-parses it as the other kind; pushed and duplicate rows are locked", async ({ open }) => {
    const { page, errors } = await open(bench(3, {
      uploads_list: { value: { data: [row(1), row(2), row(3, { already_present: true })], page: 1, per_page: 100, total_count: 3 } },
      uploads_pushed: { value: { "pi-2": "Purchase" } },
      uploads_retry: { value: null },
    }));
    await openBench(page);
    await page.getByLabel("Show posted & duplicates").check();
    const rows = page.locator("tbody tr");
    await rows.first().getByText("Ready").waitFor();
    const types = (i) => rows.nth(i).getByRole("group", { name: "Invoice type" });
    assert.equal(await types(0).getAttribute("title"), "Parser got it wrong? Switch the type — same extraction, re-mapped");
    assert.equal(await types(0).getByRole("button", { name: "Type purchase" }).isDisabled(), true, "the current type is never offered");
    assert.equal(await types(1).getAttribute("title"), "Already in Tally — delete the voucher before changing the type");
    assert.equal(await types(1).getByRole("button", { name: "Type sales" }).isDisabled(), true);
    assert.equal(await types(2).getAttribute("title"), "Resolve the duplicate before changing the type");
    assert.equal(await types(2).getByRole("button", { name: "Type sales" }).isDisabled(), true);

    const lists = (await callArgs(page, "uploads_list")).length;
    await types(0).getByRole("button", { name: "Type sales" }).click();
    await page.getByText("Switching to a sales invoice — the row updates in a moment").waitFor();
    assert.deepEqual(await callArgs(page, "uploads_retry"), [{ id: "1", forceType: "sales_invoices" }]);
    await page.waitForFunction((n) => window.__vqMock.calls.filter((c) => c.cmd === "uploads_list").length > n, lists);
    await shot(page, "workbench-type-switched");

    await setResp(page, { uploads_retry: fail("VQ-UPLOAD-HTTP", "The upload is still being processed") });
    await types(0).getByRole("button", { name: "Type sales" }).click();
    await page.getByText("The upload is still being processed").waitFor();
    assert.deepEqual(errors, []);
  });

  test("workbench: with Tally not ready nothing can be posted or deleted and no ledger list is read", async ({ open }) => {
    const { page, errors } = await open(bench(2, {
      tally_link_status: { value: {
        integration_id: 3, tally_reachable: true, open_company: "Bharat Steel Works", open_company_guid: "g-2", bound: true,
        bound_company_name: "Acme Traders", bound_company_guid: "g-1", bound_vq_company_id: 7, gate: "mismatch",
        message: "Tally has Bharat Steel Works open — open Acme Traders to post.",
      } },
      uploads_pushed: { value: { "pi-2": "Purchase" } },
    }));
    await openBench(page);
    await page.locator("tbody tr").first().getByText("Ready").waitFor();
    await page.getByText("Tally has Bharat Steel Works open — open Acme Traders to post.").waitFor();
    await page.getByRole("checkbox", { name: "Select Vendor 1" }).check();
    const post = page.getByRole("button", { name: "Post 1 to Tally" });
    assert.equal(await post.isDisabled(), true);
    assert.equal(await post.getAttribute("title"), "Open this company in Tally to post");
    await page.getByRole("button", { name: "Pushed (1)" }).click();
    const del = page.getByRole("button", { name: "Delete the voucher of Vendor 2" });
    assert.equal(await del.isDisabled(), true);
    assert.equal(await del.getAttribute("title"), "Open this company in Tally to delete");
    assert.equal((await callArgs(page, "tally_ledgers")).length, 0, "the ledger list waits for Tally");
    assert.deepEqual(errors, []);
  });

  test("workbench: a company switch clears the selection, the ledger picks and the filter", async ({ open }) => {
    const { page, errors } = await open(bench(2, {
      tally_ledgers: { value: TWO_LEDGERS },
      uploads_company_usage: { value: { success: true, plan: { name: "Pro", display_name: "Pro", resets: null }, features: [] } },
      tally_set_active_company: { value: { id: 9, name: "Bharat Steel Works", company_seo: "bharat-steel", is_default: false, gst: null },
        alsoSet: { tally_active_company: { value: { id: 9, name: "Bharat Steel Works", company_seo: "bharat-steel", is_default: false, gst: null } } } },
    }));
    await openBench(page);
    const first = page.locator("tbody tr").first();
    await first.getByText("Ready").waitFor();
    await first.getByRole("button", { name: "Purchase", exact: true }).click();
    await page.getByRole("listbox", { name: "Tally ledgers" }).getByText("Printing & Stationery").click();
    await first.getByText("your pick").waitFor();
    await page.getByRole("button", { name: "Purchase (2)" }).click();
    await page.getByLabel("Select all").check();
    await page.getByText("2 selected").waitFor();

    await page.getByRole("button", { name: /Acme Traders/ }).first().click();
    await page.getByRole("dialog", { name: "Your Companies" }).getByRole("button", { name: /Bharat Steel Works/ }).click();
    await page.getByRole("button", { name: /Bharat Steel Works/ }).first().getByText("PRO").waitFor();
    await openBench(page);
    await page.locator("tbody tr").first().getByText("Ready").waitFor();
    await page.getByText("0 selected").waitFor();
    assert.equal(await page.getByText("your pick").count(), 0);
    assert.match(await page.getByRole("button", { name: "All ready (2)" }).getAttribute("class"), /bg-navy/, "the filter is back to all");
    assert.deepEqual(errors, []);
  });

  test("workbench: invoice answers that are no invoice leave their rows needing attention, the rest still post", async ({ open }) => {
    const { page, errors } = await open(bench(4, {
      uploads_invoice: { byArg: "id", cases: {
        "pi-1": { value: null },
        "pi-2": { value: [invoice(2)] },
        "pi-3": { value: { ...invoice(3), vendor_id: { id: 103 }, bill_number: { text: "INV-3" }, line_items: "oops", total_amount: "lots" } },
        "pi-4": { value: invoice(4) },
      } },
    }));
    await openBench(page);
    await page.getByRole("button", { name: "Needs attention (3)" }).click();
    const rows = page.locator("tbody tr");
    await rows.nth(2).getByText("Fix in review").waitFor();
    const reasons = await rows.evaluateAll((trs) => trs.map((tr) => tr.querySelector("td[title]")?.getAttribute("title")));
    assert.deepEqual(reasons, [
      "Could not load the invoice details.",
      "Could not load the invoice details.",
      "No vendor linked — open the review to fix it.",
    ]);
    assert.equal(await page.getByRole("checkbox", { name: "Select Vendor 1" }).isDisabled(), true);
    await page.getByRole("button", { name: "All ready (1)" }).click();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Post 1 to Tally" }).click();
    await page.getByRole("button", { name: "Post 1 voucher" }).click();
    await page.getByText("✓ 1 posted").waitFor();
    assert.deepEqual((await callArgs(page, "uploads_push_to_tally")).map((a) => a.id), ["pi-4"]);
    assert.deepEqual(errors, []);
  });

  // The same steps over a backlog of exactly the rows shown and over 1,000 uploads: the figures and their
  // ratio are printed, never asserted. Only DETAIL_CAP rows are built, so the ratio should stay near 1.
  const timeTable = async (open, n) => {
    const { page, errors } = await open(bench(n, {
      tally_ledgers: { value: TWO_LEDGERS },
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
    const edit = Date.now() - t2;
    assert.deepEqual(errors, []);
    return { page, first, selectAll, edit };
  };

  test("workbench: 1,000 uploads, time to first render (printed)", async ({ open }) => {
    const base = await timeTable(open, 50);
    const big = await timeTable(open, 1000);
    const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "—");
    console.log(`    workbench, 50 uploads (baseline): first render ${base.first} ms, select all ${base.selectAll} ms, a ledger edit ${base.edit} ms`);
    console.log(`    workbench, 1,000 uploads (50 shown): first render ${big.first} ms, select all ${big.selectAll} ms, a ledger edit ${big.edit} ms`);
    console.log(`    ratio 1,000 / 50: first render ${ratio(big.first, base.first)}, select all ${ratio(big.selectAll, base.selectAll)}, a ledger edit ${ratio(big.edit, base.edit)}`);
    await big.page.getByText("950 older ones are not listed", { exact: false }).waitFor();
    assert.equal(await base.page.getByText("older one", { exact: false }).count(), 0, "50 uploads are all listed");
  });
}
