import { useEffect } from "react";
import { X } from "lucide-react";
import { fmtVoucherDate } from "../../../shared/lib/dates";
import type { LedgerOption } from "../../../shared/lib/types";
import { money, round2, type VoucherPreview } from "./invoiceLogic";
import { LedgerCombo } from "./LedgerCombo";

export interface PushToTallyDialogProps {
  voucher: VoucherPreview;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
  expenseLedger: string;
  ledgerOptions: LedgerOption[];
  ledgersLoading: boolean;
  onExpenseLedgerChange: (name: string) => void;
  partyLabel?: string;
  editableLedger?: boolean;
  editableLegs?: string[];
  onLegLedgerChange?: (from: string, to: string) => void;
}

const rupees = (v: number | undefined) => (v === undefined ? "—" : `₹${money(v)}`);

/** The voucher as a journal for confirmation. It posts nothing itself: confirming is the caller's. */
export function PushToTallyDialog({
  voucher,
  busy,
  onConfirm,
  onClose,
  expenseLedger,
  ledgerOptions,
  ledgersLoading,
  onExpenseLedgerChange,
  partyLabel = "Vendor",
  editableLedger = true,
  editableLegs = [],
  onLegLedgerChange,
}: PushToTallyDialogProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !busy) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [busy, onClose]);

  const dr = round2(voucher.lines.reduce((s, l) => s + (l.dr ?? 0), 0));
  const cr = round2(voucher.lines.reduce((s, l) => s + (l.cr ?? 0), 0));
  const gap = Math.abs(dr - cr);
  const date = fmtVoucherDate(voucher.date);
  const last = voucher.lines.length - 1;

  return (
    <div className="fixed inset-0 z-[800] grid place-items-center p-6">
      <button type="button" aria-label="Close" tabIndex={-1} className="absolute inset-0 cursor-default bg-navy/40" onClick={() => !busy && onClose()} />
      <div role="dialog" aria-modal="true" aria-labelledby="push-title" className="relative flex max-h-[90vh] w-full max-w-2xl flex-col overflow-hidden rounded-2xl bg-white shadow-2xl">
        <header className="flex items-start gap-3 border-b border-line px-6 py-4">
          <div className="min-w-0 flex-1">
            <h2 id="push-title" className="text-base font-semibold text-navy">{`Post this ${voucher.voucherType} voucher to Tally?`}</h2>
            <p className="mt-0.5 text-sm text-muted">
              Books <span className="font-medium text-navy">{voucher.billRef || "this voucher"}</span> in{" "}
              <span className="font-medium text-navy">{voucher.company}</span>.
            </p>
          </div>
          <button type="button" aria-label="Close dialog" disabled={busy} onClick={onClose} className="rounded-md p-1 text-dim hover:bg-tint disabled:opacity-50">
            <X aria-hidden className="size-5" />
          </button>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
          <div className="rounded-xl border border-line">
            <div className="flex items-center justify-between border-b border-line bg-tint/60 px-4 py-2 text-xs font-semibold text-navy">
              <span>Journal Voucher · Draft</span>
              {date && <span className="font-normal text-muted">{date}</span>}
            </div>
            <table className="w-full text-sm" data-testid="journal">
              <thead>
                <tr className="text-left text-xs text-muted">
                  <th className="px-4 py-2 font-medium">Account</th>
                  <th className="px-4 py-2 text-right font-medium">Debit</th>
                  <th className="px-4 py-2 text-right font-medium">Credit</th>
                </tr>
              </thead>
              <tbody>
                {voucher.lines.map((l, i) => {
                  const isParty = i === last;
                  const single = i === 0 && editableLedger && !isParty;
                  const leg = !editableLedger && !isParty && editableLegs.includes(l.ledger) && !l.group.startsWith("Stock · ");
                  return (
                    <tr key={`${l.ledger}-${i}`} className="border-t border-line">
                      <td className="px-4 py-2">
                        {single ? (
                          <LedgerCombo value={expenseLedger} options={ledgerOptions} loading={ledgersLoading} disabled={busy} onChange={onExpenseLedgerChange} />
                        ) : leg ? (
                          <LedgerCombo value={l.ledger} options={ledgerOptions} loading={ledgersLoading} disabled={busy} onChange={(to) => onLegLedgerChange?.(l.ledger, to)} />
                        ) : (
                          <span className="font-medium text-navy">{l.ledger}</span>
                        )}
                        <span className="block text-xs text-muted">{l.group}</span>
                      </td>
                      <td className="px-4 py-2 text-right tabular-nums">{rupees(l.dr)}</td>
                      <td className="px-4 py-2 text-right tabular-nums">{rupees(l.cr)}</td>
                    </tr>
                  );
                })}
                <tr className="border-t-2 border-line font-semibold text-navy">
                  <td className="px-4 py-2">TOTAL</td>
                  <td className="px-4 py-2 text-right tabular-nums">{rupees(dr)}</td>
                  <td className="px-4 py-2 text-right tabular-nums">{rupees(cr)}</td>
                </tr>
              </tbody>
            </table>
            <p className={gap < 0.01 ? "px-4 py-2 text-xs font-medium text-success" : "px-4 py-2 text-xs font-medium text-danger"}>
              {gap < 0.01 ? "Balanced" : `Out of balance by ₹${money(round2(gap))}`}
            </p>
          </div>
          <div className="mt-4 space-y-1 text-sm text-muted">
            {voucher.partyGstin && <p>{`${partyLabel} GSTIN ${voucher.partyGstin}`}</p>}
            {voucher.placeOfSupply && <p>{`Place of supply ${voucher.placeOfSupply}`}</p>}
            {voucher.rcm && <p className="text-amber-700">Reverse charge — GST is self-assessed by the recipient; this voucher books the bill only.</p>}
            {voucher.warnNoGstin && <p className="text-amber-700">{`No ${partyLabel.toLowerCase()} GSTIN — Tally won't link the GST in its reports.`}</p>}
            {voucher.tdsNote && <p className="text-amber-700">{voucher.tdsNote}</p>}
            {voucher.stockNote && <p className="text-amber-700">{voucher.stockNote}</p>}
            {voucher.refusal && (
              <p role="alert" className="rounded-lg bg-red-50 p-2 font-medium text-danger">
                {voucher.refusal}
              </p>
            )}
            <p className="text-xs">
              {voucher.rateNote ? `${voucher.rateNote} (kept in the narration). ` : ""}
              Missing ledgers (party, taxes, expense/income) are created automatically in Tally.
            </p>
          </div>
        </div>
        <footer className="flex justify-end gap-2 border-t border-line px-6 py-3">
          <button type="button" disabled={busy} onClick={onClose} className="h-9 rounded-lg border border-line px-4 text-sm font-medium text-navy hover:bg-tint disabled:opacity-50">
            Cancel
          </button>
          <button type="button" disabled={busy || !!voucher.refusal} onClick={onConfirm} className="h-9 rounded-lg bg-accent px-4 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-60">
            {busy ? "Posting…" : "Post to Tally"}
          </button>
        </footer>
      </div>
    </div>
  );
}
