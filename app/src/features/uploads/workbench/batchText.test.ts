import { describe, expect, it } from "vitest";
import type { UploadRow } from "../../../shared/lib/types";
import type { VoucherPlan } from "../review/invoiceLogic";
import {
  caveatLines,
  deleteConfirmText,
  itemText,
  ledgerText,
  mixText,
  namesText,
  postConfirmText,
  runChips,
  runFigures,
  runTitle,
  totalLine,
} from "./batchText";
import type { PostItem, PostItemState } from "./runQueue";
import type { WorkbenchRow } from "./rows";

function wrow(id: number, kind: "purchase" | "sales" = "purchase", plan: Partial<VoucherPlan> = {}, party = `Party ${id}`): WorkbenchRow {
  return {
    uploadId: id,
    kind,
    invoiceId: `inv-${id}`,
    row: { id, name: `bill-${id}.pdf` } as UploadRow,
    inv: { bill_number: `B-${id}` },
    plan: { total: 1180, ledgers: ["Purchase"], warnNoGstin: false, ...plan } as VoucherPlan,
    partyName: party,
    partyGstin: "",
    status: "ready",
    reason: "",
    ledger: "Purchase",
    ledgerSource: "default",
  };
}

const items = (...states: PostItemState[]): PostItem[] =>
  states.map((state, i) => ({
    uploadId: i + 1,
    kind: "purchase",
    invoiceId: `inv-${i + 1}`,
    partyName: `Party ${i + 1}`,
    billRef: "",
    total: 100,
    ledgers: [],
    state,
    error: "",
  }));

describe("post confirmation", () => {
  it.each([
    [1, "Post 1 voucher to Tally?", "Books 1 purchase voucher in Acme.", "Post 1 voucher", "1 voucher · ₹1,180"],
    [2, "Post 2 vouchers to Tally?", "Books 2 purchase vouchers in Acme.", "Post 2 vouchers", "2 vouchers · ₹2,360"],
  ])("%i row(s): singular or plural everywhere", (n, title, text, action, total) => {
    const rows = Array.from({ length: n }, (_, i) => wrow(i + 1));
    const t = postConfirmText(rows, "Acme");
    expect(t.title).toBe(title);
    expect(t.text.startsWith(text)).toBe(true);
    expect(t.text).toContain("Each voucher is balanced (Dr = Cr) — the same check as posting one by one.");
    expect(t.action).toBe(action);
    expect(totalLine(rows)).toBe(total);
  });

  it.each([
    ["1 purchase + 2 sales", [wrow(1), wrow(2, "sales"), wrow(3, "sales")], "1 purchase + 2 sales"],
    ["sales only", [wrow(1, "sales"), wrow(2, "sales")], "2 sales"],
    ["purchases only", [wrow(1), wrow(2)], "2 purchase"],
    ["none", [], ""],
  ])("the mix of %s", (_n, rows, mix) => {
    expect(mixText(rows)).toBe(mix);
  });

  it("the mix sits in the sentence with the batch's plural", () => {
    expect(postConfirmText([wrow(1), wrow(2, "sales"), wrow(3, "sales")], "Acme").text).toMatch(
      /^Books 1 purchase \+ 2 sales vouchers in Acme\./,
    );
  });

  it.each([
    [[], ""],
    [["A"], "A"],
    [["A", "B", "C"], "A, B, C"],
    [["A", "B", "C", "D"], "A, B, C and 1 more"],
    [["A", "B", "C", "D", "E"], "A, B, C and 2 more"],
  ])("names %j read %j", (names, text) => {
    expect(namesText(names)).toBe(text);
  });

  it("five parties without GSTIN: the first three are named, then the count of the others", () => {
    const rows = [1, 2, 3, 4, 5].map((i) => wrow(i, "purchase", { warnNoGstin: true }));
    expect(caveatLines(rows)).toEqual([
      "No party GSTIN on Party 1, Party 2, Party 3 and 2 more — Tally won’t link the GST in its reports. Posts anyway (same as single post).",
    ]);
  });

  it("each caveat only for the rows it concerns, a party named once however many bills it has", () => {
    const rows = [
      wrow(1, "purchase", { tdsNote: "TDS of INR 100 …" }, "Kiran Legal"),
      wrow(2, "purchase", { tdsNote: "TDS of INR 50 …" }, "Kiran Legal"),
      wrow(3, "purchase", { stockNote: "Includes 2 stock items …" }, "Bolt House"),
      wrow(4),
    ];
    expect(caveatLines(rows)).toEqual([
      "TDS applies on Kiran Legal — these vouchers book the gross bill; enter the TDS entries separately in Tally.",
      "Stock items on Bolt House — the Tally company must maintain inventory (F11 › Inventory) for those vouchers to post.",
    ]);
    expect(caveatLines([wrow(1)])).toEqual([]);
  });

  it("a party without a name is named by its role", () => {
    expect(caveatLines([wrow(1, "sales", { warnNoGstin: true }, "")])[0]).toMatch(/^No party GSTIN on Client — /);
  });

  it.each([
    ["one ledger", { ledgers: ["Rent"] }, "Rent"],
    ["three classified ledgers", { ledgers: ["Rent", "Computers", "Purchase"] }, "3 ledgers"],
    ["no plan ledger", { ledgers: [] }, "Purchase"],
  ])("the ledger of a line: %s", (_n, plan, text) => {
    expect(ledgerText(wrow(1, "purchase", plan))).toBe(text);
  });
});

