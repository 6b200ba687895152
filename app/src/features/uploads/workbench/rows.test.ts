import { describe, expect, it } from "vitest";
import type { JsonObject, UploadRow } from "../../../shared/lib/types";
import { buildRows, candidatesOf, jobOf, partyIdOf, type BuildInput } from "./rows";

function upload(id: number, over: Partial<UploadRow> = {}): UploadRow {
  return {
    id,
    name: `bill-${id}.pdf`,
    upload_type: "purchase_invoices",
    parser_status: "success",
    review_status: "pending",
    resource_slug: `inv-${id}`,
    vendor: `Vendor ${id}`,
    ...over,
  } as UploadRow;
}

function invoice(id: number, over: JsonObject = {}): JsonObject {
  return {
    bill_number: `B-${id}`,
    vendor_id: 100 + id,
    total_amount: 1180,
    line_items: [{ id: 1, item_name: "Paper", quantity: 1, unit_price: 1000, gst: { percentage: 18 } }],
    ...over,
  };
}

function input(uploads: UploadRow[], over: Partial<BuildInput> = {}): BuildInput {
  return {
    candidates: candidatesOf(uploads).rows,
    invoices: (c) => ({ data: invoice(Number(c.row.id)) }),
    party: (_k, id) => ({ name: `Vendor ${id}`, gst_number: `29ABCDE${id}F1Z5` }),
    pushed: {},
    lineMeta: {},
    vendorLedgers: {},
    overrides: {},
    ledgerOptions: [],
    ...over,
  };
}

describe("workbench candidates", () => {
  it.each([
    ["a denied upload", { review_status: "denied" }],
    ["an upload still parsing", { parser_status: "processing" }],
    ["one without an invoice id", { resource_slug: null, resource_id: null }],
    ["a bank statement", { upload_type: "bank_statements" }],
  ])("%s is never listed", (_n, over) => {
    expect(candidatesOf([upload(1, over as Partial<UploadRow>)]).rows).toEqual([]);
  });

  it.each([
    ["null", null],
    ["a number", 5],
    ["a text", "bill-9.pdf"],
    ["a list", [upload(9)]],
    ["an upload whose id is an object", upload(9, { id: { id: 9 } as unknown as number })],
    ["an upload whose id is not a number", upload(9, { id: "nine" })],
    ["an upload whose invoice slug is an object", upload(9, { resource_slug: { slug: "inv-9" } as unknown as string })],
  ])("an entry that is %s is left out and the rest are listed", (_n, entry) => {
    const c = candidatesOf([upload(1), entry as unknown as UploadRow, upload(2, { id: "2" })]);
    expect(c.rows.map((r) => [r.row.id, r.invoiceId])).toEqual([[1, "inv-1"], ["2", "inv-2"]]);
  });

  it("a page whose data is no list has no candidates", () => {
    expect(candidatesOf({ rows: [upload(1)] } as unknown as UploadRow[])).toEqual({ rows: [], truncated: 0 });
  });

  it("73 candidates: 50 are built and 23 are left out", () => {
    const c = candidatesOf(Array.from({ length: 73 }, (_, i) => upload(i + 1)));
    expect(c.rows).toHaveLength(50);
    expect(c.truncated).toBe(23);
  });
});

