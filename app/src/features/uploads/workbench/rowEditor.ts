// The inline row editor's rules that need no React. The arithmetic and the classification seeding are the
// review screen's own (one voucher model), so an edit here and an edit in the review save the same body.
import type { JsonObject } from "../../../shared/lib/types";
import { amt, computeSummary, lineGross, money, numOr0, round2, str, type LineClass, type LineForm } from "../review/invoiceLogic";
import { writeGst } from "../review/reviewUi";
import type { WorkbenchRow } from "./rows";

/** Loaded rows that are neither in Tally nor a re-upload can be corrected in place. */
export function editableRow(r: WorkbenchRow): boolean {
  return !!r.inv && !!r.form && r.status !== "pushed" && r.status !== "duplicate";
}

/**
 * The line after the user typed `text` into its GST cell, read as the booked rupee amount. The heads are
 * cleared so the summary derives the CGST/SGST/IGST split again. Text that is not a number, or a negative
 * figure, books no GST rather than a tax that lowers the bill.
 */
export function typeGstAmount(l: LineForm, text: string): LineForm {
  return writeGst(l, "amt", Math.max(0, numOr0(text)));
}

/** A save refused because the cloud's record is no longer the one the editor was opened on. */
export const EDITED_ELSEWHERE =
  "This invoice changed since it was shown (edited elsewhere) — not saved. Discard changes and open the row again to see the current version.";

export const LEDGER_PLACEHOLDER: Record<LineClass, string> = {
  fixed_asset: "Fixed-asset ledger",
  stock_item: "Purchase ledger (stock)",
  expense: "Expense ledger",
};

export function currencyOf(inv: JsonObject): string {
  return str(inv.currency).trim().toUpperCase() || "INR";
}

/** An amount in the invoice's own currency: "₹1,180" for rupees, "USD 1,180" otherwise. */
export function amountIn(currency: string, n: number): string {
  return currency === "INR" ? `₹${money(n)}` : `${currency} ${money(n)}`;
}

export interface EditorFooter {
  figures: string;
  /** Present when the figures were derived from the lines rather than taken from the header. */
  note?: string;
}

/** What the editor's footer shows: the lines' totals, or the header total that posts when there are none. */
export function editorFooter(inv: JsonObject, lines: LineForm[]): EditorFooter {
  const cur = currencyOf(inv);
  if (lines.length === 0) return { figures: `Header totals post: ${amountIn(cur, numOr0(inv.total_amount))}` };
  const s = computeSummary(lines, amt(inv.igst) > 0);
  return {
    figures: `Taxable ${amountIn(cur, s.taxable)} · GST ${amountIn(cur, s.gst)} · Total ${amountIn(cur, s.total)}`,
    note: "recomputed from the lines",
  };
}

export interface SalesLineView {
  name: string;
  qtyRate: string;
  gross: string;
}

/** One sales line as shown for verification (sales post the stored figures, so nothing is edited). */
export function salesLineView(l: LineForm, index: number, currency: string): SalesLineView {
  return {
    name: l.item_name.trim() || `Line ${index + 1}`,
    qtyRate: `${money(numOr0(l.quantity))} × ${amountIn(currency, numOr0(l.unit_price))}`,
    gross: amountIn(currency, round2(lineGross(l))),
  };
}
