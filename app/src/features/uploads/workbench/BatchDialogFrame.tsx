// What the post and delete dialogs share: the modal frame, and the run stage that follows a queue item by item.
import { useEffect, type ReactNode } from "react";
import { X } from "lucide-react";
import { cn } from "../../../shared/lib/cn";
import {
  itemText,
  rupees,
  RUN_DONE_NOTE,
  runChips,
  runFigures,
  runText,
  runTitle,
  STOP_HINT,
  type BatchKind,
  type ConfirmText,
} from "./batchText";
import type { PostItem } from "./runQueue";

/**
 * A centred modal over a dimmed backdrop. While `locked` (a run in flight) nothing closes it: not Escape,
 * not a click outside, not the close button, so the run's outcome is always seen.
 */
export function DialogFrame(p: { title: string; locked: boolean; onClose: () => void; body: ReactNode; footer: ReactNode; testId: string }) {
  const { locked, onClose } = p;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !locked) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [locked, onClose]);
  return (
    <div className="fixed inset-0 z-[800] grid place-items-center p-6">
      <button
        type="button"
        aria-label="Close"
        tabIndex={-1}
        data-testid="dialog-backdrop"
        className="absolute inset-0 cursor-default bg-navy/40"
        onClick={() => !locked && onClose()}
      />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${p.testId}-title`}
        data-testid={p.testId}
        className="relative flex max-h-[85vh] w-full max-w-2xl flex-col overflow-hidden rounded-2xl bg-white shadow-2xl"
      >
        <header className="flex items-start gap-3 border-b border-line px-6 py-4">
          <h2 id={`${p.testId}-title`} className="min-w-0 flex-1 text-base font-semibold text-navy">
            {p.title}
          </h2>
          <button
            type="button"
            aria-label="Close dialog"
            disabled={locked}
            onClick={onClose}
            className="rounded-md p-1 text-dim hover:bg-tint disabled:opacity-40"
          >
            <X aria-hidden className="size-5" />
          </button>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">{p.body}</div>
        <footer className="flex justify-end gap-2 border-t border-line px-6 py-3">{p.footer}</footer>
      </div>
    </div>
  );
}

export const secondaryButton = "h-9 rounded-lg border border-line px-4 text-sm font-medium text-navy hover:bg-tint disabled:opacity-50";
export const primaryButton = "h-9 rounded-lg bg-navy px-4 text-sm font-semibold text-white hover:bg-navy/90 disabled:opacity-60";

/** The run stage of either dialog: progress, the chips once finished, and one line per item. */
export function RunStage(p: {
  kind: BatchKind;
  items: PostItem[];
  running: boolean;
  onStop: () => void;
  onRetry: () => void;
  onClose: () => void;
}) {
  const f = runFigures(p.items, p.running);
  const bar = f.failed > 0 ? "bg-accent" : p.kind === "post" ? "bg-navy" : "bg-danger";
  const testId = p.kind === "post" ? "post-run" : "delete-run";
  return (
    <DialogFrame
      testId={testId}
      title={runTitle(p.kind, p.running)}
      locked={p.running}
      onClose={p.onClose}
      body={
        <>
          <p className="text-sm text-muted">{runText(p.kind, f)}</p>
          {f.finished && <p className="text-sm text-muted">{RUN_DONE_NOTE[p.kind]}</p>}
          <div
            className="mt-3 h-2 rounded-full bg-tint"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={f.share}
            aria-label="Settled"
          >
            <div className={cn("h-2 rounded-full transition-[width]", bar)} style={{ width: `${f.bar}%` }} />
          </div>
          {f.finished && (
            <p className="mt-3 flex gap-2 text-xs font-medium" data-testid="run-chips">
              {runChips(p.kind, f).map((c) => (
                <span
                  key={c}
                  className={cn(
                    "rounded-full px-2 py-0.5",
                    c.startsWith("✓") ? "bg-green-50 text-success" : c.startsWith("✗") ? "bg-red-50 text-danger" : "bg-tint text-muted",
                  )}
                >
                  {c}
                </span>
              ))}
            </p>
          )}
          <ul className="mt-3 divide-y divide-line text-sm" data-testid="run-items">
            {p.items.map((it) => (
              <li key={it.uploadId} data-state={it.state} className="flex items-center gap-3 py-1.5">
                <span className="w-44 truncate font-medium text-navy">{it.partyName}</span>
                <span
                  className={cn(
                    "min-w-0 flex-1 truncate",
                    it.state === "failed" && "text-danger",
                    it.state === "done" && "text-success",
                    it.state === "skipped" && "text-muted",
                  )}
                  title={it.error || undefined}
                >
                  {itemText(p.kind, it)}
                </span>
                <span className="tabular-nums">{rupees(it.total)}</span>
              </li>
            ))}
          </ul>
        </>
      }
      footer={
        p.running ? (
          <button type="button" onClick={p.onStop} title={STOP_HINT[p.kind]} className={secondaryButton}>
            Stop after current
          </button>
        ) : (
          <>
            {f.failed > 0 && (
              <button type="button" onClick={p.onRetry} className={secondaryButton}>
                Retry failed ({f.failed})
              </button>
            )}
            <button type="button" onClick={p.onClose} className={primaryButton}>
              Done
            </button>
          </>
        )
      }
    />
  );
}

/** The confirm stage of either dialog: what the batch is, its rows and total, and the one button that starts it. */
export function ConfirmStage(p: {
  testId: string;
  text: ConfirmText;
  rows: ReactNode;
  total: string;
  note: string;
  extra?: ReactNode;
  destructive?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  return (
    <DialogFrame
      testId={p.testId}
      title={p.text.title}
      locked={false}
      onClose={p.onClose}
      body={
        <>
          <p className="text-sm text-muted">{p.text.text}</p>
          <ul className="mt-4 divide-y divide-line" data-testid="confirm-rows">
            {p.rows}
          </ul>
          <p className="mt-2 border-t border-line pt-2 text-right text-sm font-semibold text-navy" data-testid="confirm-total">
            {p.total}
          </p>
          <p className="mt-2 text-xs text-muted">{p.note}</p>
          {p.extra}
        </>
      }
      footer={
        <>
          <button type="button" onClick={p.onClose} className={secondaryButton}>
            Cancel
          </button>
          <button
            type="button"
            onClick={p.onConfirm}
            className={p.destructive ? "h-9 rounded-lg bg-danger px-4 text-sm font-semibold text-white hover:bg-danger/90" : primaryButton}
          >
            {p.text.action}
          </button>
        </>
      }
    />
  );
}
