import { CheckCircle2, Loader2, TriangleAlert } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { fmtCount, historyStatus } from "./pushUi";
import { formatDuration, secondsBetween, shortDateTime } from "./jobUi";
import { usePushHistory } from "./useTally";

/** The sync history; with a limit only that many of the latest syncs. A click opens that session. */
export function ImportHistoryTable({
  limit,
  openId,
  onOpen,
}: {
  limit?: number;
  openId: string | null;
  onOpen: (sessionId: string) => void;
}) {
  const history = usePushHistory();
  const rows = (history.data ?? []).slice(0, limit ?? undefined);
  if (rows.length === 0) {
    return <div className="rounded-2xl border border-dashed border-line bg-white p-6 text-center text-sm text-muted">No syncs yet.</div>;
  }
  return (
    <div className="overflow-hidden rounded-2xl border border-line bg-white">
      <table className="w-full text-left text-sm">
        <thead className="bg-tint/60 text-xs text-muted">
          <tr>
            {["Operation", "Started", "Took", "Applied", "Status"].map((h) => (
              <th key={h} className="px-4 py-2.5 font-medium">{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const took = secondsBetween(r.started_at, r.finished_at);
            const status = historyStatus(r);
            return (
              <tr
                key={r.session_id}
                onClick={() => onOpen(r.session_id)}
                className={cn("cursor-pointer border-t border-line text-navy hover:bg-tint/50", r.session_id === openId && "bg-accent/5")}
              >
                <td className="px-4 py-2.5 font-medium">Sync from Tally</td>
                <td className="px-4 py-2.5">{shortDateTime(r.started_at)}</td>
                <td className="px-4 py-2.5">{took === null ? "—" : formatDuration(took)}</td>
                <td className="px-4 py-2.5 tabular-nums">{fmtCount(r.applied)} / {fmtCount(r.total)}</td>
                <td className="px-4 py-2.5">
                  <span
                    data-testid="history-status"
                    className={cn(
                      "inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-medium",
                      status === "Synced" ? "bg-success/15 text-[#1e9e57]" : status === "Some failed" ? "bg-amber-100 text-amber-800" : "bg-tint text-navy",
                    )}
                  >
                    {status === "Syncing" ? (
                      <Loader2 aria-hidden className="size-3 animate-spin" />
                    ) : status === "Some failed" ? (
                      <TriangleAlert aria-hidden className="size-3" />
                    ) : status === "Synced" ? (
                      <CheckCircle2 aria-hidden className="size-3" />
                    ) : null}
                    {status}
                  </span>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
