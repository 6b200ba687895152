import { describe, expect, it } from "vitest";
import type { PushSnapshot } from "../../shared/lib/types";
import {
  chipOf,
  companyWebBase,
  countsParts,
  diagnosticsText,
  flowFill,
  groupLink,
  historyStatus,
  progressPercent,
  progressTone,
  recordErrorIds,
  summaryParts,
} from "./pushUi";
import { formatDuration } from "./jobUi";

const snap = (over: Partial<PushSnapshot>): PushSnapshot => ({
  state: "running",
  groups: [],
  total: 0,
  applied: 0,
  failed: 0,
  skipped: 0,
  in_progress: 0,
  coming_soon: 0,
  ...over,
});

describe("progress roll-up", () => {
  it.each([
    [{ total: 200, applied: 50, failed: 25, skipped: 25, coming_soon: 0 }, 50],
    [{ total: 3, applied: 1, failed: 0, skipped: 0, coming_soon: 1 }, 67],
    // A total of 0 counts as 1 rather than dividing by zero.
    [{ total: 0, applied: 0 }, 0],
    [{ total: 0, applied: 2 }, 200],
    [{ total: 1000, applied: 4 }, 0],
  ])("%j -> %d %%", (over, want) => {
    expect(progressPercent(snap(over))).toBe(want);
  });

  it("fills within 3-100 while running and fully otherwise", () => {
    expect([flowFill(0, true), flowFill(50, true), flowFill(200, true), flowFill(10, false)]).toEqual([3, 50, 100, 100]);
  });

  it("tone: accent while running, warning with failures, else success", () => {
    expect(progressTone({ state: "running", failed: 3 })).toBe("accent");
    expect(progressTone({ state: "done_with_errors", failed: 3 })).toBe("warning");
    expect(progressTone({ state: "done", failed: 0 })).toBe("success");
  });

  it("summary: only the non-zero counts, warnings over all groups, en-IN grouping", () => {
    const w = { resource_type: null, external_id: null, name: null, code: null, registration_type: null, message: "m" };
    const g = (n: number) => ({ resource_type: "vendor", subtype: "", label: "Vendors", state: "applied", total: 1, batches_total: 1, batches_done: 1, counts: { created: 0, updated: 0, skipped: 0, failed: 0, deleted: 0 }, errors: [], warnings: Array(n).fill(w) });
    expect(summaryParts(snap({ applied: 1234567, failed: 2, coming_soon: 4, groups: [g(1), g(2)] }))).toEqual([
      { text: "12,34,567 applied" },
      { text: "2 failed", tone: "danger" },
      { text: "4 coming soon", tone: "accent" },
      { text: "3 need attention" },
    ]);
    expect(summaryParts(snap({ skipped: 5, in_progress: 1 })).map((p) => p.text)).toEqual(["0 applied", "5 not applied", "1 in progress"]);
  });

  it("counts line leaves out zeros and never shows deleted", () => {
    expect(countsParts({ created: 3, updated: 0, skipped: 1, failed: 2, deleted: 9 }).map((p) => p.text)).toEqual(["3 created", "1 skipped", "2 failed"]);
    expect(countsParts({ created: 0, updated: 0, skipped: 0, failed: 0, deleted: 4 })).toEqual([]);
  });
});

describe("chips and pills", () => {
  it.each([
    [{ state: "pushing", batches_done: 2, batches_total: 7 }, "Pushing 2·7", true],
    [{ state: "skipped", batches_done: 0, batches_total: 0 }, "Not applied", false],
    [{ state: "coming_soon", batches_done: 0, batches_total: 0 }, "Coming soon", false],
    [{ state: "something_new", batches_done: 0, batches_total: 0 }, "something_new", false],
    [{ state: "constructor", batches_done: 0, batches_total: 0 }, "constructor", false],
  ])("%j", (g, label, spinner) => {
    expect(chipOf(g)).toMatchObject({ label, spinner });
  });

  it.each([
    [{ state: "running", failed: 3, applied: 0, skipped: 0 }, "Syncing"],
    [{ state: "done_with_errors", failed: 1, applied: 0, skipped: 5 }, "Some failed"],
    [{ state: "done", failed: 0, applied: 0, skipped: 5 }, "Not applied"],
    [{ state: "done", failed: 0, applied: 0, skipped: 0 }, "Synced"],
    [{ state: "done", failed: 0, applied: 4, skipped: 5 }, "Synced"],
  ] as const)("history %j -> %s", (row, want) => {
    expect(historyStatus(row)).toBe(want);
  });
});

describe("deep links", () => {
  it("encodes the slug as one path segment", () => {
    expect(companyWebBase("acme-traders")).toBe("https://app.velquor.in/acme-traders");
    expect(companyWebBase("a/../b?x#y")).toBe("https://app.velquor.in/a%2F..%2Fb%3Fx%23y");
    expect(companyWebBase(null)).toBeNull();
    expect(companyWebBase("")).toBeNull();
  });

  it.each([
    ["vendor", "https://app.velquor.in/acme/vendors"],
    ["journal_entry", "https://app.velquor.in/acme/journals"],
    ["invoice_payment", null],
    ["toString", null],
    ["__proto__", null],
  ])("%s", (rt, want) => {
    expect(groupLink("https://app.velquor.in/acme", rt)).toBe(want);
  });

  it("no base, no link", () => {
    expect(groupLink(null, "vendor")).toBeNull();
  });
});

describe("record errors and diagnostics", () => {
  it.each([
    [{ name: "Acme", gstin: "27AAA", party: "P", date: "d" }, { primary: "Acme", secondary: "27AAA" }],
    [{ voucher_number: "V-1", party: "Zen", date: "2026-04-01" }, { primary: "V-1", secondary: "Zen · 2026-04-01" }],
    [{ external_id: "x-1", date: "2026-04-01" }, { primary: "x-1", secondary: "2026-04-01" }],
    [{}, { primary: "—", secondary: "" }],
  ])("%j", (e, want) => {
    expect(recordErrorIds(e)).toEqual(want);
  });

  it("report text", () => {
    expect(diagnosticsText({ product: "unknown", banner: null, steps: [{ name: "Port", ok: true, detail: "open" }, { name: "Company", ok: false, detail: "none" }] })).toBe(
      "Velquor Tally diagnostics\nproduct: unknown\nbanner: <none>\nPASS  Port: open\nFAIL  Company: none",
    );
  });
});

describe("formatDuration", () => {
  it.each([
    [45, "45s"],
    [59.6, "1m 00s"],
    [125, "2m 05s"],
    [3840, "1h 04m"],
    [-1, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
  ])("%d -> %j", (s, want) => {
    expect(formatDuration(s)).toBe(want);
  });
});
