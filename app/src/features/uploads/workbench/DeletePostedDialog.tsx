// Deleting posted vouchers from Tally: the batch stated first, then each delete followed as it settles.
import { DialogFrame, RunStage, secondaryButton } from "./BatchDialogFrame";
import { deleteConfirmText, totalLine } from "./batchText";
import { ConfirmLine, type BatchDialogProps } from "./BulkPostDialog";

function Confirm(p: BatchDialogProps) {
  const t = deleteConfirmText(p.rows.length, p.company);
  return (
    <DialogFrame
      testId="delete-confirm"
      title={t.title}
      locked={false}
      onClose={p.onClose}
      body={
        <>
          <p className="text-sm text-muted">{t.text}</p>
          <ul className="mt-4 divide-y divide-line" data-testid="confirm-rows">
            {p.rows.map((r) => (
              <li key={r.uploadId}>
                <ConfirmLine row={r} ledger={r.ledger || "—"} />
              </li>
            ))}
          </ul>
          <p className="mt-2 border-t border-line pt-2 text-right text-sm font-semibold text-navy" data-testid="confirm-total">
            {totalLine(p.rows)}
          </p>
          <p className="mt-2 text-xs text-muted">
            The documents and their extracted data stay — each row returns to “Ready” so you can edit and post it again. The vendor
            ledgers created in Tally are not touched — only the vouchers are removed.
          </p>
        </>
      }
      footer={
        <>
          <button type="button" onClick={p.onClose} className={secondaryButton}>
            Cancel
          </button>
          <button type="button" onClick={p.onConfirm} className="h-9 rounded-lg bg-danger px-4 text-sm font-semibold text-white hover:bg-danger/90">
            {t.action}
          </button>
        </>
      }
    />
  );
}

export function DeletePostedDialog(p: BatchDialogProps) {
  if (p.stage === "confirm") return <Confirm {...p} />;
  return <RunStage kind="delete" items={p.items} running={p.running} onStop={p.onStop} onRetry={p.onRetry} onClose={p.onClose} />;
}
