// The Tally connection card, the sync view with its progress, and the sync history, with the host mocked.
import assert from "node:assert/strict";

const CONN_UP = {
  connected: true, installed: true, running: true, odbc_enabled: true, port_reachable: true,
  product: "prime", version: "TallyPrime Server is Running", company: "Acme Traders", companies: ["Acme Traders"], message: null,
};
const CONN_DOWN = {
  connected: false, installed: false, running: false, odbc_enabled: false, port_reachable: false,
  product: "unknown", version: null, company: null, companies: [], message: "Tally is not running",
};
const link = (over) => ({
  integration_id: null, tally_reachable: true, open_company: "Acme Traders", open_company_guid: "g-1", bound: false,
  bound_company_name: null, bound_company_guid: null, bound_vq_company_id: null, gate: "unbound", message: null, ...over,
});
const BOUND = link({ integration_id: 3, bound: true, bound_company_name: "Acme Traders", bound_company_guid: "g-1", bound_vq_company_id: 7, gate: "matched" });
const err = (type, code, detail) => ({ error: { type, code, correlation_id: "c-1", ...(detail ? { detail } : {}) } });

const counts = (over = {}) => ({ created: 0, updated: 0, skipped: 0, failed: 0, deleted: 0, ...over });
const group = (resource_type, label, state, over = {}) => ({
  resource_type, subtype: "", label, state, total: 100, batches_total: 1, batches_done: state === "waiting" ? 0 : 1,
  counts: counts(), errors: [], warnings: [], ...over,
});
const SID = "0190a0b2-1c2d-7e3f-8a9b-0c1d2e3f4a5b";
const OLD = "0190a0b2-0000-7e3f-8a9b-0c1d2e3f4a5b";
const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString().replace("Z", "+00:00");

function running(startedAgoMs = 65_000) {
  return {
    session_id: SID, state: "running", started_at: iso(startedAgoMs), total: 400, applied: 150, failed: 0, skipped: 50, in_progress: 100, coming_soon: 0,
    groups: [
      group("account", "Chart of accounts", "applied", { counts: counts({ created: 100 }) }),
      group("vendor", "Vendors", "applied", { counts: counts({ created: 50, skipped: 50 }) }),
      group("purchase_invoice", "Purchase invoices", "pushing", { batches_total: 4, batches_done: 1 }),
      group("invoice_payment", "Payments", "waiting"),
    ],
  };
}
function done(withErrors) {
  const errors = Array.from({ length: withErrors ? 250 : 0 }, (_, i) => ({ voucher_number: `PI-${i + 1}`, party: "Zenith Foods", date: "2026-04-0" + ((i % 9) + 1), message: "Ledger not found" }));
  return {
    session_id: SID, state: withErrors ? "done_with_errors" : "done", started_at: "2026-06-05T08:50:00+00:00", finished_at: "2026-06-05T08:52:05+00:00",
    last_synced_at: "2026-06-05T08:52:05+00:00",
    total: 400, applied: withErrors ? 150 : 400, failed: withErrors ? 250 : 0, skipped: 0, in_progress: 0, coming_soon: 0,
    groups: [
      group("account", "Chart of accounts", "applied", { counts: counts({ created: 100 }) }),
      group("vendor", "Vendors", "applied", { counts: counts({ created: 20, updated: 80 }), warnings: [{ resource_type: "vendor", external_id: "v1", name: "Zenith Foods", code: "gstin", registration_type: null, message: "GSTIN looks invalid" }] }),
      withErrors
        ? group("purchase_invoice", "Purchase invoices", "partial", { message: "250 records failed", errors, counts: counts({ created: 50, failed: 250 }) })
        : group("purchase_invoice", "Purchase invoices", "applied", { counts: counts({ created: 100 }) }),
      group("invoice_payment", "Payments", "applied", { counts: counts({ created: 100 }) }),
    ],
  };
}
const historyRow = (over) => ({ session_id: SID, started_at: "2026-06-05T08:50:00+00:00", finished_at: "2026-06-05T08:52:05+00:00", state: "done", total: 400, applied: 400, failed: 0, skipped: 0, in_progress: 0, ...over });

