// Sign-in, the company gate, switcher and create dialog, and the dashboard, with the host mocked.
import assert from "node:assert/strict";

const SIGNED_OUT = { value: { signed_in: false, tenant_id: null, user_email: null, company_name: null } };
const err = (type, code, detail) => ({ error: { type, code, correlation_id: "c-1", ...(detail ? { detail } : {}) } });

const many = (n) =>
  Array.from({ length: n }, (_, i) => ({
    id: 100 + i,
    name: ["Zenith Foods", "Acme Traders", "Bharat Steel Works", "Coastal Spices", "Deccan Motors", "Everest Textiles", "Fortune Pharma"][i],
    company_seo: `co-${i}`,
    is_default: i === 3,
    gst: i === 2 ? "27AAACB5555B1Z2" : null,
  }));

const CARDS = {
  total_bank_balance: 1234567.891,
  total_receivables: "8,45,000",
  receivables_change: { difference: 12000, percentage_change: 4.5 },
  total_payables: 312400.5,
  payables_change: { difference: -300, percentage_change: -4.5 },
  net_profit_margin: 18.456,
  net_profit_margin_change: { difference: 0, percentage_change: 5 },
  revenue_growth: "12.34%",
  gst_payable: -0.001,
  tax_liability_ytd: null,
  cash_runway_months: 7.6,
};
const MONTHS = ["Apr", "May", "Jun", "Jul", "Aug", "Sep"];
const GRAPHS = {
  income_vs_expense: { monthly: MONTHS.map((month, i) => ({ month, income: 400000 + i * 35000, expense: 300000 + i * 20000 })) },
  cash_flow: MONTHS.map((month, i) => ({ month, inflow: 380000 + i * 30000, outflow: 310000 + i * 25000 })),
};
const RP = {
  company_health: { company_health_score: 72.4 },
  receivables: { current_total: 420000, overdue: { "0_15": { total: 150000 }, "16_30": { total: 90000 }, "31_45": { total: 40000 }, "46_plus": { total: 145000 } } },
  payables: { current: 210000, overdue: { "0_15": { total: 60000 }, "46_plus": { total: 42400 } } },
};
const ACCOUNTS = { accounts: [{ name: "HDFC Current", balance: 845230.5 }, { ledger: "Petty Cash", closing_balance: 12500 }, { account: "SBI OD", amount: -150000 }] };
const TABLES = { projects: [{ name: "FY25 audit", client_name: "Acme Traders", status: "In progress" }, { project_name: "GST filing", client: "", status: "Done" }] };

function dashboard(cases) {
  return { dashboard_section: { byArg: "section", cases } };
}

const FULL_OVERVIEW = {
  overview_cards: { value: CARDS },
  overview_receivables_payables: { value: RP },
  overview_graphs: { value: GRAPHS },
  overview_accounts: { value: ACCOUNTS },
  overview_tables: { value: TABLES },
};

