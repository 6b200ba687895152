// Browser tests of the built front end: app/dist served on 127.0.0.1, opened in Debian's Chromium through
// playwright-core, with the desktop host replaced by a mock installed before the page script runs.
import { createServer } from "node:http";
import { readFile, mkdir } from "node:fs/promises";
import { existsSync, readdirSync, statSync } from "node:fs";
import { delimiter, dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../dist");
const results = resolve(here, "../test-results");

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
  ".map": "application/json",
};

function findChromium() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const p = join(dir, "chromium");
    if (dir && existsSync(p) && statSync(p).isFile()) return p;
  }
  throw new Error("chromium not found on PATH (install Debian's chromium package)");
}

function serve() {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// Runs in the page before any of its scripts. `responses` maps a command to {value} or {error} or
// {pending: true}, or to {byArg, cases} where the argument named `byArg` picks one of `cases` (such an
// answer for each value); tests change it later through window.__vqMock.
function installMockHost(responses) {
  const mock = { responses, calls: [] };
  window.__vqMock = mock;
  window.__VQ_MOCK_HOST__ = {
    invoke(cmd, args) {
      mock.calls.push({ cmd, args });
      let r = mock.responses[cmd];
      if (r && r.byArg) r = r.cases[args?.[r.byArg]];
      if (!r) return Promise.reject(`Command ${cmd} not found`);
      if (r.pending) return new Promise(() => {});
      if ("error" in r) return Promise.reject(r.error);
      // A command that changes state on the back end changes what later reads answer.
      if (r.alsoSet) Object.assign(mock.responses, structuredClone(r.alsoSet));
      return Promise.resolve(structuredClone(r.value));
    },
  };
}

const COMPANIES = [
  { id: 7, name: "Acme Traders", company_seo: "acme-traders", is_default: true, gst: "27AAACA1234A1Z5" },
  { id: 9, name: "Bharat Steel Works", company_seo: "bharat-steel", is_default: false, gst: null },
];

const IDLE = { state: "idle", groups: [], total: 0, applied: 0, failed: 0, skipped: 0, in_progress: 0, coming_soon: 0 };

function workspace(overrides = {}) {
  return {
    app_info: { value: { name: "vq-application", version: "0.8.1", build_profile: "release" } },
    auth_session: { value: { signed_in: true, tenant_id: null, user_email: "priya@acme.in", company_name: "Acme Traders" } },
    auth_companies: { value: COMPANIES },
    tally_active_company: { value: COMPANIES[0] },
    tally_connection: {
      value: {
        connected: true, installed: true, running: true, odbc_enabled: true, port_reachable: true,
        product: "prime", version: "TallyPrime Server is Running", company: "Acme Traders", companies: ["Acme Traders"], message: null,
      },
    },
    tally_link_status: {
      value: {
        integration_id: 3, tally_reachable: true, open_company: "Acme Traders", open_company_guid: "g-1", bound: true,
        bound_company_name: "Acme Traders", bound_company_guid: "g-1", bound_vq_company_id: 7, gate: "matched", message: null,
      },
    },
    tally_push_status: { value: IDLE },
    tally_push_history: { value: [] },
    update_pending: { value: null },
    update_check: { value: null },
    update_check_now: { value: null },
    uploads_list: { value: { data: [], filters_count: { pending: 3, approved: 1, denied: 0 } } },
    ...overrides,
  };
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

async function open(browser, baseUrl, responses, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.addInitScript(installMockHost, responses);
  await page.goto(baseUrl);
  return { page, context, errors };
}

async function shot(page, name) {
  // Let the 150-225 ms colour and width transitions finish, so the picture shows the settled state.
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(results, `${name}.png`) });
}

const calls = (page, cmd) => page.evaluate((c) => window.__vqMock.calls.filter((x) => x.cmd === c).length, cmd);

test("loading: the splash shows until the saved session is known", async ({ open }) => {
  const { page } = await open({ auth_session: { pending: true } });
  await page.getByRole("status", { name: "Loading" }).waitFor();
  assert.equal(await page.getByRole("form", { name: "Sign in" }).count(), 0);
  assert.equal(await page.title(), "Velquor");
  await shot(page, "state-loading");
});

test("unauthenticated: the sign-in screen shows", async ({ open }) => {
  const { page } = await open({ auth_session: { value: { signed_in: false, tenant_id: null, user_email: null, company_name: null } } });
  await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
  assert.equal(await page.getByRole("complementary", { name: "Sidebar" }).count(), 0);
  await shot(page, "state-unauthenticated");
});

