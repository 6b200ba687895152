// Deleting posted vouchers from Tally: the batch stated first, then each delete followed as it settles.
import { ConfirmStage, RunStage } from "./BatchDialogFrame";
import { deleteConfirmText, totalLine } from "./batchText";
import { ConfirmLine, type BatchDialogProps } from "./BulkPostDialog";

function Confirm(p: BatchDialogProps) {
  const t = deleteConfirmText(p.rows.length, p.company);
  return (
    <ConfirmStage
      testId="delete-confirm"
      text={t}
      total={totalLine(p.rows)}
      note="The documents and their extracted data stay — each row returns to “Ready” so you can edit and post it again. The vendor ledgers created in Tally are not touched — only the vouchers are removed."
      destructive
      onConfirm={p.onConfirm}
      onClose={p.onClose}
      rows={p.rows.map((r) => (
        <li key={r.uploadId}>
          <ConfirmLine row={r} ledger={r.ledger || "—"} />
        </li>
      ))}
    />
  );
}

export function DeletePostedDialog(p: BatchDialogProps) {
  if (p.stage === "confirm") return <Confirm {...p} />;
  return <RunStage kind="delete" items={p.items} running={p.running} onStop={p.onStop} onRetry={p.onRetry} onClose={p.onClose} />;
}
