import { describe, expect, it } from "vitest";
import { EMPTY_LINE, computeSummary, type LineForm } from "./invoiceLogic";
import { comboRows } from "./LedgerCombo";
import { advanceTarget, initialGstMode, repointLeg, unpostedFrom, writeGst } from "./reviewUi";

const q = (...ids: string[]) => ids.map((id) => ({ kind: "purchase" as const, id }));
const line = (over: Partial<LineForm>): LineForm => ({ ...EMPTY_LINE, ...over });

describe("stepping through the queue", () => {
  it.each([
    ["forward to the next unposted", q("a", "b", "c"), "a", { b: "X" }, "c"],
    ["backward when nothing is ahead", q("a", "b", "c"), "c", { b: "X" }, "a"],
    ["closes after the last unposted", q("a", "b"), "b", { a: "X" }, null],
    ["closes when the invoice is not in the queue", q("a", "b"), "z", {}, null],
  ])("%s", (_n, queue, id, pushed, want) => {
    expect(advanceTarget(queue, "purchase", id, pushed as Record<string, string>)?.id ?? null).toBe(want);
  });

  it("the pager skips posted entries", () => {
    expect(unpostedFrom(q("a", "b", "c"), 0, 1, { b: "" })?.id).toBe("c");
    expect(unpostedFrom(q("a", "b", "c"), 2, -1, { a: "", b: "" })).toBeNull();
  });
});

describe("the GST cell", () => {
  it("shows an amount that the rate does not explain as an amount", () => {
    expect(initialGstMode(line({ unit_price: 1000, gst: { percentage: 18, amount: 180 } }))).toBe("pct");
    expect(initialGstMode(line({ unit_price: 1000, gst: { percentage: 18, amount: 175 } }))).toBe("amt");
  });

  it.each([
    ["pct", 12, { amount: 120, percentage: 12 }],
    ["amt", 55.555, { amount: 55.56, percentage: 5.56 }],
  ] as const)("writing in %s mode", (mode, value, gst) => {
    const l = writeGst(line({ unit_price: 1000, cgst: { amount: 90 }, sgst: { amount: 90 } }), mode, value);
    expect(l.gst).toEqual(gst);
    // The heads are cleared, so the summary splits the new tax by the place of supply.
    expect(computeSummary([l], true).igst).toBe(gst.amount);
  });

  it("writes rate 0 for an amount on a line without taxable value", () => {
    expect(writeGst(line({ unit_price: 0 }), "amt", 10).gst).toEqual({ amount: 10, percentage: 0 });
  });
});

describe("re-pointing a leg", () => {
  const lines = [
    line({ target_ledger: "Rent" }),
    line({ target_ledger: "" }),
    line({ target_ledger: "Purchase", classification: "stock_item" }),
  ];
  it("moves every non-stock line on the leg, the fallback ledger included", () => {
    const out = repointLeg(lines, "Purchase", " Office Supplies ", "Purchase");
    expect(out.map((l) => [l.target_ledger, l.classified_by])).toEqual([
      ["Rent", "auto"],
      ["Office Supplies", "user"],
      ["Purchase", "auto"],
    ]);
  });
  it.each([["  "], ["Rent"]])("ignores %j", (to) => {
    expect(repointLeg(lines, "Rent", to, "Purchase")).toBe(lines);
  });
});

describe("the ledger picker's rows", () => {
  const opts = [
    { name: "Rent", gstin: null, group: "Indirect Expenses", recommended: true },
    { name: "Rent Deposit", gstin: null, group: "Deposits", recommended: false },
    { name: "Purchase", gstin: null, group: "Purchase Accounts", recommended: true },
  ];
  it.each([
    ["", false, ["Rent", "Purchase"], false],
    ["", true, ["Rent", "Rent Deposit", "Purchase"], false],
    ["rent", false, ["Rent", "Rent Deposit"], false],
    ["Rent A/c", false, [], true],
  ])("search %j (all %s)", (search, all, names, create) => {
    const r = comboRows(opts, search, all);
    expect(r.rows.map((o) => o.name)).toEqual(names);
    expect(r.create).toBe(create);
  });
});