test("unauthenticated: a failed session check shows the sign-in screen", async ({ open }) => {
  const { page } = await open({ auth_session: { error: { type: "cloud_unavailable", code: "VQ-AUTH-NET-001", correlation_id: "c" } } });
  await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
});

test("company select: two companies and none active shows the picker", async ({ open }) => {
  const { page } = await open(workspace({ tally_active_company: { value: null } }));
  await page.getByRole("heading", { name: "Select a company" }).waitFor();
  await page.getByText("Bharat Steel Works").waitFor();
  assert.equal(await page.getByRole("complementary", { name: "Sidebar" }).count(), 0);
  assert.equal(await calls(page, "tally_set_active_company"), 0);
  await shot(page, "state-company-select");
});

test("company select: exactly one company is made active without the picker", async ({ open }) => {
  const { page } = await open(
    workspace({
      auth_companies: { value: [COMPANIES[0]] },
      tally_active_company: { value: null },
      tally_set_active_company: { value: COMPANIES[0], alsoSet: { tally_active_company: { value: COMPANIES[0] } } },
    }),
  );
  await page.getByRole("complementary", { name: "Sidebar" }).waitFor();
  const sent = await page.evaluate(() => window.__vqMock.calls.filter((c) => c.cmd === "tally_set_active_company"));
  assert.deepEqual(sent.map((c) => c.args), [{ companyId: 7 }]);
});

test("company select: a failed automatic selection shows the picker and its error, once", async ({ open }) => {
  const { page } = await open(
    workspace({
      auth_companies: { value: [COMPANIES[0]] },
      tally_active_company: { value: null },
      tally_set_active_company: { error: { type: "invalid_input", code: "VQ-COMPANY-FORBIDDEN", correlation_id: "c", detail: "You cannot use this company." } },
    }),
  );
  await page.getByRole("alert").filter({ hasText: "You cannot use this company." }).waitFor();
  await page.getByRole("heading", { name: "Select a company" }).waitFor();
  await page.waitForTimeout(300);
  assert.equal(await calls(page, "tally_set_active_company"), 1);
});

