import { useState, type ReactNode } from "react";
import { ArrowLeft, RefreshCw, RotateCcw, Square } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { toast, toastFailure } from "../../shared/lib/toast";
import { formatDuration, secondsBetween, shortDateTime } from "./jobUi";
import { PushProgress } from "./PushProgress";
import { useCompanyWebBase, useElapsedSince, usePush, usePushHistory, usePushSession } from "./useTally";

const primaryBtn =
  "inline-flex h-9 items-center gap-2 rounded-lg bg-navy px-4 text-sm font-semibold text-white transition-colors hover:bg-[#223377] disabled:cursor-not-allowed disabled:opacity-60";
const secondaryBtn =
  "inline-flex h-9 items-center gap-2 rounded-lg border border-line bg-white px-3.5 text-sm font-medium text-navy transition-colors hover:bg-tint disabled:cursor-not-allowed disabled:opacity-60";

function Frame({ title, subtitle, actions, children }: { title: string; subtitle: string; actions: ReactNode; children: ReactNode }) {
  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="flex shrink-0 flex-wrap items-end justify-between gap-4 px-8 pt-7 pb-5">
        <div className="min-w-0">
          <h1 className="text-[22px] font-semibold tracking-tight text-navy">{title}</h1>
          <p data-testid="sync-subtitle" className="mt-1 text-sm text-muted">{subtitle}</p>
        </div>
        <div className="flex items-center gap-2">{actions}</div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-8 pb-8">{children}</div>
    </div>
  );
}

/** The live sync with its actions. */
function LiveSync() {
  const push = usePush();
  const base = useCompanyWebBase();
  const [busy, setBusy] = useState(false);
  const snap = push.snapshot;
  const state = snap?.state ?? "idle";
  const running = state === "running";
  const done = state === "done" || state === "done_with_errors";
  const locked = busy || push.starting;
  const anchor = running ? snap?.started_at : push.starting ? push.startedClickMs : null;
  const elapsed = useElapsedSince(anchor, running || push.starting);

  let subtitle: string;
  if (running || push.starting) {
    subtitle = "Syncing from Tally — masters first, then vouchers." + (elapsed !== null ? ` · ${formatDuration(elapsed)}` : "");
  } else if (snap?.last_synced_at) {
    const took = done ? secondsBetween(snap.started_at, snap.finished_at) : null;
    subtitle =
      `Last synced ${shortDateTime(snap.last_synced_at)}` +
      (took !== null ? ` · took ${formatDuration(took)}` : "") +
      ". Velquor syncs automatically — use “Sync now” for an immediate refresh.";
  } else {
    subtitle = "Velquor syncs automatically. Use “Sync now” for an immediate refresh.";
  }

  const act = async (fn: () => Promise<unknown>, fallback: string, success?: string) => {
    setBusy(true);
    try {
      await fn();
      if (success) toast.success(success);
    } catch (err) {
      toastFailure(err, fallback);
    } finally {
      setBusy(false);
    }
  };

  const actions = running ? (
    <button type="button" className={secondaryBtn} disabled={busy} onClick={() => void act(push.cancel, "Could not stop")}>
      <Square aria-hidden className="size-3.5" /> Stop
    </button>
  ) : (
    <>
      {state === "done_with_errors" && (
        <button type="button" className={secondaryBtn} disabled={locked} onClick={() => void act(push.retryFailed, "Retry failed", "Retrying failed records")}>
          <RotateCcw aria-hidden className="size-4" /> Retry failed
        </button>
      )}
      {done && (
        <button
          type="button"
          className={secondaryBtn}
          disabled={locked}
          title="Re-send every record, ignoring the sync watermark. Recovers anything stranded by an earlier run."
          onClick={() =>
            void act(push.reimportAll, "Could not start the full re-sync", "Re-syncing everything — this re-sends all records.")
          }
        >
          Re-sync everything
        </button>
      )}
      <button
        type="button"
        className={primaryBtn}
        disabled={locked}
        onClick={() => {
          if (locked || running) return;
          void act(push.start, "Could not start the sync");
        }}
      >
        <RefreshCw aria-hidden className={cn("size-4", locked && "animate-spin")} />
        {push.starting ? "Syncing…" : "Sync now"}
      </button>
    </>
  );

  return (
    <Frame title="Sync from Tally" subtitle={subtitle} actions={actions}>
      <PushProgress snapshot={snap} base={base} starting={push.starting} />
    </Frame>
  );
}

/** A past session, read-only. */
function HistoryDetail({ sessionId, onBack }: { sessionId: string; onBack: () => void }) {
  const session = usePushSession(sessionId);
  const history = usePushHistory();
  const base = useCompanyWebBase();
  const row = history.data?.find((r) => r.session_id === sessionId) ?? null;
  let subtitle = "A previous sync · read-only";
  if (row) {
    const took = secondsBetween(row.started_at, row.finished_at);
    subtitle = `Synced ${shortDateTime(row.started_at)}` + (took !== null ? ` · took ${formatDuration(took)}` : "") + " · read-only";
  }
  return (
    <Frame
      title="Past sync"
      subtitle={subtitle}
      actions={
        <button type="button" className={secondaryBtn} onClick={onBack}>
          <ArrowLeft aria-hidden className="size-4" /> Back to history
        </button>
      }
    >
      <PushProgress snapshot={session.data ?? null} base={base} starting={false} />
    </Frame>
  );
}

/** The sync screen: the live sync, or a past session read-only; `onBack` leaves a past session. */
export function ImportView({ historySessionId, onBack }: { historySessionId: string | null; onBack?: () => void }) {
  if (historySessionId !== null) return <HistoryDetail sessionId={historySessionId} onBack={() => onBack?.()} />;
  return <LiveSync />;
}
