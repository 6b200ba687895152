import { memo, useState } from "react";
import { AlertTriangle, ArrowRight, Check, ChevronDown, ChevronRight, ExternalLink, Loader2 } from "lucide-react";
import tallyLogo from "../../assets/tally-logo.png";
import { cn } from "../../shared/lib/cn";
import { toast } from "../../shared/lib/toast";
import { openExternal } from "../../shared/lib/web";
import type { BatchCounts, PushGroup, PushSnapshot } from "../../shared/lib/types";
import {
  chipOf,
  countsParts,
  flowFill,
  fmtCount,
  groupLink,
  progressHeading,
  progressPercent,
  progressTone,
  recordErrorIds,
  SKIPPED_HINT,
  summaryParts,
  type Dot,
  type Tone,
} from "./pushUi";

const DOT: Record<Dot, string> = {
  dim: "bg-dim",
  ink: "bg-navy",
  success: "bg-success",
  warning: "bg-amber-500",
  danger: "bg-danger",
  accent: "bg-accent",
};
const FILL: Record<Tone, string> = { accent: "bg-accent", warning: "bg-amber-500", success: "bg-success" };
const LIST_LIMIT = 100;

/** Tally's logo, the track filling toward the cloud, and the cloud's mark. */
function FlowProgress({ percent, running, tone }: { percent: number; running: boolean; tone: Tone }) {
  const fill = flowFill(percent, running);
  return (
    <div className="flex items-center gap-3" data-testid="flow-bar" data-fill={fill}>
      <img src={tallyLogo} alt="Tally" className="size-9 rounded-lg" />
      <div role="progressbar" aria-valuenow={fill} aria-valuemin={0} aria-valuemax={100} className="relative h-2.5 flex-1 overflow-hidden rounded-full bg-tint">
        <div
          className={cn("relative h-full rounded-full transition-[width] duration-500", FILL[tone], running && "bg-[length:24px_100%] animate-pulse")}
          style={{ width: `${fill}%` }}
        >
          {running && <span className="absolute top-1/2 right-0 size-3.5 -translate-y-1/2 translate-x-1/2 animate-ping rounded-full bg-accent/60" />}
        </div>
      </div>
      <span className="relative grid size-9 place-items-center rounded-lg bg-navy text-[11px] font-bold text-white">
        VQ
        {!running && (
          <span className={cn("absolute -right-1.5 -bottom-1.5 grid size-5 place-items-center rounded-full text-white", tone === "warning" ? "bg-amber-500" : "bg-success")}>
            {tone === "warning" ? <AlertTriangle aria-label="With errors" className="size-3" /> : <Check aria-label="Complete" className="size-3" />}
          </span>
        )}
      </span>
    </div>
  );
}

/** The non-zero counts of a group; the deleted count is never shown. */
export function CountsLine({ counts }: { counts: BatchCounts }) {
  const parts = countsParts(counts);
  return (
    <span>
      {parts.map((p, i) => (
        <span key={p.key} title={p.key === "skipped" ? SKIPPED_HINT : undefined}>
          {i > 0 && " · "}
          {p.text}
        </span>
      ))}
    </span>
  );
}

function Toggle({ open, onClick, children, tone }: { open: boolean; onClick: () => void; children: React.ReactNode; tone: string }) {
  return (
    <button type="button" aria-expanded={open} onClick={onClick} className={cn("inline-flex items-center gap-1 text-xs font-medium", tone)}>
      {open ? <ChevronDown aria-hidden className="size-3.5" /> : <ChevronRight aria-hidden className="size-3.5" />}
      {children}
    </button>
  );
}

/**
 * One record group. Memoised on the group object: the query cache keeps an unchanged group the same object
 * from one poll to the next, so only the groups that moved render again.
 */
