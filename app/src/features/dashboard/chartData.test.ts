import { describe, expect, it } from "vitest";
import {
  AGING_LABELS,
  CHART_COLORS,
  accountsOf,
  agingData,
  axisOptions,
  cashFlowData,
  gaugeData,
  gaugeOptions,
  healthScore,
  incomeExpenseData,
  monthlySeries,
  projectsOf,
} from "./chartData";

describe("monthly series", () => {
  const entries = [
    { month: "Apr", income: 100, expense: 40 },
    { label: "May", incoming: "1,200", expenses: null, outgoing: 70 },
    { name: "Jun" },
  ];

  it("an object with a monthly member draws the same chart as the bare array", () => {
    expect(incomeExpenseData({ income_vs_expense: { monthly: entries } })).toEqual(incomeExpenseData({ income_vs_expense: entries }));
  });

  it("reads each entry under its candidate keys, a missing number as 0", () => {
    const chart = incomeExpenseData({ income_vs_expense: entries })!;
    expect(chart.labels).toEqual(["Apr", "May", "Jun"]);
    expect(chart.datasets.map((d) => [d.label, d.data, d.backgroundColor])).toEqual([
      ["Income", [100, 1200, 0], CHART_COLORS.green],
      ["Expenses", [40, 70, 0], CHART_COLORS.orange],
    ]);
  });

  it("cash flow draws two filled curves", () => {
    const chart = cashFlowData({ cash_flow: [{ month: "Apr", inflow: 5, outflow: 3 }] })!;
    expect(chart.datasets.map((d) => [d.label, d.data, d.fill, d.tension, d.backgroundColor])).toEqual([
      ["Incoming", [5], true, 0.3, "rgba(22,163,74,0.12)"],
      ["Outgoing", [3], true, 0.3, "rgba(220,38,38,0.10)"],
    ]);
  });

  it.each([[undefined], [null], ["text"], [{}], [{ monthly: "no" }], [[]]])("%j is an empty series and no chart", (v) => {
    expect(monthlySeries(v)).toEqual([]);
    expect(incomeExpenseData({ income_vs_expense: v })).toBeNull();
    expect(cashFlowData({ cash_flow: v })).toBeNull();
  });
});

describe("aging", () => {
  it("reads the current total and the four overdue buckets of each side", () => {
    const chart = agingData({
      receivables: { current_total: 10, overdue: { "0_15": { total: 1 }, "16_30": { total: "2" }, "46_plus": { total: 4 } } },
      payables: { current: 20, overdue: { "31_45": { total: 3 } } },
    })!;
    expect(chart.labels).toEqual([...AGING_LABELS]);
    expect(chart.datasets.map((d) => [d.label, d.data])).toEqual([
      ["Receivables", [10, 1, 2, 0, 4]],
      ["Payables", [20, 0, 0, 3, 0]],
    ]);
  });

  it("no chart when both sides are empty objects, or the section is missing", () => {
    expect(agingData({ receivables: {}, payables: [] })).toBeNull();
    expect(agingData(undefined)).toBeNull();
  });
});

describe("company health", () => {
  it.each([
    [{ company_health: { company_health_score: 72 } }, 72],
    [{ company_health: { score: "55.5" } }, 55.5],
    [{ company_health: { health_score: "" } }, 0],
    [{ company_health: {} }, null],
    [{}, null],
    [undefined, null],
  ])("%j", (section, score) => {
    expect(healthScore(section)).toBe(score);
  });

  it.each([
    [120, 100, 100, CHART_COLORS.green],
    [70, 70, 70, CHART_COLORS.green],
    [69.5, 69.5, 70, CHART_COLORS.amber],
    [40, 40, 40, CHART_COLORS.amber],
    [39.6, 39.6, 40, CHART_COLORS.red],
    [0, 0, 0, CHART_COLORS.red],
    [-5, 0, 0, CHART_COLORS.red],
  ])("gauge of %d: ring %d, reads %d", (score, value, shown, color) => {
    const g = gaugeData(score);
    expect([g.value, g.shown, g.color]).toEqual([value, shown, color]);
    expect(g.data.datasets[0].data).toEqual([value, 100 - value]);
    expect(g.data.datasets[0].backgroundColor).toEqual([color, CHART_COLORS.grid]);
  });

  it("the gauge is a half ring with a 72 % cut-out, no legend and no tooltips", () => {
    expect(gaugeOptions()).toMatchObject({
      rotation: -90,
      circumference: 180,
      cutout: "72%",
      plugins: { legend: { display: false }, tooltip: { enabled: false } },
    });
    expect(axisOptions()).toMatchObject({ plugins: { legend: { position: "bottom" }, tooltip: { enabled: true } } });
  });
});

describe("accounts and projects", () => {
  it("an account with only a ledger and a closing balance shows both; an empty one is Account", () => {
    expect(accountsOf({ accounts: [{ ledger: "HDFC", closing_balance: 5000 }, {}, "junk"] })).toEqual([
      { name: "HDFC", balance: 5000 },
      { name: "Account", balance: null },
      { name: "Account", balance: null },
    ]);
    expect(accountsOf({ accounts: "none" })).toEqual([]);
  });

  it("projects come from the first list present, each empty cell as a dash", () => {
    expect(projectsOf({ data: [{ project_name: "Audit", client: "Acme", status: "" }] })).toEqual([
      { project: "Audit", client: "Acme", status: "—" },
    ]);
    expect(projectsOf({ projects: [] , data: [{ name: "x" }] })).toEqual([]);
    expect(projectsOf(null)).toEqual([]);
  });
});
