// Posting many vouchers at once: the batch stated before anything runs, then each voucher followed as it settles.
import { Fragment, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { fmtVoucherDate } from "../../../shared/lib/dates";
import { cn } from "../../../shared/lib/cn";
import { round2 } from "../review/invoiceLogic";
import { ConfirmStage, RunStage } from "./BatchDialogFrame";
import { caveatLines, ledgerText, postConfirmText, rupees, totalLine } from "./batchText";
import type { PostItem } from "./runQueue";
import { itemOf, type WorkbenchRow } from "./rows";

export type BatchStage = "confirm" | "run";

export interface BatchDialogProps {
  stage: BatchStage;
  company: string;
  /** The confirm stage's snapshot of the rows. */
  rows: WorkbenchRow[];
  /** The run stage's queue. */
  items: PostItem[];
  running: boolean;
  onConfirm: () => void;
  onStop: () => void;
  onRetry: () => void;
  onClose: () => void;
}

const side = (v: number | undefined) => (v === undefined ? "—" : rupees(v));

/** The plan's journal, as it will be booked: every Dr and Cr line with the ledger's group. */
function VoucherPreview({ row }: { row: WorkbenchRow }) {
  const lines = row.plan?.lines ?? [];
  const dr = round2(lines.reduce((s, l) => s + (l.dr ?? 0), 0));
  const cr = round2(lines.reduce((s, l) => s + (l.cr ?? 0), 0));
  return (
    <table className="w-full text-xs" data-testid="voucher-preview">
      <thead>
        <tr className="text-left text-muted">
          <th className="px-3 py-1 font-medium">Account</th>
          <th className="px-3 py-1 text-right font-medium">Debit</th>
          <th className="px-3 py-1 text-right font-medium">Credit</th>
        </tr>
      </thead>
      <tbody>
        {lines.map((l, i) => (
          <tr key={`${l.ledger}-${i}`} className="border-t border-line/70">
            <td className="px-3 py-1">
              <span className="font-medium text-navy">{l.ledger}</span> <span className="text-muted">({l.group})</span>
            </td>
            <td className="px-3 py-1 text-right tabular-nums">{side(l.dr)}</td>
            <td className="px-3 py-1 text-right tabular-nums">{side(l.cr)}</td>
          </tr>
        ))}
        <tr className="border-t border-line font-semibold text-navy">
          <td className="px-3 py-1">Total</td>
          <td className="px-3 py-1 text-right tabular-nums">{rupees(dr)}</td>
          <td className="px-3 py-1 text-right tabular-nums">{rupees(cr)}</td>
        </tr>
      </tbody>
    </table>
  );
}

/** One row of a confirm list: who, which bill, when, where it books and how much. */
export function ConfirmLine(p: { row: WorkbenchRow; ledger: string; open?: boolean; onToggle?: () => void }) {
  const it = itemOf(p.row);
  const body = (
    <>
      {p.onToggle &&
        (p.open ? <ChevronDown aria-hidden className="size-4 shrink-0 text-muted" /> : <ChevronRight aria-hidden className="size-4 shrink-0 text-muted" />)}
      <span className="min-w-0 flex-1 break-words">
        <span className="font-medium text-navy">{it.partyName}</span>
        <span className="text-muted"> · {it.billRef || "—"} · {fmtVoucherDate(p.row.form?.issued_date) || "—"}</span>
      </span>
      <span className="max-w-[13rem] shrink-0 text-right text-muted">→ {p.ledger}</span>
      <span className="w-24 shrink-0 text-right tabular-nums">{rupees(it.total)}</span>
    </>
  );
  if (!p.onToggle) return <div className="flex items-center gap-3 py-1.5 text-sm">{body}</div>;
  return (
    <button
      type="button"
      aria-expanded={p.open}
      onClick={p.onToggle}
      className={cn("flex w-full items-center gap-2 py-1.5 text-left text-sm hover:bg-tint/60", p.open && "bg-tint/60")}
    >
      {body}
    </button>
  );
}

function Confirm(p: BatchDialogProps) {
  const [open, setOpen] = useState<number | null>(null);
  const t = postConfirmText(p.rows, p.company);
  const caveats = caveatLines(p.rows);
  return (
    <ConfirmStage
      testId="post-confirm"
      text={t}
      total={totalLine(p.rows)}
      note="Click a row to see its full Dr/Cr voucher. Missing ledgers (party, taxes, expense/income) are created automatically in Tally."
      onConfirm={p.onConfirm}
      onClose={p.onClose}
      rows={p.rows.map((r) => (
        <Fragment key={r.uploadId}>
          <li>
            <ConfirmLine
              row={r}
              ledger={ledgerText(r)}
              open={open === r.uploadId}
              onToggle={() => setOpen((o) => (o === r.uploadId ? null : r.uploadId))}
            />
          </li>
          {open === r.uploadId && (
            <li className="pb-2 pl-6">
              <VoucherPreview row={r} />
            </li>
          )}
        </Fragment>
      ))}
      extra={
        caveats.length > 0 && (
          <div className="mt-3 space-y-1 rounded-lg border border-accent/40 bg-orange-50 p-3 text-xs text-navy" data-testid="caveats">
            {caveats.map((c) => (
              <p key={c}>{c}</p>
            ))}
          </div>
        )
      }
    />
  );
}

export function BulkPostDialog(p: BatchDialogProps) {
  if (p.stage === "confirm") return <Confirm {...p} />;
  return <RunStage kind="post" items={p.items} running={p.running} onStop={p.onStop} onRetry={p.onRetry} onClose={p.onClose} />;
}