export default function register({ test, workspace, shot, calls, COMPANIES, IDLE }) {
  const callArgs = (page, cmd) => page.evaluate((c) => window.__vqMock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const setResp = (page, values) => page.evaluate((v) => Object.assign(window.__vqMock.responses, v), values);
  const card = (page) => page.getByTestId("tally-connect");

  test("tally card: Tally closed asks to open the company and shows offline", async ({ open }) => {
    const { page, errors } = await open(workspace({ tally_connection: { value: CONN_DOWN }, tally_link_status: { value: link({ tally_reachable: false, open_company: null, open_company_guid: null, gate: "no_company_open" }) } }));
    await card(page).getByRole("heading", { name: "Open Acme Traders in Tally" }).waitFor();
    await card(page).getByText("You’re working in Acme Traders. Open it in Tally Prime, then connect it here to sync masters & vouchers.").waitFor();
    const footer = page.getByTestId("tally-conn-footer");
    await footer.getByText("· offline").waitFor();
    assert.equal(await card(page).getByRole("button", { name: /Connect|Sync now/ }).count(), 0);
    await footer.getByRole("button", { name: "Details" }).click();
    await footer.getByText("Port 9000").waitFor();
    await footer.getByRole("button", { name: "Test" }).click();
    await page.getByRole("alert").filter({ hasText: "Tally not reachable on 127.0.0.1:9000" }).waitFor();
    assert.deepEqual(errors, []);
    await shot(page, "tally-card-closed");
  });

  test("tally card: unbound with the active company open binds it, without switching company", async ({ open }) => {
    const { page } = await open(
      workspace({
        tally_link_status: { value: link({ open_company: "  ACME Traders  " }) },
        tally_connect: { value: { integration_id: 3, tally_company_guid: "g-1", tally_company_name: "ACME Traders" }, alsoSet: { tally_link_status: { value: BOUND } } },
      }),
    );
    await card(page).getByRole("heading", { name: "Connect Acme Traders to Tally" }).waitFor();
    // The default name is the open name cleaned, its case kept.
    assert.equal(await card(page).getByLabel("Integration name").inputValue(), "ACME Traders");
    await shot(page, "tally-card-unbound");
    await card(page).getByRole("button", { name: "Connect & bind" }).click();
    await page.getByRole("status").filter({ hasText: "Connected Acme Traders to ACME Traders" }).waitFor();
    await card(page).getByRole("heading", { name: "Connected to Acme Traders" }).waitFor();
    assert.deepEqual(await callArgs(page, "tally_connect"), [{ name: "ACME Traders", companyId: 7 }]);
    assert.equal(await calls(page, "tally_disconnect"), 0);
    assert.equal(await calls(page, "tally_set_active_company"), 0);
  });

  test("tally card: an open company without a GUID cannot be bound", async ({ open }) => {
    const { page } = await open(workspace({ tally_link_status: { value: link({ open_company_guid: null, gate: "no_company_guid" }) } }));
    await card(page).getByText("· no GUID exposed (cannot bind)").waitFor();
    assert.equal(await card(page).getByRole("button", { name: "Connect & bind" }).isDisabled(), true);
  });

  test("tally card: bound elsewhere, a busy disconnect stops the connect", async ({ open }) => {
    const { page } = await open(
      workspace({
        tally_link_status: { value: link({ bound: true, integration_id: 4, bound_company_name: "Old Books", bound_vq_company_id: 9, gate: "mismatch" }) },
        tally_disconnect: err("invalid_input", "VQ-DISCONNECT-BUSY", "A sync is running. Wait for it to finish (or stop it) before disconnecting."),
        tally_connect: { value: { integration_id: 3, tally_company_guid: "g-1", tally_company_name: "Acme Traders" } },
      }),
    );
    await card(page).getByText("Tally is currently linked to Old Books. Connecting switches the link.").waitFor();
    await page.getByTestId("binding-strip").getByText("Tally is currently linked to Old Books.").waitFor();
    await card(page).getByRole("button", { name: "Connect & bind" }).click();
    await page.getByRole("alert").filter({ hasText: "A sync is running. Wait for it to finish (or stop it) before disconnecting." }).waitFor();
    assert.equal(await calls(page, "tally_disconnect"), 1);
    assert.equal(await calls(page, "tally_connect"), 0);
  });

  test("tally card: mismatch offers switch, or create and pick, and the strip disconnects", async ({ open }) => {
    const { page } = await open(
      workspace({
        tally_link_status: { value: link({ open_company: "Bharat Steel Works", open_company_guid: "g-2" }) },
        tally_connect: { value: { integration_id: 5, tally_company_guid: "g-2", tally_company_name: "Bharat Steel Works" } },
        tally_set_active_company: { value: COMPANIES[1] },
      }),
    );
    await card(page).getByRole("heading", { name: "A different company is open in Tally" }).waitFor();
    await shot(page, "tally-card-mismatch-switch");
    await card(page).getByRole("button", { name: "Switch to Bharat Steel Works & connect" }).click();
    await page.getByRole("status").filter({ hasText: "Connected Bharat Steel Works to Bharat Steel Works" }).waitFor();
    assert.deepEqual(await callArgs(page, "tally_connect"), [{ name: "Bharat Steel Works", companyId: 9 }]);
    assert.deepEqual(await callArgs(page, "tally_set_active_company"), [{ companyId: 9 }]);

    // An open company that no account company carries: create, or pick one and connect.
    await setResp(page, {
      tally_active_company: { value: COMPANIES[0] },
      tally_link_status: { value: link({ open_company: "Coastal Spices", open_company_guid: "g-3", bound: true, bound_company_name: "Acme Traders", bound_vq_company_id: 7, gate: "mismatch" }) },
      tally_disconnect: { value: null, alsoSet: { tally_link_status: { value: link({ open_company: "Coastal Spices", open_company_guid: "g-3" }) } } },
    });
    await page.evaluate(() => window.__vqHost.emit("vq-event", {}));
    await card(page).getByRole("button", { name: "Create & connect Coastal Spices" }).waitFor({ timeout: 6000 });
    await card(page).getByText("Coastal Spices isn’t in your Velquor yet — Create adds it, then connects. Already have it under a different name? Pick it and Connect — names don’t need to match.").waitFor();
    await shot(page, "tally-card-mismatch-create");
    const strip = page.getByTestId("binding-strip");
    await strip.getByRole("button", { name: "Disconnect" }).click();
    await strip.getByText("Remove the link to Acme Traders? Your sync history and everything already in Velquor stay.").waitFor();
    await strip.getByRole("button", { name: "Confirm" }).click();
    await page.getByRole("status").filter({ hasText: "Disconnected from Tally" }).waitFor();
    await strip.waitFor({ state: "detached" });
  });

  test("tally card: diagnostics report and the ERP 9 notice", async ({ open, }) => {
    const { page, context } = await open(
      workspace({
        tally_connection: { value: { ...CONN_UP, product: "erp9" } },
        tally_diagnostics: { value: { product: "erp9", banner: null, steps: [{ name: "Port 9000", ok: true, detail: "answered in 12 ms" }, { name: "Open company", ok: false, detail: "no company is open" }] } },
      }),
    );
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByText("Tally.ERP 9 detected — support is in beta. Connecting and syncing work in our testing.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Diagnostics" }).click();
    const dialog = page.getByRole("dialog", { name: "Tally diagnostics" });
    await dialog.getByText("no company is open").waitFor();
    await shot(page, "tally-diagnostics");
    await dialog.getByRole("button", { name: "Copy report" }).click();
    await page.getByRole("status").filter({ hasText: "Report copied" }).waitFor();
    const text = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(text, "Velquor Tally diagnostics\nproduct: erp9\nbanner: <none>\nPASS  Port 9000: answered in 12 ms\nFAIL  Open company: no company is open");
    await dialog.getByRole("button", { name: "Close" }).first().click();
    await dialog.waitFor({ state: "detached" });
  });

  test("sync: a push from Sync now to done, then the history row and its past sync", async ({ open }) => {
    const { page, errors } = await open(
      workspace({
        tally_push_status: { value: IDLE },
        tally_push_start: { value: SID, alsoSet: { tally_push_status: { value: running() }, tally_push_history: { value: [historyRow({ state: "running", finished_at: undefined, applied: 150 })] } } },
      }),
    );
    await card(page).getByRole("heading", { name: "Connected to Acme Traders" }).waitFor();
    await shot(page, "tally-card-ready");
    await card(page).getByRole("button", { name: "Sync now" }).click();
    await page.getByRole("heading", { name: "Sync from Tally" }).waitFor();
    await page.getByRole("heading", { name: "Syncing your books…" }).waitFor();
    await page.getByTestId("progress-summary").getByText("150 applied · 50 not applied · 100 in progress of 400 records").waitFor();
    await page.getByTestId("progress-percent").getByText("50%").waitFor();
    await page.getByText("Pushing 1·4").waitFor();
    await page.getByTestId("sync-subtitle").getByText(/^Syncing from Tally — masters first, then vouchers\. · 1m \d\ds$/).waitFor();
    assert.equal(await page.getByRole("button", { name: "Sync now" }).count(), 0);
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await shot(page, "sync-running");

    // Polled while running: a finished status shows without any click.
    const before = await calls(page, "tally_push_status");
    await setResp(page, { tally_push_status: { value: done(false) }, tally_push_history: { value: [historyRow({})] } });
    await page.getByRole("heading", { name: "Sync complete" }).waitFor({ timeout: 3000 });
    assert.ok((await calls(page, "tally_push_status")) > before);
    await page.getByTestId("sync-subtitle").getByText(/^Last synced Jun 5, \d\d:52 · took 2m 05s\. Velquor syncs automatically/).waitFor();
    await page.getByRole("button", { name: "Re-sync everything" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Retry failed" }).count(), 0);
    await shot(page, "sync-done");
    // Nothing polls once the session is finished.
    const settled = await calls(page, "tally_push_status");
    await page.waitForTimeout(2000);
    assert.equal(await calls(page, "tally_push_status"), settled);

    await page.getByRole("button", { name: "Activity", exact: true }).click();
    const row = page.getByRole("row").filter({ hasText: "Sync from Tally" });
    await row.getByText("2m 05s").waitFor();
    await row.getByText("400 / 400").waitFor();
    await row.getByTestId("history-status").getByText("Synced").waitFor();
    await shot(page, "sync-history");
    await setResp(page, { tally_push_session: { value: done(false) } });
    await row.click();
    await page.getByRole("heading", { name: "Past sync" }).waitFor();
    await page.getByTestId("sync-subtitle").getByText(/^Synced Jun 5, \d\d:50 · took 2m 05s · read-only$/).waitFor();
    assert.deepEqual(await callArgs(page, "tally_push_session"), [{ sessionId: SID }]);
    await page.getByRole("button", { name: "Back to history" }).click();
    await page.getByRole("heading", { name: "Sync history" }).waitFor();
    assert.deepEqual(errors, []);
  });

  test("sync: a finished push with errors, retry and the capped error list", async ({ open }) => {
    const { page } = await open(
      workspace({
        tally_push_status: { value: done(true) },
        tally_push_history: { value: [historyRow({ state: "done_with_errors", applied: 150, failed: 250 }), historyRow({ session_id: OLD, applied: 0, skipped: 5, total: 5 })] },
        tally_push_retry_failed: { value: null },
      }),
    );
    await page.getByRole("button", { name: "Sync", exact: true }).click();
    await page.getByRole("heading", { name: "Synced with some errors" }).waitFor();
    await page.getByTestId("progress-summary").getByText("150 applied · 250 failed · 1 need attention of 400 records").waitFor();
    const pi = page.locator('[data-group="purchase_invoice/"]');
    await pi.getByText("250 records failed").waitFor();
    await pi.getByRole("button", { name: "250 failed" }).click();
    assert.equal(await pi.getByTestId("error-list").getByRole("listitem").count(), 100);
    await pi.getByText("PI-1", { exact: true }).waitFor();
    await page.locator('[data-group="vendor/"]').getByRole("button", { name: "1 need attention" }).click();
    await page.getByText("Zenith Foods — GSTIN looks invalid").waitFor();
    // Payments have no page on the web application; vendors do.
    assert.equal(await page.locator('[data-group="invoice_payment/"]').getByRole("button", { name: /^Open / }).count(), 0);
    await page.locator('[data-group="vendor/"]').getByRole("button", { name: "Open Vendors in Velquor" }).waitFor();
    await shot(page, "sync-errors");
    await page.getByRole("button", { name: "Retry failed" }).click();
    await page.getByRole("status").filter({ hasText: "Retrying failed records" }).waitFor();
    assert.equal(await calls(page, "tally_push_retry_failed"), 1);

    await page.getByRole("button", { name: "Overview", exact: true }).click();
    const statuses = await page.getByTestId("history-status").allTextContents();
    assert.deepEqual(statuses, ["Some failed", "Not applied"]);
  });

  test("sync: a deep link opens the company page; a refusal shows the notice", async ({ open }) => {
    const { page } = await open(workspace({ tally_push_status: { value: done(false) }, "shell:open_url": { value: null } }));
    await page.getByRole("button", { name: "Sync", exact: true }).click();
    await page.getByRole("button", { name: "Open Vendors in Velquor" }).click();
    await page.waitForTimeout(200);
    assert.deepEqual(await callArgs(page, "shell:open_url"), [{ url: "https://app.velquor.in/acme-traders/vendors" }]);
    await setResp(page, { "shell:open_url": { error: "refused" } });
    await page.getByRole("button", { name: "Open Vendors in Velquor" }).click();
    await page.getByRole("status").filter({ hasText: "Open the Velquor web app to view these." }).waitFor();
  });

  test("sync: a stopped push, a busy start and a null start", async ({ open }) => {
    const { page } = await open(
      workspace({
        tally_push_status: { value: running() },
        tally_push_cancel: { value: null, alsoSet: { tally_push_status: { value: { ...done(false), state: "done", groups: [group("account", "Chart of accounts", "cancelled")] } } } },
      }),
    );
    await page.getByRole("button", { name: "Sync", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByText("Cancelled", { exact: true }).waitFor();
    assert.equal(await calls(page, "tally_push_cancel"), 1);
    await shot(page, "sync-cancelled");

    await setResp(page, { tally_push_start: err("invalid_input", "VQ-SYNC-BUSY", "A sync is already running.") });
    await page.getByRole("button", { name: "Sync now" }).click();
    await page.getByRole("alert").filter({ hasText: "A sync is already running." }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Sync now" }).isDisabled(), false);

    await setResp(page, { tally_push_start: { value: null } });
    await page.getByRole("button", { name: "Sync now" }).click();
    await page.getByRole("status").filter({ hasText: "Already up to date — nothing new to sync." }).waitFor();
    await page.getByRole("heading", { name: "Sync complete" }).waitFor();
  });

  test("sync: a start refused for an expired session raises one notice and signs out", async ({ open }) => {
    const { page } = await open(workspace({ tally_push_status: { value: IDLE }, tally_push_start: err("unauthenticated", "VQ-INT-401") }));
    await card(page).getByRole("button", { name: "Sync now" }).click();
    await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
    await page.getByRole("alert").filter({ hasText: "Your session has expired. Please sign in again." }).waitFor();
    // The screen's own notice of the failure ("Your session expired. …") would say the same again.
    await page.waitForTimeout(300);
    assert.deepEqual(await page.getByRole("alert").allTextContents(), ["Your session has expired. Please sign in again."]);
    await shot(page, "sync-session-expired");
  });

  test("sync: a pending start shows the starting card, not the previous result", async ({ open }) => {
    const { page } = await open(workspace({ tally_push_status: { value: done(true) }, tally_push_start: { pending: true } }));
    await page.getByRole("button", { name: "Sync", exact: true }).click();
    await page.getByRole("heading", { name: "Synced with some errors" }).waitFor();
    await page.getByRole("button", { name: "Sync now" }).click();
    await page.getByRole("heading", { name: "Starting sync…" }).waitFor();
    await page.getByRole("button", { name: "Syncing…" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Syncing…" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Retry failed" }).isDisabled(), true);
    assert.equal(await page.getByText("250 records failed").count(), 0);
    await shot(page, "sync-starting");
  });

  test("sync: an idle company shows the placeholder", async ({ open }) => {
    const { page } = await open(workspace());
    await page.getByRole("button", { name: "Sync", exact: true }).click();
    await page.getByRole("heading", { name: "Reading from Tally…" }).waitFor();
    await page.getByTestId("sync-subtitle").getByText("Velquor syncs automatically. Use “Sync now” for an immediate refresh.", { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Re-sync everything" }).count(), 0);
  });
}