export default function register({ test, workspace, shot, calls, COMPANIES }) {
  const callArgs = (page, cmd) => page.evaluate((c) => window.__vqMock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const toastTexts = (page) => page.getByRole("alert").allTextContents();

  test("sign-in: the password form checks its fields, then signs in", async ({ open }) => {
    const { page, errors } = await open(
      workspace({
        auth_session: SIGNED_OUT,
        auth_sign_in_password: {
          value: { user_email: null, company_id: 7, company_name: "Acme Traders", multi_company: true, message: null },
        },
      }),
    );
    const form = page.getByRole("form", { name: "Sign in" });
    await form.waitFor();
    await shot(page, "signin-password");
    await form.getByRole("button", { name: "Sign In", exact: true }).click();
    await form.getByText("Email is required").waitFor();
    await form.getByText("Password is required").waitFor();
    await page.getByLabel("Email address").fill("priya@acme");
    await page.getByLabel("Password", { exact: true }).fill("short");
    await form.getByRole("button", { name: "Sign In", exact: true }).click();
    await form.getByText("Enter a valid email").waitFor();
    await form.getByText("Password must be at least 8 characters").waitFor();
    await shot(page, "signin-password-errors");
    assert.equal(await calls(page, "auth_sign_in_password"), 0);

    await page.getByRole("button", { name: "Show password" }).click();
    assert.equal(await page.getByLabel("Password", { exact: true }).getAttribute("type"), "text");
    await page.getByLabel("Email address").fill("priya@acme.in");
    await page.getByLabel("Password", { exact: true }).fill("correct horse");
    await form.getByRole("button", { name: "Sign In", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Signed in successfully" }).waitFor();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    assert.deepEqual(await callArgs(page, "auth_sign_in_password"), [{ email: "priya@acme.in", password: "correct horse" }]);
    // No e-mail in the result: the typed one shows in the sidebar footer.
    await page.getByRole("complementary", { name: "Sidebar" }).getByText("priya@acme.in").waitFor();
    assert.deepEqual(errors, []);
  });

  test("sign-in: a refused password shows the server's text and keeps the form", async ({ open }) => {
    const { page } = await open({ ...workspace({ auth_session: SIGNED_OUT }), auth_sign_in_password: err("invalid_input", "VQ-AUTH-REJECTED", "Invalid email or password") });
    await page.getByLabel("Email address").fill("priya@acme.in");
    await page.getByLabel("Password", { exact: true }).fill("wrong password");
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Invalid email or password" }).waitFor();
    assert.equal(await page.getByLabel("Email address").inputValue(), "priya@acme.in");

    // A network failure carries no detail: the form's own text shows.
    await page.evaluate(() => {
      window.__vqMock.responses.auth_sign_in_password = { error: { type: "cloud_unavailable", code: "VQ-AUTH-NET-001", correlation_id: "c" } };
    });
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Sign in failed. Check your credentials and try again." }).waitFor();
    assert.equal(await page.getByRole("heading", { name: "Sign in to Velquor" }).count(), 1);
  });

  test("sign-in: the e-mailed code path, from the typed address to the workspace", async ({ open }) => {
    const { page } = await open(
      workspace({
        auth_session: SIGNED_OUT,
        auth_send_otp: { value: { message: null } },
        auth_verify_otp: { value: { user_email: "priya@acme.in", company_id: 7, company_name: "Acme Traders", multi_company: false, message: "Welcome back" } },
      }),
    );
    await page.getByLabel("Email address").fill("priya@acme.in");
    await page.getByRole("button", { name: "Sign In with Email OTP" }).click();
    const codeForm = page.getByRole("form", { name: "Sign in with a code" });
    await codeForm.waitFor();
    assert.equal(await page.getByLabel("Email", { exact: true }).inputValue(), "priya@acme.in");
    await shot(page, "signin-otp-email");
    await codeForm.getByRole("button", { name: "Send Code" }).click();
    await page.getByText("pri***a@acme.in").waitFor();
    await page.getByRole("status").filter({ hasText: "Please check your inbox, OTP has been sent to your registered email" }).waitFor();
    assert.deepEqual(await callArgs(page, "auth_send_otp"), [{ email: "priya@acme.in" }]);
    await page.getByText(/You can resend OTP in \d+ seconds\.\.\./).waitFor();
    assert.equal(await page.getByRole("button", { name: "Resend Code" }).isDisabled(), true);
    await shot(page, "signin-otp-code");

    // Pasted with separators, the code fills all six boxes and submits itself a second later.
    await page.getByLabel("Digit 1").focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "12-34 56");
      document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    assert.equal(await page.getByLabel("Digit 6").inputValue(), "6");
    await page.getByRole("status").filter({ hasText: "Welcome back" }).waitFor();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    assert.deepEqual(await callArgs(page, "auth_verify_otp"), [{ email: "priya@acme.in", otpCode: "123456" }]);
  });

  test("sign-in: back from the code step by the header's button", async ({ open }) => {
    const { page } = await open(workspace({ auth_session: SIGNED_OUT, auth_send_otp: { value: { message: "Code sent" } } }));
    await page.getByRole("button", { name: "Sign In with Email OTP" }).click();
    await page.getByLabel("Email", { exact: true }).fill("ravi@acme.in");
    await page.getByRole("button", { name: "Send Code" }).click();
    await page.getByText("r***@acme.in").waitFor();
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
  });

  test("sign-out: the next account never sees the previous account's companies", async ({ open }) => {
    const { page } = await open(workspace({ auth_sign_out: { value: null }, auth_sign_in_password: { value: { user_email: "ravi@bharat.in", company_id: 9, company_name: null, multi_company: false, message: null } } }));
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    await page.getByRole("button", { name: /priya@acme\.in/ }).click();
    await page.getByRole("menuitem", { name: "Logout" }).click();
    await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
    // The next account's companies have not answered yet: the splash shows, nothing of the last account.
    await page.evaluate(() => {
      window.__vqMock.responses.auth_companies = { pending: true };
      window.__vqMock.responses.tally_active_company = { pending: true };
    });
    await page.getByLabel("Email address").fill("ravi@bharat.in");
    await page.getByLabel("Password", { exact: true }).fill("another password");
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    await page.getByRole("status", { name: "Loading" }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByText("Acme Traders").count(), 0);
    assert.equal(await page.getByRole("complementary", { name: "Sidebar" }).count(), 0);
    await page.evaluate(() => {
      window.__vqMock.responses.auth_companies = { value: [{ id: 9, name: "Bharat Steel Works", company_seo: "bharat-steel", is_default: false, gst: null }] };
      window.__vqMock.responses.tally_active_company = { value: null };
    });
  });

  test("company gate: no company shows the empty list and still offers to create one", async ({ open }) => {
    const { page } = await open(workspace({ auth_companies: { value: [] }, tally_active_company: { value: null } }));
    await page.getByText("No companies are available for your account. Please contact your administrator.").waitFor();
    await page.getByRole("button", { name: "Create a new company" }).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Search companies" }).count(), 0);
    await shot(page, "company-select-empty");
  });

  test("company gate: many companies, default first, searched by terms, Enter picks", async ({ open }) => {
    const list = many(7);
    const { page } = await open(
      workspace({
        auth_companies: { value: list },
        tally_active_company: { value: null },
        tally_set_active_company: { value: list[2], alsoSet: { tally_active_company: { value: list[2] } } },
      }),
    );
    const search = page.getByRole("textbox", { name: "Search companies" });
    await search.waitFor();
    assert.equal(await search.getAttribute("placeholder"), "Search 7 companies…");
    const rows = page.getByRole("list", { name: "Companies" }).getByRole("listitem");
    const names = (await rows.allTextContents()).map((t) => t.replace(/co-\d+$/, ""));
    // Each row: the initials, the name (and the Default pill), the handle.
    assert.deepEqual(names, ["CSCoastal SpicesDefault", "ATAcme Traders", "BSBharat Steel Works", "DMDeccan Motors", "ETEverest Textiles", "FPFortune Pharma", "ZFZenith Foods"]);
    await shot(page, "company-select-many");
    await search.fill("steel 27aaacb");
    assert.equal(await rows.count(), 1);
    await page.getByText("Showing 1 of 7 companies.").waitFor();
    await search.fill("nothing here");
    await page.getByText("No companies match “nothing here”.").waitFor();
    await search.press("Escape");
    assert.equal(await rows.count(), 7);
    await search.fill("bharat");
    await search.press("Enter");
    await page.getByRole("complementary", { name: "Sidebar" }).waitFor();
    assert.deepEqual(await callArgs(page, "tally_set_active_company"), [{ companyId: 102 }]);
  });

  test("company switcher: the plan badge, search, and a switch that returns to the overview", async ({ open }) => {
    const { page } = await open(
      workspace({
        uploads_company_usage: { value: { success: true, plan: { name: "Pro", display_name: "Pro", resets: null }, features: [] } },
        tally_set_active_company: { value: COMPANIES[1], alsoSet: { tally_active_company: { value: COMPANIES[1] } } },
      }),
    );
    const trigger = page.getByRole("button", { name: /Acme Traders/ }).first();
    await trigger.getByText("PRO").waitFor();
    // Away from the overview first, to see the switch bring it back.
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Dashboard" }).click();
    await trigger.click();
    const panel = page.getByRole("dialog", { name: "Your Companies" });
    await panel.waitFor();
    await shot(page, "company-switcher");
    await panel.getByRole("textbox", { name: "Search by Company or GSTIN" }).fill("zzz");
    await panel.getByText("No companies found matching “zzz”.").waitFor();
    await panel.getByRole("textbox", { name: "Search by Company or GSTIN" }).fill("27AAACA");
    await panel.getByRole("button", { name: /Acme Traders/ }).waitFor();
    assert.equal(await panel.getByRole("button", { name: /Bharat/ }).count(), 0);

    // The active company: the panel closes and nothing is asked.
    await panel.getByRole("button", { name: /Acme Traders/ }).click();
    await panel.waitFor({ state: "detached" });
    assert.equal(await calls(page, "tally_set_active_company"), 0);

    await trigger.click();
    await page.getByRole("dialog", { name: "Your Companies" }).getByRole("button", { name: /Bharat Steel Works/ }).click();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    await page.getByRole("button", { name: /Bharat Steel Works/ }).first().getByText("PRO").waitFor();
    assert.deepEqual(await callArgs(page, "tally_set_active_company"), [{ companyId: 9 }]);
  });

  test("company switcher: a refused switch keeps the company and shows the reason", async ({ open }) => {
    const { page } = await open(
      workspace({
        uploads_company_usage: { value: { plan: { name: "free" } } },
        tally_set_active_company: err("invalid_input", "VQ-COMPANY-FORBIDDEN", "You don't have access to that company."),
      }),
    );
    const trigger = page.getByRole("button", { name: /Acme Traders/ }).first();
    await trigger.getByText("FREE").waitFor();
    await trigger.click();
    await page.getByRole("dialog", { name: "Your Companies" }).getByRole("button", { name: /Bharat/ }).click();
    await page.getByRole("alert").filter({ hasText: "You don't have access to that company." }).waitFor();
    await trigger.waitFor();
  });

  test("create dialog: prefilled from Tally, warns on the GSTIN, creates, binds and pushes", async ({ open }) => {
    const created = { id: 31, name: "Acme & Sons", company_seo: "acme-sons", is_default: false, gst: "27AAACA1234A1Z" };
    const { page } = await open(
      workspace({
        auth_companies: { value: [] },
        tally_active_company: { value: null },
        tally_open_company_profile: {
          value: { name: "Acme & Sons (2024)", guid: "g-9", gstin: "27AAACA1234A1Z", address: "12 MG Road", city: null, state: "Maharashtra", pincode: "411001", country: null },
        },
        tally_link_status: {
          value: {
            integration_id: null, tally_reachable: true, open_company: "Acme & Sons (2024)", open_company_guid: "g-9", bound: false,
            bound_company_name: null, bound_company_guid: null, bound_vq_company_id: null, gate: "unbound", message: null,
          },
        },
        auth_create_company: { value: created, alsoSet: { auth_companies: { value: [created] }, tally_active_company: { value: created } } },
        tally_connect: { value: { integration_id: 5, tally_company_guid: "g-9", tally_company_name: "Acme & Sons (2024)" } },
        tally_push_start: { value: "0190a0b2-1c2d-7e3f-8a9b-0c1d2e3f4a5b" },
      }),
    );
    await page.getByRole("button", { name: "Create a new company" }).click();
    const dialog = page.getByRole("dialog", { name: "Create a new company" });
    await dialog.getByLabel("Company name").waitFor();
    assert.equal(await dialog.getByLabel("Company name").inputValue(), "Acme & Sons (2024)");
    assert.equal(await dialog.getByLabel("Country").inputValue(), "India");
    assert.equal(await dialog.getByLabel("Postal code").inputValue(), "411001");
    await dialog.getByText("A GSTIN is usually 15 characters — please double-check.").waitFor();
    await shot(page, "company-create-dialog");
    await dialog.getByLabel("Company name").fill("   ");
    assert.equal(await dialog.getByRole("button", { name: "Create & connect" }).isDisabled(), true);
    await dialog.getByLabel("Company name").fill(" Acme & Sons ");
    await dialog.getByLabel("City").fill("  ");
    await dialog.getByRole("button", { name: "Create & connect" }).click();
    await page.getByRole("status").filter({ hasText: "Created Acme & Sons" }).waitFor();
    await page.getByRole("complementary", { name: "Sidebar" }).waitFor();
    assert.deepEqual(await callArgs(page, "auth_create_company"), [
      { input: { name: "Acme & Sons", gstin: "27AAACA1234A1Z", address_1: "12 MG Road", city: null, state: "Maharashtra", postal_code: "411001", country: "India" } },
    ]);
    assert.deepEqual(await callArgs(page, "tally_connect"), [{ name: "Acme Sons 2024", companyId: 31 }]);
    assert.equal(await calls(page, "tally_push_start"), 1);
  });

  test("create dialog: a refused creation keeps the dialog; no Tally profile leaves the fallback", async ({ open }) => {
    const { page } = await open(
      workspace({
        auth_companies: { value: [] },
        tally_active_company: { value: null },
        tally_open_company_profile: { value: null },
        auth_create_company: err("invalid_input", "VQ-COMPANY-NAME-REQUIRED", "A company with this name already exists."),
      }),
    );
    await page.getByRole("button", { name: "Create a new company" }).click();
    const dialog = page.getByRole("dialog", { name: "Create a new company" });
    await dialog.getByLabel("Company name").waitFor();
    assert.equal(await dialog.getByLabel("Company name").inputValue(), "");
    await dialog.getByLabel("Company name").fill("Acme");
    await dialog.getByRole("button", { name: "Create & connect" }).click();
    await page.getByRole("alert").filter({ hasText: "A company with this name already exists." }).waitFor();
    assert.equal(await dialog.getByLabel("Company name").inputValue(), "Acme");
    assert.equal(await calls(page, "tally_connect"), 0);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  test("dashboard: the overview with data, loaded only when the dashboard opens", async ({ open }) => {
    const { page, errors } = await open(workspace(dashboard(FULL_OVERVIEW)));
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    const chunks = () =>
      page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name).filter((n) => /\/Dashboard-[^/]*\.js$/.test(n)));
    assert.deepEqual(await chunks(), []);
    assert.equal(await calls(page, "dashboard_section"), 0);
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Dashboard" }).click();
    const tiles = page.getByTestId("kpi");
    await tiles.first().waitFor();
    assert.equal((await chunks()).length, 1);
    const texts = await tiles.allTextContents();
    assert.equal(texts.length, 8);
    assert.ok(texts[0].includes("₹12,34,567.89"), texts[0]);
    assert.ok(texts[1].includes("₹8,45,000") && texts[1].includes("4.50%"), texts[1]);
    assert.ok(texts[2].includes("4.50%"), texts[2]);
    assert.ok(!texts[3].includes("5.00%") && texts[3].includes("18.46%"), texts[3]);
    assert.ok(texts[4].includes("12.34%"), texts[4]);
    assert.ok(texts[5].includes("₹0") && !texts[5].includes("-0"), texts[5]);
    assert.ok(texts[6].includes("—"), texts[6]);
    assert.ok(texts[7].includes("8 months"), texts[7]);
    await page.getByTestId("gauge-score").getByText("72").waitFor();
    await page.getByRole("img", { name: "Income vs expenses" }).locator("canvas").waitFor();
    await page.getByRole("img", { name: "Cash flow" }).locator("canvas").waitFor();
    await page.getByRole("img", { name: "Receivables vs payables aging" }).locator("canvas").waitFor();
    await page.getByText("Petty Cash").waitFor();
    await page.getByText("₹-1,50,000").waitFor();
    await page.getByRole("region", { name: "Projects" }).getByText("FY25 audit").waitFor();
    const sections = (await callArgs(page, "dashboard_section")).map((a) => a.section).sort();
    assert.deepEqual(sections, ["overview_accounts", "overview_cards", "overview_graphs", "overview_receivables_payables", "overview_tables"]);
    // The charts finish their entry animation before the picture.
    await page.waitForTimeout(900);
    await shot(page, "dashboard-overview");
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.getByRole("region", { name: "Bank & cash balances" }).scrollIntoViewIfNeeded();
    await shot(page, "dashboard-overview-lower");
    assert.deepEqual(errors, []);
  });

  test("dashboard: secondary sections that fail only empty their panels", async ({ open }) => {
    const failing = err("cloud_unavailable", "VQ-DASH-NET", null);
    const { page } = await open(
      workspace(
        dashboard({
          overview_cards: { value: CARDS },
          overview_receivables_payables: failing,
          overview_graphs: failing,
          overview_accounts: { value: { accounts: [] } },
          overview_tables: failing,
        }),
      ),
    );
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Dashboard" }).click();
    await page.getByTestId("kpi").first().waitFor();
    assert.equal(await page.getByText("No data for this period.").count(), 4);
    await page.getByText("No accounts to show.").waitFor();
    assert.equal(await page.getByRole("region", { name: "Projects" }).count(), 0);
    assert.deepEqual(await toastTexts(page), []);
    await shot(page, "dashboard-overview-partial");
  });

  test("dashboard: each analytical tab, with data, empty and failing", async ({ open }) => {
    const { page } = await open(
      workspace(
        dashboard({
          profitability: { value: { gross_profit_margin: 41.2, ebita_margin: "22.5", roe: null } },
          liquidity: { value: { working_capital: 1500000, current_ratio: 1.8, days_sales_outstanding: 45.6, cash_realization_rate: "n/a" } },
          efficiency: { value: null },
          taxation: err("cloud_unavailable", "VQ-DASH-NET"),
          growth_performance: { value: { revenue_growth_yoy: 14.2, market_share: "Top 10" } },
          risk_compliance: { value: { debt_to_equity_ratio: 0.45, credit_risk_score: "A+" } },
        }),
      ),
    );
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Dashboard" }).click();
    const panel = page.getByRole("complementary", { name: "Sidebar" });
    const open_ = (label) => panel.getByRole("button", { name: label, exact: true }).click();

    await open_("Profitability");
    await page.getByTestId("kpi").filter({ hasText: "EBITDA Margin" }).getByText("22.50%").waitFor();
    assert.equal(await page.getByTestId("kpi").count(), 8);
    await open_("Liquidity");
    await page.getByTestId("kpi").filter({ hasText: "Working Capital" }).getByText("₹15,00,000").waitFor();
    await page.getByTestId("kpi").filter({ hasText: "Days Sales Outstanding" }).getByText("46 days").waitFor();
    await page.getByTestId("kpi").filter({ hasText: "Current Ratio" }).getByText("1.80").waitFor();
    await shot(page, "dashboard-liquidity");
    await open_("Efficiency");
    await page.getByRole("heading", { name: "Couldn't load this section" }).waitFor();
    await open_("Taxation");
    await page.getByRole("heading", { name: "Couldn't load this section" }).waitFor();
    await shot(page, "dashboard-error");
    await open_("Growth & Performance");
    await page.getByTestId("kpi").filter({ hasText: "Market Share" }).getByText("Top 10").waitFor();
    await open_("Risk & Compliance");
    assert.equal(await page.getByTestId("kpi").count(), 6);
    await open_("VelqInsights");
    await page.getByRole("heading", { name: "VelqInsights coming soon" }).waitFor();

    // Refresh asks again for what is on screen only.
    await open_("Liquidity");
    await page.getByTestId("kpi").first().waitFor();
    const before = (await callArgs(page, "dashboard_section")).filter((a) => a.section === "liquidity").length;
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.waitForFunction(
      (n) => window.__vqMock.calls.filter((c) => c.cmd === "dashboard_section" && c.args.section === "liquidity").length > n,
      before,
    );
  });

  test("dashboard: no company, and an expired session", async ({ open }) => {
    const { page } = await open(
      workspace(dashboard({ overview_cards: err("invalid_input", "VQ-DASH-NO-COMPANY", "No company selected.") })),
    );
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Dashboard" }).click();
    await page.getByRole("heading", { name: "No company connected" }).waitFor();
    assert.equal(await page.getByText("No company selected.").count(), 0);
    await shot(page, "dashboard-no-company");

    await page.evaluate(() => {
      window.__vqMock.responses.dashboard_section = { error: { type: "unauthenticated", code: "VQ-DASH-401", correlation_id: "c" } };
    });
    await page.getByRole("complementary", { name: "Sidebar" }).getByRole("button", { name: "Liquidity", exact: true }).click();
    await page.getByRole("heading", { name: "Sign in to Velquor" }).waitFor();
    await page.waitForTimeout(300);
    assert.deepEqual(
      (await toastTexts(page)).filter((t) => t.includes("expired")),
      ["Your session has expired. Please sign in again."],
    );
  });
}
