// The dashboard's charts as data: what each chart draws from its sections, and the chart options.
import { asArr, asObj, pick, toNum, toStr } from "./format";

export const CHART_COLORS = {
  navy: "#19275F",
  orange: "#F97316",
  green: "#16a34a",
  red: "#dc2626",
  amber: "#d97706",
  slate: "#94a3b8",
  grid: "#e6e8ef",
} as const;

export const AGING_LABELS = ["Current", "0–15d", "16–30d", "31–45d", "45d+"] as const;

export interface Dataset {
  label: string;
  data: number[];
  backgroundColor?: string | string[];
  borderColor?: string;
  fill?: boolean;
  tension?: number;
  borderWidth?: number;
  borderRadius?: number;
}

export interface ChartData {
  labels: string[];
  datasets: Dataset[];
}

const num = (v: unknown) => toNum(v) ?? 0;

/** A monthly series: an array, or an object whose "monthly" member is one; each entry as an object. */
export function monthlySeries(v: unknown): Record<string, unknown>[] {
  const arr = Array.isArray(v) ? v : asArr(asObj(v).monthly);
  return arr.map(asObj);
}

const monthLabel = (e: Record<string, unknown>) => toStr(pick(e, ["month", "label", "name"]));

/** Income against expenses by month; null when there is nothing to draw. */
export function incomeExpenseData(graphs: unknown): ChartData | null {
  const series = monthlySeries(asObj(graphs).income_vs_expense);
  if (series.length === 0) return null;
  return {
    labels: series.map(monthLabel),
    datasets: [
      { label: "Income", data: series.map((e) => num(pick(e, ["income", "incoming"]))), backgroundColor: CHART_COLORS.green, borderRadius: 4 },
      { label: "Expenses", data: series.map((e) => num(pick(e, ["expense", "expenses", "outgoing"]))), backgroundColor: CHART_COLORS.orange, borderRadius: 4 },
    ],
  };
}

/** Incoming and outgoing cash by month; null when there is nothing to draw. */
export function cashFlowData(graphs: unknown): ChartData | null {
  const series = monthlySeries(asObj(graphs).cash_flow);
  if (series.length === 0) return null;
  return {
    labels: series.map(monthLabel),
    datasets: [
      {
        label: "Incoming",
        data: series.map((e) => num(pick(e, ["incoming", "inflow", "income"]))),
        borderColor: CHART_COLORS.green,
        backgroundColor: "rgba(22,163,74,0.12)",
        fill: true,
        tension: 0.3,
      },
      {
        label: "Outgoing",
        data: series.map((e) => num(pick(e, ["outgoing", "outflow", "expense"]))),
        borderColor: CHART_COLORS.red,
        backgroundColor: "rgba(220,38,38,0.10)",
        fill: true,
        tension: 0.3,
      },
    ],
  };
}

function agingValues(side: Record<string, unknown>): number[] {
  const overdue = asObj(side.overdue);
  return [
    num(pick(side, ["current_total", "current"])),
    ...["0_15", "16_30", "31_45", "46_plus"].map((k) => num(asObj(overdue[k]).total)),
  ];
}

/** Receivables against payables by age; null when both sides are empty. */
export function agingData(receivablesPayables: unknown): ChartData | null {
  const section = asObj(receivablesPayables);
  const receivables = asObj(section.receivables);
  const payables = asObj(section.payables);
  if (Object.keys(receivables).length === 0 && Object.keys(payables).length === 0) return null;
  return {
    labels: [...AGING_LABELS],
    datasets: [
      { label: "Receivables", data: agingValues(receivables), backgroundColor: CHART_COLORS.navy, borderRadius: 4 },
      { label: "Payables", data: agingValues(payables), backgroundColor: CHART_COLORS.amber, borderRadius: 4 },
    ],
  };
}

/** The company-health score, or null when the section has none. */
export function healthScore(receivablesPayables: unknown): number | null {
  const health = asObj(asObj(receivablesPayables).company_health);
  const raw = pick(health, ["company_health_score", "score", "health_score"]);
  return raw === null ? null : toNum(raw);
}

/** The gauge's ring: the clamped score in its band's colour, the rest in the grid colour. */
export function gaugeData(score: number): { value: number; shown: number; color: string; data: ChartData } {
  const value = Math.min(100, Math.max(0, Number.isFinite(score) ? score : 0));
  const color = value >= 70 ? CHART_COLORS.green : value >= 40 ? CHART_COLORS.amber : CHART_COLORS.red;
  return {
    value,
    // Halves up, as the figure in the middle reads.
    shown: Math.floor(value + 0.5),
    color,
    data: { labels: ["Score", ""], datasets: [{ label: "Health score", data: [value, 100 - value], backgroundColor: [color, CHART_COLORS.grid], borderWidth: 0 }] },
  };
}

export interface AccountCard {
  name: string;
  balance: unknown;
}

export function accountsOf(accounts: unknown): AccountCard[] {
  return asArr(asObj(accounts).accounts).map((a) => {
    const name = toStr(pick(a, ["name", "account", "ledger"]));
    return { name: name === "" ? "Account" : name, balance: pick(a, ["balance", "closing_balance", "amount"]) };
  });
}

export interface ProjectRow {
  project: string;
  client: string;
  status: string;
}

export function projectsOf(tables: unknown): ProjectRow[] {
  const t = asObj(tables);
  const list = asArr(pick(t, ["projects", "data", "tables"]));
  const cell = (v: unknown) => (toStr(v).trim() === "" ? "—" : toStr(v));
  return list.map((p) => ({
    project: cell(pick(p, ["name", "project_name"])),
    client: cell(pick(p, ["client_name", "client"])),
    status: cell(pick(p, ["status"])),
  }));
}

const LEGEND = { position: "bottom" as const, labels: { boxWidth: 10, boxHeight: 10, font: { size: 11 } } };

/** The bar and line charts' options: legend at the bottom, tooltips on. */
export function axisOptions() {
  return {
    responsive: true,
    maintainAspectRatio: false,
    plugins: { legend: LEGEND, tooltip: { enabled: true } },
    scales: { x: { grid: { display: false } }, y: { grid: { color: CHART_COLORS.grid }, beginAtZero: true } },
  };
}

export function gaugeOptions() {
  return {
    responsive: true,
    maintainAspectRatio: false,
    rotation: -90,
    circumference: 180,
    cutout: "72%",
    plugins: { legend: { display: false }, tooltip: { enabled: false } },
  };
}
