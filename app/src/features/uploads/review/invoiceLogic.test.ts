import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../shared/lib/types";
import {
  buildSaveBody,
  buildVoucherPlan,
  classFromMeta,
  computeSummary,
  EMPTY_LINE,
  invoiceFormDefaults,
  primaryLedgerOf,
  round2,
  suggestClass,
  suggestLedgerFromHsn,
  type LineForm,
  type VoucherPlanInput,
} from "./invoiceLogic";

const line = (over: Partial<LineForm>): LineForm => ({ ...EMPTY_LINE, ...over });
const plan = (over: Partial<VoucherPlanInput>) =>
  buildVoucherPlan({
    kind: "purchase",
    inv: {},
    lines: [],
    expenseLedger: "Purchase",
    ledgerOptions: [],
    exchangeRate: "",
    partyName: "Acme Traders",
    partyGstin: "27AAACA1234A1Z5",
    partyPresent: true,
    ...over,
  });
const sideSums = (lines: { dr?: number; cr?: number }[]) => [
  round2(lines.reduce((s, l) => s + (l.dr ?? 0), 0)),
  round2(lines.reduce((s, l) => s + (l.cr ?? 0), 0)),
];

describe("round2 rounds halves away from zero, as the back end posts", () => {
  it.each([
    [0.125, 0.13],
    [-0.125, -0.13],
    [2.675, 2.68], // 267.49999… in binary: the same double the back end rounds
    [1.005, 1], // 100.49999… in binary on both sides
    [-1.005, -1],
    [-0.5, -0.5],
    [-0.015, -0.02],
    [-0.004, 0],
    [1180.4, 1180.4],
    [-2.5e-3, -0.0],
  ])("round2(%s) = %s", (x, want) => {
    const got = round2(x);
    // The back end computes std::round(x * 100) / 100; Math.round differs from it only at negative halves.
    const backEnd = (x < 0 ? -Math.round(-x * 100) : Math.round(x * 100)) / 100;
    expect(got).toBe(backEnd === 0 ? 0 : backEnd);
    expect(got).toBeCloseTo(want, 10);
    expect(Object.is(got, -0)).toBe(false);
  });
});

describe("legs and stock lines", () => {
  it("merges lines on one ledger, puts assets under Fixed Assets, keeps first-seen order", () => {
    const p = plan({
      lines: [
        line({ item_name: "Office rent", unit_price: 1000, target_ledger: "Rent", hsn: "997212" }),
        line({ item_name: "Laptop", unit_price: 50000, classification: "fixed_asset", target_ledger: "Computers" }),
        line({ item_name: "Rent arrears", unit_price: 500, target_ledger: " Rent " }),
      ],
    });
    expect(p.legs).toEqual([
      { ledger: "Rent", group: "Purchase Accounts", amount: 1500, hsn: "997212" },
      { ledger: "Computers", group: "Fixed Assets", amount: 50000 },
    ]);
    expect(primaryLedgerOf(p, "Purchase")).toBe("Computers");
    expect(p.ledgers).toEqual(["Rent", "Computers"]);
  });

  it("books stock lines with their unit, quantity and allocation ledger, and notes them", () => {
    const p = plan({
      lines: [
        line({ item_name: "Bolt M8", hsn: "7318", quantity: 0, unit_price: 40, classification: "stock_item" }),
        line({ item_name: "", quantity: 4, unit_price: 25, classification: "stock_item", stock_unit: "Box", target_ledger: "Hardware" }),
      ],
    });
    expect(p.legs).toBeUndefined();
    expect(p.inventory).toEqual([
      { stock_item: "Bolt M8", unit: "Nos", hsn: "7318", qty: 1, amount: 0, ledger: "Purchase" },
      { stock_item: "Item", unit: "Box", qty: 4, amount: 100, ledger: "Hardware" },
    ].filter((s) => s.amount > 0));
    expect(p.stockNote).toBe(
      "Includes 1 stock item — this company must maintain inventory in Tally (F11 › Inventory) for the stock voucher to post.",
    );
    expect(p.lines[0]).toEqual({ ledger: "Item", group: "Stock · 4 Box @ ₹25 → Hardware", dr: 100 });
  });

  it("a sale never has legs or stock lines", () => {
    const p = plan({
      kind: "sales",
      expenseLedger: "",
      lines: [line({ unit_price: 100, classification: "stock_item", target_ledger: "X" })],
    });
    expect(p.legs).toBeUndefined();
    expect(p.inventory).toBeUndefined();
    expect(p.lines[0]).toEqual({ ledger: "Sales", group: "Sales Accounts", cr: 100 });
    expect(p.lines.at(-1)).toEqual({ ledger: "Acme Traders", group: "Sundry Debtors", dr: 100 });
  });

  it("primaryLedgerOf: the earlier leg wins a tie; no legs gives the fallback", () => {
    expect(primaryLedgerOf({ legs: [{ ledger: "A", group: "", amount: 300 }, { ledger: "B", group: "", amount: 300 }] }, "F")).toBe("A");
    expect(primaryLedgerOf({}, "F")).toBe("F");
  });
});

