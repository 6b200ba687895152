// The pure rules of the sync screens: chips, the progress roll-up, the summary and counts lines, history
// status and the links into the web application.
import { companyWebUrl, WEB_MODULE_ROUTE } from "../../shared/lib/web";
import type { BatchCounts, PushGroup, PushHistoryItem, PushSnapshot } from "../../shared/lib/types";

export type Dot = "dim" | "ink" | "success" | "warning" | "danger" | "accent";

export const CHIP: Readonly<Record<string, { label: string; dot: Dot }>> = {
  waiting: { label: "Waiting", dot: "dim" },
  pushing: { label: "Pushing", dot: "ink" },
  applied: { label: "Applied", dot: "success" },
  partial: { label: "Partial", dot: "warning" },
  failed: { label: "Failed", dot: "danger" },
  skipped: { label: "Not applied", dot: "dim" },
  cancelled: { label: "Cancelled", dot: "dim" },
  unsupported: { label: "Not supported", dot: "dim" },
  coming_soon: { label: "Coming soon", dot: "accent" },
};

/** The chip of a group; an unknown state shows as its raw text. */
export function chipOf(group: Pick<PushGroup, "state" | "batches_done" | "batches_total">): { label: string; dot: Dot; spinner: boolean } {
  const c = Object.hasOwn(CHIP, group.state) ? CHIP[group.state] : undefined;
  if (!c) return { label: group.state, dot: "dim", spinner: false };
  if (group.state === "pushing") {
    return { label: `Pushing ${group.batches_done}·${group.batches_total}`, dot: c.dot, spinner: true };
  }
  return { ...c, spinner: false };
}

const EN_IN = new Intl.NumberFormat("en-IN");
/** A count with the Indian digit grouping (12,34,567). */
export const fmtCount = (n: number): string => EN_IN.format(n);

export type Tone = "accent" | "warning" | "success";

/** Share of records settled (applied, failed, skipped, coming soon), 0-100; a total of 0 counts as 1. */
export function progressPercent(s: Pick<PushSnapshot, "applied" | "failed" | "skipped" | "coming_soon" | "total">): number {
  const settled = s.applied + s.failed + s.skipped + s.coming_soon;
  return Math.round((settled / (s.total === 0 ? 1 : s.total)) * 100);
}

export function progressTone(s: Pick<PushSnapshot, "state" | "failed">): Tone {
  if (s.state === "running") return "accent";
  return s.failed > 0 ? "warning" : "success";
}

/** How far the flow bar fills: the percentage within 3-100 while running, full otherwise. */
export function flowFill(percent: number, running: boolean): number {
  return running ? Math.min(100, Math.max(3, percent)) : 100;
}

export function progressHeading(state: string): string {
  if (state === "running") return "Syncing your books…";
  return state === "done" ? "Sync complete" : "Synced with some errors";
}

export interface SummaryPart {
  text: string;
  tone?: "danger" | "accent";
}

/** The parts of the summary line, in order; the caller joins them with " · " and appends the total. */
export function summaryParts(s: PushSnapshot): SummaryPart[] {
  const warnings = s.groups.reduce((n, g) => n + g.warnings.length, 0);
  const parts: SummaryPart[] = [{ text: `${fmtCount(s.applied)} applied` }];
  if (s.failed > 0) parts.push({ text: `${fmtCount(s.failed)} failed`, tone: "danger" });
  if (s.skipped > 0) parts.push({ text: `${fmtCount(s.skipped)} not applied` });
  if (s.in_progress > 0) parts.push({ text: `${fmtCount(s.in_progress)} in progress` });
  if (s.coming_soon > 0) parts.push({ text: `${fmtCount(s.coming_soon)} coming soon`, tone: "accent" });
  if (warnings > 0) parts.push({ text: `${fmtCount(warnings)} need attention` });
  return parts;
}

export const SKIPPED_HINT =
  "Already up to date in Velquor — these records match the version already imported, so there was nothing to change.";

/** The non-zero counts among created, updated, skipped and failed; deleted is never shown. */
export function countsParts(c: BatchCounts): { key: keyof BatchCounts; text: string }[] {
  const order: [keyof BatchCounts, string][] = [
    ["created", " created"],
    ["updated", " updated"],
    ["skipped", " skipped"],
    ["failed", " failed"],
  ];
  return order.filter(([k]) => c[k] !== 0).map(([k, suffix]) => ({ key: k, text: `${fmtCount(c[k])}${suffix}` }));
}

export type HistoryStatus = "Syncing" | "Some failed" | "Not applied" | "Synced";

export function historyStatus(r: Pick<PushHistoryItem, "state" | "failed" | "applied" | "skipped">): HistoryStatus {
  if (r.state === "running") return "Syncing";
  if (r.failed > 0) return "Some failed";
  if (r.applied === 0 && r.skipped > 0) return "Not applied";
  return "Synced";
}

/** The company's address in the web application, or null without a company or its slug. */
export function companyWebBase(seo: string | null | undefined): string | null {
  return seo ? companyWebUrl(seo, "") : null;
}

/** The web page of a record type under the company's base, or null (no base, or a type without a page). */
export function groupLink(base: string | null, resourceType: string): string | null {
  if (base === null || !Object.hasOwn(WEB_MODULE_ROUTE, resourceType)) return null;
  const url = `${base}${WEB_MODULE_ROUTE[resourceType]}`;
  return /^https?:\/\/.+/.test(url) ? url : null;
}

/** The primary and secondary identifiers shown for a record error. */
export function recordErrorIds(e: {
  name?: string;
  voucher_number?: string;
  external_id?: string;
  gstin?: string;
  party?: string;
  date?: string;
}): { primary: string; secondary: string } {
  const primary = e.name || e.voucher_number || e.external_id || "—";
  const secondary = e.gstin ? e.gstin : [e.party, e.date].filter((x) => x).join(" · ");
  return { primary, secondary };
}

/** The text copied from the diagnostics dialog. */
export function diagnosticsText(r: { product: string; banner: string | null; steps: { name: string; ok: boolean; detail: string }[] }): string {
  return [
    "Velquor Tally diagnostics",
    `product: ${r.product}`,
    `banner: ${r.banner ?? "<none>"}`,
    ...r.steps.map((s) => `${s.ok ? "PASS" : "FAIL"}  ${s.name}: ${s.detail}`),
  ].join("\n");
}
