import { describe, expect, it } from "vitest";
import type { JsonObject, UploadRow } from "../../../shared/lib/types";
import { computeSummary, EMPTY_LINE, invoiceFormDefaults, type LineForm } from "../review/invoiceLogic";
import { classifyLine } from "../review/reviewUi";
import { editableRow, editorFooter, salesLineView, typeGstAmount } from "./rowEditor";
import type { WorkbenchRow } from "./rows";

const line = (over: Partial<LineForm>): LineForm => ({ ...EMPTY_LINE, ...over });

describe("typing a line's GST as the booked rupee amount", () => {
  const onThousand = line({ unit_price: 1000, quantity: 1, cgst: { amount: 90 }, sgst: { amount: 90 }, igst: { amount: 7 } });
  it.each([
    ["180 on a taxable value of 1000", onThousand, "180", { amount: 180, percentage: 18 }],
    ["an amount with three decimals is rounded", onThousand, "55.555", { amount: 55.56, percentage: 5.56 }],
    ["a line without taxable value gets rate 0", line({ unit_price: 0 }), "10", { amount: 10, percentage: 0 }],
    ["after a discount the rate is of the taxable value", line({ unit_price: 1000, discount: { amount: 200 } }), "40", { amount: 40, percentage: 5 }],
    ["text that is not a number books no GST", onThousand, "abc", { amount: 0, percentage: 0 }],
    ["an emptied cell books no GST", onThousand, "", { amount: 0, percentage: 0 }],
    ["a negative figure books no GST", onThousand, "-50", { amount: 0, percentage: 0 }],
    ["a figure too large for a number books no GST", onThousand, "1e400", { amount: 0, percentage: 0 }],
  ])("%s", (_n, l, typed, gst) => {
    const out = typeGstAmount(l, typed);
    expect(out.gst).toEqual(gst);
    expect([out.cgst.amount, out.sgst.amount, out.igst.amount]).toEqual([0, 0, 0]);
  });

  it("the summary splits the typed amount again by the place of supply", () => {
    const typed = typeGstAmount(onThousand, "180");
    expect(computeSummary([typed], false)).toMatchObject({ cgst: 90, sgst: 90, igst: 0, gst: 180, total: 1180 });
    expect(computeSummary([typed], true)).toMatchObject({ cgst: 0, sgst: 0, igst: 180, gst: 180, total: 1180 });
  });
});

describe("choosing a line's classification", () => {
  it.each([
    ["Asset without a ledger: from the item name", line({ item_name: "Dell laptop" }), "fixed_asset", "Computers"],
    ["Asset on a blank (spaces) ledger: from the item name", line({ item_name: "Office chair", target_ledger: "  " }), "fixed_asset", "Furniture & Fixtures"],
    ["Asset with a ledger keeps that ledger", line({ item_name: "Dell laptop", target_ledger: "Plant & Machinery" }), "fixed_asset", "Plant & Machinery"],
    ["Stock without a ledger: Purchase", line({ item_name: "Bolts", hsn: "7318" }), "stock_item", "Purchase"],
    ["Expense without a ledger: the HSN's expense ledger", line({ item_name: "Licence", hsn: "998313" }), "expense", "Software Subscriptions"],
    ["Expense where the suggestion is not an expense: Purchase", line({ item_name: "Laptop", hsn: "8471" }), "expense", "Purchase"],
  ] as const)("%s", (_n, l, c, ledger) => {
    const out = classifyLine(l, c);
    expect(out).toMatchObject({ classification: c, target_ledger: ledger, classified_by: "user" });
  });
});

describe("the editor's footer", () => {
  const inv = (over: JsonObject): JsonObject => ({ currency: "INR", total_amount: 1180, igst: { amount: 0 }, ...over });
  const paper = line({ unit_price: 1000, gst: { percentage: 18 } });
  it.each([
    ["a purchase without lines posts its header total", inv({}), [], "Header totals post: ₹1,180", undefined],
    ["a header without a total", inv({ total_amount: null }), [], "Header totals post: ₹0", undefined],
    ["lines within one state", inv({}), [paper], "Taxable ₹1,000 · GST ₹180 · Total ₹1,180", "recomputed from the lines"],
    ["a quantity typed as text counts", inv({}), [{ ...paper, quantity: "3" }], "Taxable ₹3,000 · GST ₹540 · Total ₹3,540", "recomputed from the lines"],
    ["figures typed as text that is not a number count as 0", inv({}), [{ ...paper, quantity: "two" }, { ...paper, unit_price: "1e400" }], "Taxable ₹0 · GST ₹0 · Total ₹0", "recomputed from the lines"],
    ["a foreign invoice writes its currency code", inv({ currency: " usd " }), [paper], "Taxable USD 1,000 · GST USD 180 · Total USD 1,180", "recomputed from the lines"],
    ["a header IGST makes the lines inter-state", inv({ igst: { amount: 1 } }), [line({ unit_price: 100.5, gst: { percentage: 5 } })], "Taxable ₹100.5 · GST ₹5.03 · Total ₹105.53", "recomputed from the lines"],
  ])("%s", (_n, i, lines, figures, note) => {
    expect(editorFooter(i, lines)).toEqual(note ? { figures, note } : { figures });
  });

  it("a header-only purchase loaded from the cloud shows the header total", () => {
    const form = invoiceFormDefaults({ total_amount: "2360.5", line_items: "not a list" });
    expect(form.line_items).toEqual([]);
    expect(editorFooter({ total_amount: "2360.5" }, form.line_items).figures).toBe("Header totals post: ₹2,360.5");
  });
});

describe("which rows open the editor", () => {
  const row = (over: Partial<WorkbenchRow>): WorkbenchRow => ({
    uploadId: 1,
    kind: "purchase",
    invoiceId: "pi-1",
    row: { id: 1 } as UploadRow,
    inv: {},
    form: invoiceFormDefaults({}),
    partyName: "",
    partyGstin: "",
    status: "ready",
    reason: "",
    ledger: "Purchase",
    ledgerSource: "default",
    ...over,
  });
  it.each([
    ["ready", row({}), true],
    ["needing attention but loaded", row({ status: "attention" }), true],
    ["in Tally already", row({ status: "pushed" }), false],
    ["a duplicate", row({ status: "duplicate" }), false],
    ["still loading", row({ status: "loading", inv: undefined, form: undefined }), false],
    ["failed to load", row({ status: "attention", inv: undefined, form: undefined }), false],
  ])("%s", (_n, r, want) => {
    expect(editableRow(r)).toBe(want);
  });
});

describe("a sales line shown for verification", () => {
  it.each([
    ["named", line({ item_name: " Steel rods ", quantity: 2, unit_price: 500, gst: { percentage: 18 } }), 0, "INR", { name: "Steel rods", qtyRate: "2 × ₹500", gross: "₹1,180" }],
    ["unnamed, by its number", line({ quantity: "1.5", unit_price: "1000" }), 1, "INR", { name: "Line 2", qtyRate: "1.5 × ₹1,000", gross: "₹1,500" }],
    ["unreadable figures read as 0", line({ quantity: "x", unit_price: "y" }), 2, "EUR", { name: "Line 3", qtyRate: "0 × EUR 0", gross: "EUR 0" }],
  ])("%s", (_n, l, i, cur, want) => {
    expect(salesLineView(l, i, cur)).toEqual(want);
  });
});