describe("the dialog shows what is posted", () => {
  // A line whose discount exceeds its value books nothing, and the screen's totals must not count the excess.
  it("a line discounted below zero drops out of the totals and the voucher alike", () => {
    const lines = [
      line({ item_name: "Service", unit_price: 4500, hsn: "998313" }),
      line({ item_name: "Promo", quantity: 2, unit_price: 50, discount: { amount: 120 } }),
    ];
    const summary = computeSummary(lines, false);
    const p = plan({ lines });
    expect(summary.taxable).toBe(4500);
    expect(p.taxable).toBe(4500);
    expect(p.amounts.taxable).toBe(4500);
    expect(p.legs?.map((l) => l.amount)).toEqual([4500]);
  });

  it.each([
    ["header-only invoice with a zero sub-total: the value goes on the expense leg", { sub_total: 0, total_amount: 1180, cgst: { amount: 90 }, sgst: { amount: 90 } }, 1000, 0, 1180],
    ["header-only invoice: taxable from sub-total, round-off from the printed total", { sub_total: 1000, total_amount: 1180.4, cgst: { amount: 90 }, sgst: { amount: 90 } }, 1000, 0.4, 1180.4],
    ["header total below computed: a negative round-off", { sub_total: 1000, total_amount: 1179.6, cgst: { amount: 90 }, sgst: { amount: 90 } }, 1000, -0.4, 1179.6],
    ["no printed total: the computed one", { sub_total: 1000, cgst: { amount: 90 }, sgst: { amount: 90 } }, 1000, 0, 1180],
  ])("%s", (_name, inv, taxable, roundOff, total) => {
    const p = plan({ inv: inv as JsonObject });
    expect(p.amounts).toEqual({ taxable, cgst: 90, sgst: 90, igst: 0, total });
    expect(p.roundOff).toBe(roundOff);
    expect(p.lines[0]).toEqual({ ledger: "Purchase", group: "Purchase Accounts", dr: taxable });
    const ro = p.lines.find((l) => l.ledger === "Round Off");
    if (roundOff === 0) expect(ro).toBeUndefined();
    else expect(ro).toEqual(roundOff > 0 ? { ledger: "Round Off", group: "Indirect Expenses", dr: 0.4 } : { ledger: "Round Off", group: "Indirect Expenses", cr: 0.4 });
    const [dr, cr] = sideSums(p.lines);
    expect(dr).toBe(cr);
  });

  it.each([
    ["within one state: half CGST, half SGST", {}, { cgst: 90, sgst: 90, igst: 0 }],
    ["with a header IGST: wholly IGST", { igst: { amount: 1 } }, { cgst: 0, sgst: 0, igst: 180 }],
  ])("GST by percentage only, %s", (_n, inv, heads) => {
    const p = plan({ inv: inv as JsonObject, lines: [line({ unit_price: 1000, gst: { percentage: 18 } })] });
    expect(p.amounts).toMatchObject(heads);
    expect(p.amounts.total).toBe(1180);
  });

  it("a foreign invoice converts at the form's rate and says so; without a rate it converts at 1", () => {
    const usd = { currency: "usd", total_amount: 100, sub_total: 100 };
    const p = plan({ inv: usd, exchangeRate: "83.5" });
    expect(p.total).toBe(8350);
    expect(p.rateNote).toBe("Converted at 1 USD = ₹83.5");
    expect(p.warnNoGstin).toBe(false);
    const q = plan({ inv: usd, exchangeRate: "" });
    expect(q.total).toBe(100);
    expect(q.missingRate).toBe(true);
    expect(q.rateNote).toBeUndefined();
    expect(q.refusal?.code).toBe("VQ-UPLOAD-FX-RATE");
  });

  it.each([
    ["a rounding difference passes", { total_amount: 1000.6 }, [], undefined, 1],
    ["GST on the header only is refused", { total_amount: 1180 }, [], "VQ-UPLOAD-ROUND-OFF", 1],
    ["a cess explains the difference up to its amount", { total_amount: 1180, cess: { amount: 180 } }, [], undefined, 181],
    ["lines' cess counts when the header has none", { total_amount: 1182 }, [{ cess: { amount: 1 } }], "VQ-UPLOAD-ROUND-OFF", 2],
  ])("round-off tolerance: %s", (_n, inv, items, code, allowed) => {
    const p = plan({ inv: { ...inv, line_items: items } as JsonObject, lines: [line({ unit_price: 1000 })] });
    expect(p.roundOffAllowed).toBe(allowed);
    expect(p.refusal?.code).toBe(code);
    if (code) expect(p.refusal?.message).toMatch(/^The invoice total differs from its lines and taxes by ₹\d+\.\d\d, more than a rounding difference \(at most ₹\d+\.\d\d here\)/);
  });

  it("notes TDS and a missing party GSTIN", () => {
    const p = plan({ inv: { tds_applicable: true, tds_total_amount: 250 }, partyGstin: " " });
    expect(p.tdsNote).toBe("TDS of INR 250 isn't deducted in this voucher — book the TDS entry separately in Tally.");
    expect(p.warnNoGstin).toBe(true);
  });

  it("rounds a half paisa away from zero in the booked tax", () => {
    // 18% on 0.25 is 0.045 of GST, half of it 0.0225 per head: each rounds to 0.02, the total to 0.29.
    const p = plan({ lines: [line({ unit_price: 10.125, gst: { amount: 0.25 } })] });
    expect(p.amounts.taxable).toBe(10.13);
    expect(p.amounts).toMatchObject({ cgst: 0.13, sgst: 0.13 });
  });
});

