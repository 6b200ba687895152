// The words and figures of the workbench's two batch dialogs, as plain functions so every count, plural and
// caveat can be checked against a table of batches without rendering anything.
import { money } from "../review/invoiceLogic";
import { summarise, type PostItem } from "./runQueue";
import { itemOf, type WorkbenchRow } from "./rows";

export type BatchKind = "post" | "delete";

export const rupees = (n: number): string => `₹${money(n)}`;

/** "voucher" for one, "vouchers" for any other number (none included). */
export const voucherWord = (n: number): string => (n === 1 ? "voucher" : "vouchers");

/** "1 purchase + 2 sales": the non-zero counts of each kind. */
export function mixText(rows: readonly Pick<WorkbenchRow, "kind">[]): string {
  const purchases = rows.filter((r) => r.kind === "purchase").length;
  const sales = rows.length - purchases;
  return [purchases ? `${purchases} purchase` : "", sales ? `${sales} sales` : ""].filter(Boolean).join(" + ");
}

/** The first three names, then " and N more" for the rest. */
export function namesText(names: readonly string[]): string {
  const head = names.slice(0, 3).join(", ");
  return names.length > 3 ? `${head} and ${names.length - 3} more` : head;
}

// A party with several bills in the batch is named once.
function partiesOf(rows: readonly WorkbenchRow[], applies: (r: WorkbenchRow) => boolean): string[] {
  const names: string[] = [];
  for (const r of rows) {
    if (!applies(r)) continue;
    const name = itemOf(r).partyName;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

/** The caveats of a post batch, each only when some row is concerned. */
export function caveatLines(rows: readonly WorkbenchRow[]): string[] {
  const lines: string[] = [];
  const gstin = partiesOf(rows, (r) => r.plan?.warnNoGstin === true);
  if (gstin.length > 0)
    lines.push(`No party GSTIN on ${namesText(gstin)} — Tally won’t link the GST in its reports. Posts anyway (same as single post).`);
  const tds = partiesOf(rows, (r) => Boolean(r.plan?.tdsNote));
  if (tds.length > 0)
    lines.push(`TDS applies on ${namesText(tds)} — these vouchers book the gross bill; enter the TDS entries separately in Tally.`);
  const stock = partiesOf(rows, (r) => Boolean(r.plan?.stockNote));
  if (stock.length > 0)
    lines.push(`Stock items on ${namesText(stock)} — the Tally company must maintain inventory (F11 › Inventory) for those vouchers to post.`);
  return lines;
}

export const batchTotal = (rows: readonly WorkbenchRow[]): number => rows.reduce((s, r) => s + (r.plan?.total ?? 0), 0);

/** "3 vouchers · ₹3,540": the closing line of a confirm list. */
export const totalLine = (rows: readonly WorkbenchRow[]): string =>
  `${rows.length} ${voucherWord(rows.length)} · ${rupees(batchTotal(rows))}`;

/** Where a post books: the single ledger, or how many ledgers the lines spread over. */
export function ledgerText(r: WorkbenchRow): string {
  const n = r.plan?.ledgers.length ?? 0;
  return n > 1 ? `${n} ledgers` : r.plan?.ledgers[0] || r.ledger;
}

export interface ConfirmText {
  title: string;
  text: string;
  action: string;
}

export function postConfirmText(rows: readonly WorkbenchRow[], company: string): ConfirmText {
  const n = rows.length;
  return {
    title: `Post ${n} ${voucherWord(n)} to Tally?`,
    text: `Books ${mixText(rows)} ${voucherWord(n)} in ${company}. Each voucher is balanced (Dr = Cr) — the same check as posting one by one.`,
    action: `Post ${n} ${voucherWord(n)}`,
  };
}

export function deleteConfirmText(n: number, company: string): ConfirmText {
  return {
    title: `Delete ${n} posted ${voucherWord(n)}?`,
    text: `Removes the ${voucherWord(n)} from ${company} in Tally; the invoice${n === 1 ? " goes" : "s go"} back to review (un-approved).`,
    action: `Delete ${n} ${voucherWord(n)}`,
  };
}

export interface RunFigures {
  done: number;
  failed: number;
  skipped: number;
  settled: number;
  total: number;
  /** settled ÷ items × 100, to the nearest whole number; 0 without items. */
  share: number;
  /** The width the bar is drawn at: never an empty bar while running, full once finished. */
  bar: number;
  finished: boolean;
}

export function runFigures(items: readonly PostItem[], running: boolean): RunFigures {
  const s = summarise(items);
  const share = s.total === 0 ? 0 : Math.round((s.settled / s.total) * 100);
  return { ...s, share, bar: running ? Math.max(4, share) : 100, finished: !running };
}

export function runTitle(kind: BatchKind, running: boolean): string {
  if (kind === "post") return running ? "Posting to Tally…" : "Batch finished";
  return running ? "Deleting from Tally…" : "Delete finished";
}

export function runText(kind: BatchKind, f: RunFigures): string {
  return `${f.settled} of ${f.total} settled · vouchers ${kind === "post" ? "post" : "delete"} one at a time`;
}

export const RUN_DONE_NOTE: Record<BatchKind, string> = {
  post: "Posted vouchers are already in Tally and marked approved.",
  delete: "Deleted vouchers are gone from Tally; their invoices are back to Ready.",
};

export const STOP_HINT: Record<BatchKind, string> = {
  post: "The voucher being posted finishes; the rest are skipped",
  delete: "The voucher being deleted finishes; the rest are skipped",
};

/** The chips of a finished run; failed and skipped only when there are any. */
export function runChips(kind: BatchKind, f: RunFigures): string[] {
  const chips = [`✓ ${f.done} ${kind === "post" ? "posted" : "deleted"}`];
  if (f.failed > 0) chips.push(`✗ ${f.failed} failed`);
  if (f.skipped > 0) chips.push(`${f.skipped} skipped`);
  return chips;
}

/** What one item's line says. A skip with a reason (changed since shown) says the reason. */
export function itemText(kind: BatchKind, it: PostItem): string {
  const post = kind === "post";
  switch (it.state) {
    case "done":
      return post ? "Posted · voucher in Tally" : "Deleted from Tally · back to Ready";
    case "posting":
      return post ? "Posting…" : "Deleting…";
    case "queued":
      return "Queued";
    case "skipped":
      return it.error || "Skipped (stopped)";
    case "failed":
      return it.error || (post ? "Could not post to Tally." : "Could not delete the voucher.");
  }
}
