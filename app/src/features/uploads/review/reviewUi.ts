// The review screen's rules that need no React: stepping through the queue, the GST cell, re-pointing a leg.
import type { ReviewKind } from "../../../shared/lib/types";
import { assetLedgerFor, lineGstAmount, lineTaxable, round2, suggestClass, tax, type LineClass, type LineForm } from "./invoiceLogic";

export interface QueueEntry {
  kind: ReviewKind;
  id: string;
}

export function queuePosition(queue: QueueEntry[], kind: ReviewKind, id: string): number {
  return queue.findIndex((q) => q.kind === kind && q.id === id);
}

/** The first entry from `from` (exclusive) in `step` direction that is not posted and not skipped. */
export function unpostedFrom<T extends QueueEntry>(queue: T[], from: number, step: 1 | -1, pushed: Record<string, string>, skip?: string): T | null {
  for (let i = from + step; i >= 0 && i < queue.length; i += step) {
    const q = queue[i];
    if (!(q.id in pushed) && q.id !== skip) return q;
  }
  return null;
}

/** Where to go once this invoice is done: forward first, else backward, else nowhere (close). */
export function advanceTarget<T extends QueueEntry>(queue: T[], kind: ReviewKind, id: string, pushed: Record<string, string>): T | null {
  const pos = queuePosition(queue, kind, id);
  if (pos < 0) return null;
  return unpostedFrom(queue, pos, 1, pushed, id) ?? unpostedFrom(queue, pos, -1, pushed, id);
}

export type GstMode = "pct" | "amt";

export function initialGstMode(l: LineForm): GstMode {
  const g = lineGstAmount(l);
  const byRate = (lineTaxable(l) * tax(l.gst).percentage) / 100;
  return g > 0 && Math.abs(g - byRate) > 0.01 ? "amt" : "pct";
}

/** The line after typing `value` into its GST cell; the heads are cleared so the summary splits again. */
export function writeGst(l: LineForm, mode: GstMode, value: number): LineForm {
  const taxable = lineTaxable(l);
  const amount = mode === "pct" ? (taxable * value) / 100 : value;
  const rate = mode === "pct" ? value : taxable > 0 ? (value / taxable) * 100 : 0;
  return {
    ...l,
    gst: { ...l.gst, amount: round2(amount), percentage: round2(rate) },
    cgst: { ...l.cgst, amount: 0 },
    sgst: { ...l.sgst, amount: 0 },
    igst: { ...l.igst, amount: 0 },
  };
}

export function effectiveRate(l: LineForm): number {
  const taxable = lineTaxable(l);
  return taxable > 0 ? (lineGstAmount(l) / taxable) * 100 : tax(l.gst).percentage;
}

/** Re-points every non-stock line whose effective ledger is `from` to `to`. */
export function repointLeg(lines: LineForm[], from: string, toRaw: string, fallback: string): LineForm[] {
  const to = toRaw.trim();
  if (to === "" || to === from) return lines;
  return lines.map((l) =>
    l.classification !== "stock_item" && (l.target_ledger.trim() || fallback) === from ? { ...l, target_ledger: to, classified_by: "user" } : l,
  );
}


/** The line after the user chose class `c`; a line without a target ledger gets the one that class suggests. */
export function classifyLine(l: LineForm, c: LineClass): LineForm {
  let ledger = l.target_ledger;
  if (ledger.trim() === "") {
    if (c === "fixed_asset") ledger = assetLedgerFor(l.item_name);
    else if (c === "stock_item") ledger = "Purchase";
    else {
      const s = suggestClass(l.hsn, l.item_name, l.item_description);
      ledger = s.classification === "expense" ? s.ledger : "Purchase";
    }
  }
  return { ...l, classification: c, classified_by: "user", target_ledger: ledger };
}