export const GroupRow = memo(function GroupRow({ group, base }: { group: PushGroup; base: string | null }) {
  const [showWarnings, setShowWarnings] = useState(false);
  const [showErrors, setShowErrors] = useState(false);
  const chip = chipOf(group);
  const link = groupLink(base, group.resource_type);
  const c = group.counts;
  const anyCounts = c.created > 0 || c.updated > 0 || c.skipped > 0 || c.failed > 0;

  const openLink = async () => {
    if (!link || !(await openExternal(link))) toast.info("Open the Velquor web app to view these.");
  };

  return (
    <li data-testid="group-row" data-group={`${group.resource_type}/${group.subtype}`} className="border-t border-line px-5 py-3 first:border-t-0">
      <div className="flex items-center gap-3">
        <span className={cn("size-2 shrink-0 rounded-full", DOT[chip.dot])} />
        <span className="min-w-0 shrink-0 text-sm font-medium text-navy">{group.label}</span>
        {link && (
          <button type="button" title={`Open ${group.label} in Velquor`} aria-label={`Open ${group.label} in Velquor`} onClick={() => void openLink()} className="rounded p-0.5 text-dim hover:text-navy">
            <ExternalLink aria-hidden className="size-3.5" />
          </button>
        )}
        <span data-testid="group-chip" className="inline-flex shrink-0 items-center gap-1.5 rounded-full bg-tint px-2 py-0.5 text-[11px] font-semibold text-navy">
          {chip.spinner && <Loader2 aria-hidden className="size-3 animate-spin" />}
          {chip.label}
        </span>
        <span
          className={cn(
            "min-w-0 flex-1 truncate text-right text-xs tabular-nums",
            group.message && (group.state === "failed" || group.state === "partial") ? "text-danger" : "text-muted",
          )}
          title={group.message ?? undefined}
        >
          {group.message ? group.message : anyCounts ? <CountsLine counts={c} /> : `${fmtCount(group.total)} records`}
        </span>
      </div>
      {(group.warnings.length > 0 || group.errors.length > 0) && (
        <div className="mt-1.5 flex gap-4 pl-5">
          {group.warnings.length > 0 && (
            <Toggle open={showWarnings} onClick={() => setShowWarnings((v) => !v)} tone="text-amber-700">
              {fmtCount(group.warnings.length)} need attention
            </Toggle>
          )}
          {group.errors.length > 0 && (
            <Toggle open={showErrors} onClick={() => setShowErrors((v) => !v)} tone="text-danger">
              {fmtCount(group.errors.length)} failed
            </Toggle>
          )}
        </div>
      )}
      {showWarnings && (
        <ul data-testid="warning-list" className="mt-2 ml-5 flex flex-col gap-1 rounded-lg bg-amber-50 p-2.5 text-xs text-amber-900">
          {group.warnings.slice(0, LIST_LIMIT).map((w, i) => (
            <li key={i}>{w.name ? `${w.name} — ${w.message}` : w.message}</li>
          ))}
        </ul>
      )}
      {showErrors && (
        <ul data-testid="error-list" className="mt-2 ml-5 flex flex-col gap-1.5 rounded-lg bg-danger/5 p-2.5 text-xs">
          {group.errors.slice(0, LIST_LIMIT).map((e, i) => {
            const ids = recordErrorIds(e);
            return (
              <li key={i} className="grid grid-cols-[minmax(0,10rem)_minmax(0,10rem)_1fr] gap-3">
                <span className="truncate font-medium text-navy" title={e.external_id}>{ids.primary}</span>
                <span className="truncate text-muted">{ids.secondary}</span>
                <span className="text-danger">{e.message}</span>
              </li>
            );
          })}
        </ul>
      )}
    </li>
  );
});

/** The progress of one push: the flow bar, the heading, the summary and a row per record group. */
export function PushProgress({ snapshot, base, starting }: { snapshot: PushSnapshot | null; base: string | null; starting: boolean }) {
  const state = snapshot?.state ?? "idle";
  if (starting && state !== "running") {
    return (
      <section data-testid="push-progress" className="rounded-2xl border border-line bg-white p-6">
        <FlowProgress percent={3} running tone="accent" />
        <h2 className="mt-5 flex items-center gap-2 text-base font-semibold text-navy">
          <Loader2 aria-hidden className="size-4 animate-spin text-accent" /> Starting sync…
        </h2>
        <p className="mt-1 text-sm text-muted">Contacting Tally and reading what changed — masters first, then vouchers.</p>
      </section>
    );
  }
  if (!snapshot || state === "idle" || snapshot.groups.length === 0) {
    return (
      <section data-testid="push-progress" className="rounded-2xl border border-line bg-white p-10 text-center">
        <Loader2 aria-hidden className="mx-auto size-7 animate-spin text-accent" />
        <h2 className="mt-3 text-base font-semibold text-navy">Reading from Tally…</h2>
        <p className="mt-1 text-sm text-muted">Preparing your accounts, customers, vendors & vouchers to import.</p>
      </section>
    );
  }
  const running = state === "running";
  const percent = progressPercent(snapshot);
  const tone = progressTone(snapshot);
  const parts = summaryParts(snapshot);
  return (
    <section data-testid="push-progress" className="overflow-hidden rounded-2xl border border-line bg-white">
      <div className="p-6">
        <FlowProgress percent={percent} running={running} tone={tone} />
        <div className="mt-5 flex items-baseline justify-between gap-4">
          <h2 className="flex items-center gap-2 text-base font-semibold text-navy">
            {running && <Loader2 aria-hidden className="size-4 animate-spin text-accent" />}
            {progressHeading(state)}
          </h2>
          <span data-testid="progress-percent" className="text-sm font-semibold tabular-nums text-navy">{percent}%</span>
        </div>
        <p data-testid="progress-summary" className="mt-1 text-sm text-muted">
          {parts.map((p, i) => (
            <span key={i} className={p.tone === "danger" ? "text-danger" : p.tone === "accent" ? "text-accent" : undefined}>
              {i > 0 && " · "}
              {p.text}
            </span>
          ))}
          {` of ${fmtCount(snapshot.total)} records`}
        </p>
      </div>
      <ul className="border-t border-line">
        {snapshot.groups.map((g) => (
          <GroupRow key={`${g.resource_type}/${g.subtype}`} group={g} base={base} />
        ))}
      </ul>
      {running && (
        <p className="flex items-center gap-2 border-t border-line bg-tint/40 px-5 py-2.5 text-xs text-muted">
          <ArrowRight aria-hidden className="size-3.5" /> Stopping halts further batches; batches already sent finish on the server.
        </p>
      )}
    </section>
  );
}