describe("delete confirmation", () => {
  it.each([
    [1, "Delete 1 posted voucher?", "Removes the voucher from Acme in Tally; the invoice goes back to review (un-approved).", "Delete 1 voucher"],
    [3, "Delete 3 posted vouchers?", "Removes the vouchers from Acme in Tally; the invoices go back to review (un-approved).", "Delete 3 vouchers"],
  ])("%i voucher(s)", (n, title, text, action) => {
    expect(deleteConfirmText(n, "Acme")).toEqual({ title, text, action });
  });
});

describe("run figures", () => {
  it.each([
    ["no items", [], true, { settled: 0, share: 0, bar: 4 }],
    ["just started", items("posting", "queued", "queued"), true, { settled: 0, share: 0, bar: 4 }],
    ["one of three settled", items("done", "posting", "queued"), true, { settled: 1, share: 33, bar: 33 }],
    ["two of three settled", items("done", "failed", "posting"), true, { settled: 2, share: 67, bar: 67 }],
    ["finished 2 done 1 failed", items("done", "done", "failed"), false, { done: 2, failed: 1, settled: 3, share: 100, bar: 100 }],
    ["stopped after the first", items("done", "skipped", "skipped"), false, { done: 1, skipped: 2, share: 100, bar: 100 }],
  ] as const)("%s", (_n, list, running, expected) => {
    expect(runFigures(list, running)).toMatchObject({ ...expected, finished: !running });
  });

  it("a run that finished with 2 done and 1 failed", () => {
    const f = runFigures(items("done", "failed", "done"), false);
    expect(runTitle("post", false)).toBe("Batch finished");
    expect(runChips("post", f)).toEqual(["✓ 2 posted", "✗ 1 failed"]);
    expect(f.failed).toBe(1);
  });

  it.each([
    ["post", true, "Posting to Tally…"],
    ["post", false, "Batch finished"],
    ["delete", true, "Deleting from Tally…"],
    ["delete", false, "Delete finished"],
  ] as const)("%s running=%s: %s", (kind, running, title) => {
    expect(runTitle(kind, running)).toBe(title);
  });

  it("chips show skipped only when some were skipped, and name the run's verb", () => {
    expect(runChips("delete", runFigures(items("done", "skipped"), false))).toEqual(["✓ 1 deleted", "1 skipped"]);
    expect(runChips("delete", runFigures(items("done"), false))).toEqual(["✓ 1 deleted"]);
  });

  it.each([
    ["post", "done", "", "Posted · voucher in Tally"],
    ["post", "posting", "", "Posting…"],
    ["post", "queued", "", "Queued"],
    ["post", "skipped", "", "Skipped (stopped)"],
    ["post", "skipped", "Changed since it was shown", "Changed since it was shown"],
    ["post", "failed", "", "Could not post to Tally."],
    ["post", "failed", "Tally rejected the voucher", "Tally rejected the voucher"],
    ["delete", "done", "", "Deleted from Tally · back to Ready"],
    ["delete", "posting", "", "Deleting…"],
    ["delete", "failed", "", "Could not delete the voucher."],
  ] as const)("%s item %s (%j): %s", (kind, state, error, text) => {
    expect(itemText(kind, { ...items(state)[0], error })).toBe(text);
  });
});