describe("suggestions", () => {
  it.each([
    ["998313", "Cloud", "", "expense", "Software Subscriptions"],
    ["8471", "Thing", "", "fixed_asset", "Computers"],
    ["4911", "Advertising charges", "", "expense", "Purchase"],
    ["7318", "Bolts", "", "stock_item", "Purchase"],
    ["", "Office chair", "", "fixed_asset", "Furniture & Fixtures"],
    ["", "Air-conditioner", "", "expense", "Purchase"],
    ["", "Air\tcondition unit", "", "fixed_asset", "Office Equipment"],
    ["", "Widget", "", "expense", "Purchase"],
  ])("suggestClass(%j, %j)", (hsn, name, desc, cls, ledger) => {
    expect(suggestClass(hsn, name, desc)).toEqual({ classification: cls, ledger });
  });

  it("suggestLedgerFromHsn takes the dominant code, the earliest on a tie", () => {
    expect(suggestLedgerFromHsn([{ hsn: "9971" }, { hsn: "9983" }, { hsn: "9983" }])).toBe("IT & Cloud Expenses");
    expect(suggestLedgerFromHsn([{ hsn: "9971" }, { hsn: "9983" }])).toBe("Bank & Financial Charges");
    expect(suggestLedgerFromHsn([{ hsn: "7318" }])).toBeUndefined();
    expect(suggestLedgerFromHsn("x")).toBeUndefined();
  });
});

describe("form and save body", () => {
  it("applies saved classifications by id or position; unknown classes are ignored", () => {
    const inv: JsonObject = {
      line_items: [
        { id: 7, item_name: "A", hsn: "7318" },
        { item_name: "B" },
        { item_name: "C" },
      ],
      tally_line_meta: [
        { id: "7", line_index: 5, classification: "fixed_asset", target_ledger: "Plant" },
        { line_index: 1, classification: "stock_item", unit: "Kg", target_ledger: "" },
        { line_index: 2, classification: "bogus" },
      ],
    };
    const f = invoiceFormDefaults(inv);
    expect(f.line_items.map((l) => [l.classification, l.target_ledger, l.stock_unit, l.classified_by])).toEqual([
      ["fixed_asset", "Plant", "", "user"],
      ["stock_item", "Purchase", "Kg", "user"],
      ["expense", "Purchase", "", "auto"],
    ]);
    expect(classFromMeta(f.line_items[2], "not a list", 2)).toBe(f.line_items[2]);
  });

  it.each([
    [{ exchange_rate: 83.25 }, "83.25"],
    [{ total_amount: 3, total_amount_in_inr: 250 }, "83.3333"],
    [{}, ""],
  ])("exchange rate of %j shows %j", (inv, shown) => {
    expect(invoiceFormDefaults(inv as JsonObject).exchange_rate).toBe(shown);
  });

  it("rcm defaults to true for a foreign invoice unless stored", () => {
    expect(invoiceFormDefaults({ currency: "usd" }).rcm_applicable).toBe(true);
    expect(invoiceFormDefaults({ currency: "usd", rcm_applicable: false }).rcm_applicable).toBe(false);
    expect(invoiceFormDefaults({}).rcm_applicable).toBe(false);
  });

  it("the save body keeps its key order, omits an unpicked vendor and defaults the rate to 1", () => {
    const inv: JsonObject = { line_items: [{ id: 3, item_name: "Bolt", hsn: "7318" }], cgst: { amount: "9" } };
    const form = invoiceFormDefaults(inv);
    const body = buildSaveBody(inv, form);
    expect(Object.keys(body)).toEqual([
      "bill_number", "issued_date", "payment_date", "place_of_supply", "currency", "reference_number", "notes",
      "terms_and_conditions", "vendor_id", "exchange_rate", "rcm_applicable", "sgst", "cgst", "igst", "cess",
      "discount", "extra_discount", "line_items", "tally_line_meta",
    ]);
    expect(body.exchange_rate).toBe("1");
    expect(body.cgst).toEqual({ percentage: 0, amount: 9 });
    expect(body.tally_line_meta).toEqual([
      { line_index: 0, id: 3, classification: "stock_item", target_ledger: "Purchase", classified_by: "auto", stock_item: "Bolt", unit: "" },
    ]);
    const picked = buildSaveBody(inv, { ...form, vendor_name: " Acme ", vendor_gst: " 27X " });
    expect([picked.vendor_name, picked.vendor_gst]).toEqual(["Acme", "27X"]);
  });
});