describe("workbench rows", () => {
  it("a loaded purchase with a party is ready and posts its plan's total", () => {
    const [r] = buildRows(input([upload(1)]));
    expect(r.status).toBe("ready");
    expect(r.plan?.total).toBe(1180);
    expect(jobOf(r)?.saveBody).toBeDefined();
  });

  it.each([
    ["duplicate", { already_present: true }, {}, "duplicate", "Already in your books — resolve in review."],
    ["no vendor", {}, { vendor_id: null }, "attention", "No vendor linked — open the review to fix it."],
    ["nothing to post", {}, { total_amount: 0, line_items: [] }, "attention", "No amount to post — check the extracted figures in the review."],
  ])("%s", (_n, up, inv, status, reason) => {
    const [r] = buildRows(input([upload(1, up as Partial<UploadRow>)], { invoices: () => ({ data: invoice(1, inv as JsonObject) }) }));
    expect([r.status, r.reason]).toEqual([status, reason]);
  });

  it("a posted invoice is pushed and keeps its ledger from the memory", () => {
    const [r] = buildRows(input([upload(1)], { pushed: { "inv-1": "Stationery" } }));
    expect([r.status, r.ledger, r.ledgerSource]).toEqual(["pushed", "Stationery", "history"]);
  });

  it("the vendor-ledger memory supplies the ledger of a header-only bill by GSTIN", () => {
    const [r] = buildRows(
      input([upload(1)], {
        invoices: () => ({ data: invoice(1, { line_items: [], sub_total: 1000 }) }),
        vendorLedgers: { "29ABCDE101F1Z5": "Office Supplies" },
      }),
    );
    expect([r.ledger, r.ledgerSource]).toEqual(["Office Supplies", "vendor"]);
    expect(r.plan?.ledgers).toEqual(["Office Supplies"]);
  });

  it("an override books every line to it", () => {
    const [r] = buildRows(input([upload(1)], { overrides: { 1: " Printing " } }));
    expect([r.ledger, r.ledgerSource]).toEqual(["Printing", "override"]);
    expect(r.form?.line_items.every((l) => l.target_ledger === "Printing" && l.classified_by === "user")).toBe(true);
  });

  it("an override on a bill whose lines booked three ledgers books them all to it", () => {
    const lines = ["Paper", "Laptop", "Courier"].map((item_name, i) => ({ id: i + 1, item_name, quantity: 1, unit_price: 1000, gst: { percentage: 18 } }));
    const meta = ["Printing & Stationery", "Computers", "Postage"].map((target_ledger, i) => ({
      line_index: i,
      classification: i === 1 ? "fixed_asset" : "expense",
      target_ledger,
    }));
    const build = (overrides: Record<number, string>) =>
      buildRows(
        input([upload(1)], {
          invoices: () => ({ data: invoice(1, { total_amount: 3540, line_items: lines }) }),
          lineMeta: { "inv-1": meta },
          overrides,
        }),
      )[0];
    const before = build({});
    expect([before.plan?.ledgers, before.ledgerSource]).toEqual([["Printing & Stationery", "Computers", "Postage"], "lines"]);
    const after = build({ 1: "Office Expenses" });
    expect([after.plan?.ledgers, after.ledger, after.ledgerSource]).toEqual([["Office Expenses"], "Office Expenses", "override"]);
    expect(after.plan?.legs?.map((l) => [l.ledger, l.amount])).toEqual([["Office Expenses", 3000]]);
    expect(jobOf(after)?.expenseLedger).toBe("Office Expenses");
  });

  it.each([
    ["lines classified by hand", [{ line_index: 0, classification: "expense", target_ledger: "Printing & Stationery" }], "Printing & Stationery"],
    ["lines left to the suggestion", undefined, "Purchase"],
  ])("%s book to their own ledger, and the cell names it rather than the vendor's", (_n, meta, booked) => {
    const [r] = buildRows(
      input([upload(1)], { lineMeta: meta ? { "inv-1": meta } : {}, vendorLedgers: { "29ABCDE101F1Z5": "Office Supplies" } }),
    );
    expect(r.plan?.ledgers).toEqual([booked]);
    expect([r.ledger, r.ledgerSource]).toEqual([booked, "lines"]);
    expect(jobOf(r)?.expenseLedger).toBe(booked);
  });

  it("two uploads of one invoice both need attention", () => {
    const rows = buildRows(input([upload(1), upload(2, { resource_slug: "inv-1" })]));
    expect(rows.map((r) => r.status)).toEqual(["attention", "attention"]);
  });

  it("a deleted invoice leaves the table; another failure keeps the row with its message", () => {
    const rows = buildRows(
      input([upload(1), upload(2)], {
        invoices: (c) => ({ error: c.invoiceId === "inv-1" ? { code: "VQ-UPLOAD-NOT-FOUND" } : { message: "Server down" } }),
      }),
    );
    expect(rows.map((r) => [r.uploadId, r.status, r.reason])).toEqual([[2, "attention", "Server down"]]);
  });

  it("the job compares against the record as loaded, not with local classifications merged", () => {
    const [r] = buildRows(input([upload(1)], { lineMeta: { "inv-1": [{ classification: "expense" }] } }));
    expect(r.inv?.tally_line_meta).toBeDefined();
    expect(jobOf(r)?.shown.tally_line_meta).toBeUndefined();
  });
});

describe("hostile invoice records", () => {
  it.each([
    [{ vendor_id: 12 }, "12"],
    [{ vendor_id: " v-7 " }, "v-7"],
    [{ vendor_id: "" }, ""],
    [{ vendor_id: null }, ""],
    [{ vendor_id: { id: 12 } }, ""],
    [{ vendor_id: [12] }, ""],
    [{ vendor_id: Number.NaN }, ""],
    [{ vendor_id: true }, ""],
  ])("party id of %j is %j", (inv, id) => {
    expect(partyIdOf("purchase", inv as JsonObject)).toBe(id);
  });

  it.each([
    ["a party id that is an object", { vendor_id: { id: 101 } }, "No vendor linked — open the review to fix it."],
    ["a total that is not a number", { total_amount: "lots", sub_total: "many", line_items: [] }, "No amount to post — check the extracted figures in the review."],
    ["line items that are not a list", { total_amount: "abc", line_items: "oops" }, "No amount to post — check the extracted figures in the review."],
  ])("%s needs attention, with the reason", (_n, over, reason) => {
    const [r] = buildRows(input([upload(1)], { invoices: () => ({ data: invoice(1, over as JsonObject) }) }));
    expect([r.status, r.reason]).toEqual(["attention", reason]);
  });
});