test("workspace: the shell renders with sidebar, top bar, view and status bar", async ({ open }) => {
  const { page, errors } = await open(workspace());
  await page.getByRole("heading", { name: "Overview" }).waitFor();
  await page.getByTestId("tally-pill").getByText("Tally connected").waitFor();
  const bar = page.getByTestId("status-bar");
  await bar.getByText("v0.8.1").waitFor();
  await bar.getByText("Last sync: never").waitFor();
  await bar.getByText("127.0.0.1:9000").waitFor();
  await page.getByText("priya@acme.in").waitFor();
  await page.getByText("No syncs yet.").waitFor();
  // Inter is the face in use.
  const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  assert.match(family, /^"?Inter/);
  await page.evaluate(() => document.fonts.ready);
  assert.ok(await page.evaluate(() => document.fonts.check('600 14px "Inter"')));
  assert.deepEqual(errors, []);
  await shot(page, "state-workspace");
});

test("workspace: an event updates the view", async ({ open }) => {
  // An Indian machine: the short time is local (08:52 UTC is 14:22 in Kolkata) and month-first whatever
  // the locale.
  const { page } = await open(workspace(), { timezoneId: "Asia/Kolkata", locale: "en-IN" });
  const bar = page.getByTestId("status-bar");
  await bar.getByText("Last sync: never").waitFor();
  const before = await calls(page, "tally_push_status");
  await page.evaluate(() => {
    window.__vqMock.responses.tally_push_status = {
      value: { state: "done", groups: [], total: 10, applied: 10, failed: 0, skipped: 0, in_progress: 0, coming_soon: 0, last_synced_at: "2026-06-05T08:52:00+00:00" },
    };
    window.__vqHost.emit("vq-event", { type: "sync_completed", operation_id: "0190a0b2-1c2d-7e3f-8a9b-0c1d2e3f4a5b" });
  });
  await page.getByTestId("last-sync").getByText("Last sync: Jun 5, 14:22", { exact: true }).waitFor();
  assert.ok((await calls(page, "tally_push_status")) > before);

  // The update notice shows the pill without any click.
  await page.evaluate(() => window.__vqHost.emit("vq-update-available", { version: "0.9.0" }));
  await bar.getByRole("button", { name: "Update to v0.9.0 — restart" }).waitFor();
  await shot(page, "workspace-update-pill");
});

test("workspace: a failing command shows its toast", async ({ open }) => {
  const { page } = await open(workspace({ update_check_now: { error: "Download request failed with status: 404 Not Found" } }));
  await page.getByTestId("status-bar").getByRole("button", { name: "v0.8.1" }).click();
  const alert = page.getByRole("alert").filter({ hasText: "Download request failed with status: 404 Not Found" });
  await alert.waitFor();
  await shot(page, "workspace-error-toast");
  await alert.click();
  await alert.waitFor({ state: "detached" });
});

test("workspace: an install that fails brings the pill back with the error", async ({ open }) => {
  const { page } = await open(
    workspace({
      app_info: { pending: true },
      update_pending: { value: "0.9.0" },
      update_install: { error: "signature verification failed" },
    }),
  );
  const bar = page.getByTestId("status-bar");
  await bar.getByRole("button", { name: "v0.0.0" }).waitFor();
  const pill = bar.getByRole("button", { name: "Update to v0.9.0 — restart" });
  await pill.click();
  await page.getByRole("alert").filter({ hasText: "signature verification failed" }).waitFor();
  await pill.waitFor();
  assert.equal(await calls(page, "update_install"), 1);
});

test("workspace: a check that finds nothing shows Up to date", async ({ open }) => {
  const { page } = await open(workspace());
  await page.getByTestId("status-bar").getByRole("button", { name: "v0.8.1" }).click();
  await page.getByTestId("status-bar").getByText("Up to date").waitFor();
});

test("workspace: an unauthenticated failure signs the user out", async ({ open }) => {
  const { page } = await open(workspace());
  await page.getByRole("heading", { name: "Overview" }).waitFor();
  await page.evaluate(() => {
    window.__vqMock.responses.tally_push_status = { error: { type: "unauthenticated", code: "VQ-INT-401", correlation_id: "c" } };
    window.__vqHost.emit("vq-event", { type: "sync_failed", operation_id: "x", error_code: "VQ-PUSH-FAILURES" });
  });
  await page.getByRole("alert").filter({ hasText: "Your session has expired. Please sign in again." }).waitFor();
  await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
});

test("workspace: navigation, the section rule and the sync gate", async ({ open }) => {
  const { page } = await open(
    workspace({
      tally_link_status: {
        value: {
          integration_id: 3, tally_reachable: true, open_company: "Other Co", open_company_guid: "g-2", bound: true,
          bound_company_name: "Acme Traders", bound_company_guid: "g-1", bound_vq_company_id: 7, gate: "mismatch", message: null,
        },
      },
    }),
  );
  const sections = page.getByRole("navigation", { name: "Sections" });
  await page.getByRole("heading", { name: "Overview" }).waitFor();
  const checks = await calls(page, "update_check");
  await page.getByRole("button", { name: "Sync", exact: true }).click();
  await page.getByRole("heading", { name: "Open Acme Traders in Tally to sync" }).waitFor();
  assert.equal(await calls(page, "update_check"), checks + 1);
  await shot(page, "workspace-sync-gate");
  // Clicking the active section keeps the view.
  await sections.getByRole("button", { name: "Tally" }).click();
  await page.getByTestId("tally-gate").waitFor();
  await sections.getByRole("button", { name: "Dashboard" }).click();
  await page.getByText("Your financial picture, straight from Velquor.").waitFor();
  await page.getByRole("button", { name: "Liquidity" }).waitFor();
  await sections.getByRole("button", { name: "VelqUploads" }).click();
  await page.getByRole("button", { name: /Needs Review\s*3/ }).waitFor();
  const recent = await page.evaluate(() => window.__vqMock.calls.find((c) => c.cmd === "uploads_list").args);
  assert.deepEqual(recent, { query: { page: 1, per_page: 5, sort_by: "updated_at", direction: "desc" } });
  await sections.getByRole("button", { name: "Tally" }).click();
  await page.getByRole("heading", { name: "Overview" }).waitFor();
});

test("workspace: the sidebar collapses, the profile menu opens settings, and the view outlives a sign-out", async ({ open }) => {
  const { page, errors } = await open(
    workspace({
      "shell:open_url": { error: "refused to open the link" },
      auth_sign_out: { value: null },
      auth_sign_in_password: { value: { user_email: "priya@acme.in", company_id: 7, company_name: "Acme Traders", multi_company: true, message: null } },
    }),
  );
  const sidebar = page.getByRole("complementary", { name: "Sidebar" });
  const sections = page.getByRole("navigation", { name: "Sections" });
  const width = () => sidebar.evaluate((e) => e.getBoundingClientRect().width);
  await page.getByRole("heading", { name: "Overview" }).waitFor();
  assert.equal(await width(), 329);

  // The auditor section: a placeholder view and a panel whose only button is disabled.
  await sections.getByRole("button", { name: "Velq Auditor" }).click();
  await page.getByRole("heading", { name: "Velq Auditor is coming soon" }).waitFor();
  await page.getByText("AI-assisted audit chat.", { exact: true }).waitFor();
  const newChat = sidebar.getByRole("button", { name: "New chat" });
  assert.equal(await newChat.isDisabled(), true);
  assert.equal(await newChat.getAttribute("title"), "Coming soon");
  await shot(page, "workspace-auditor");

  // Collapsed, the rail alone stays; the e-mail goes with the panel, the initials stay.
  await sidebar.getByRole("button", { name: "Collapse sidebar" }).click();
  await page.waitForFunction(() => document.querySelector('aside[aria-label="Sidebar"]').getBoundingClientRect().width === 105);
  assert.equal(await sidebar.getByText("priya@acme.in").count(), 0);
  await sidebar.getByText("PR", { exact: true }).waitFor();
  await shot(page, "workspace-sidebar-collapsed");
  await sidebar.getByRole("button", { name: "Expand sidebar" }).click();
  await page.waitForFunction(() => document.querySelector('aside[aria-label="Sidebar"]').getBoundingClientRect().width === 329);

  // The profile menu: a click elsewhere closes it; Account Settings opens the company's settings page,
  // and a link the host refuses is ignored.
  const profile = sidebar.getByRole("button", { name: /priya@acme\.in/ });
  const menu = page.getByRole("menu");
  await profile.click();
  await menu.waitFor();
  await shot(page, "workspace-profile-menu");
  await page.getByRole("heading", { name: "Velq Auditor is coming soon" }).click();
  await menu.waitFor({ state: "detached" });
  await profile.click();
  await menu.getByRole("menuitem", { name: "Account Settings" }).click();
  await menu.waitFor({ state: "detached" });
  const opened = await page.evaluate(() => window.__vqMock.calls.filter((c) => c.cmd === "shell:open_url").map((c) => c.args));
  assert.deepEqual(opened, [{ url: "https://app.velquor.in/acme-traders/settings" }]);
  await page.waitForTimeout(200);
  assert.equal(await page.getByRole("alert").count(), 0);

  // The view chosen before signing out is the one shown after signing in again.
  await sections.getByRole("button", { name: "Tally" }).click();
  await sidebar.getByRole("button", { name: "Activity" }).click();
  await page.getByRole("heading", { name: "Sync history" }).waitFor();
  await profile.click();
  await menu.getByRole("menuitem", { name: "Logout" }).click();
  await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
  assert.equal(await calls(page, "auth_sign_out"), 1);
  await page.getByLabel("Email address").fill("priya@acme.in");
  await page.getByLabel("Password", { exact: true }).fill("correct horse");
  await page.getByRole("button", { name: "Sign In", exact: true }).click();
  await page.getByRole("heading", { name: "Sync history" }).waitFor();
  assert.deepEqual(errors, []);
});

// Further suites: every `*.suite.mjs` beside this file registers its tests with the same helpers.
for (const name of readdirSync(here).filter((n) => n.endsWith(".suite.mjs")).sort()) {
  const suite = await import(join(here, name));
  suite.default({ test, workspace, shot, calls, COMPANIES, IDLE });
}

async function main() {
  await mkdir(results, { recursive: true });
  if (!existsSync(join(dist, "index.html"))) throw new Error("app/dist is missing: run `npm run build` first");
  const server = await serve();
  const baseUrl = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  let passed = 0;
  let failed = 0;
  // BROWSER_TESTS=<text> runs only the tests whose name contains it.
  for (const t of tests.filter((x) => !process.env.BROWSER_TESTS || x.name.includes(process.env.BROWSER_TESTS))) {
    const contexts = [];
    const ctx = {
      open: async (responses, contextOptions) => {
        const o = await open(browser, baseUrl, responses, contextOptions);
        contexts.push(o.context);
        return o;
      },
    };
    try {
      await t.fn(ctx);
      passed++;
      console.log(`  ✓ ${t.name}`);
    } catch (err) {
      failed++;
      console.log(`  ✗ ${t.name}\n    ${String(err?.stack ?? err).split("\n").slice(0, 6).join("\n    ")}`);
    } finally {
      for (const c of contexts) await c.close();
    }
  }
  await browser.close();
  server.close();
  console.log(`\n${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
