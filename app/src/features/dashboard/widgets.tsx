import type { ReactNode } from "react";
import { ArrowDownRight, ArrowUpRight, Building2, TriangleAlert } from "lucide-react";
import { Spinner } from "../../shared/ui/Spinner";
import { asObj, fmtValue, formatPercentFigure, toNum } from "./format";
import type { TileSpec } from "./tiles";
import { isNoCompany } from "./useDashboard";

/** The change line of a tile: a direction from the difference, the absolute percentage; null for none. */
export function changeOf(section: Record<string, unknown>, changeKey: string | undefined): { up: boolean; text: string } | null {
  if (!changeKey) return null;
  const change = asObj(section[changeKey]);
  const difference = typeof change.difference === "number" || typeof change.difference === "string" ? toNum(change.difference) : null;
  const pct = typeof change.percentage_change === "number" || typeof change.percentage_change === "string" ? toNum(change.percentage_change) : null;
  if (difference === null || difference === 0 || pct === null) return null;
  return { up: difference > 0, text: `${formatPercentFigure(Math.abs(pct))}%` };
}

export function KpiCard({ tile, data }: { tile: TileSpec; data: Record<string, unknown> }) {
  const change = changeOf(data, tile.changeKey);
  return (
    <div data-testid="kpi" className="rounded-2xl border border-line bg-white p-5 shadow-[0_10px_30px_-24px_rgba(25,39,95,0.5)]">
      <p title={tile.title} className="truncate text-[13px] font-medium text-muted">
        {tile.title}
      </p>
      <p className="mt-2 truncate text-[22px] font-semibold tracking-tight text-navy tabular-nums">{fmtValue(data[tile.key], tile.fmt)}</p>
      <p className="mt-1.5 flex min-h-[18px] items-center gap-1 text-xs text-dim">
        {change &&
          (change.up ? (
            <span className="inline-flex items-center gap-0.5 font-semibold text-[#16a34a]">
              <ArrowUpRight aria-label="Up" className="size-3.5" />
              {change.text}
            </span>
          ) : (
            <span className="inline-flex items-center gap-0.5 font-semibold text-danger">
              <ArrowDownRight aria-label="Down" className="size-3.5" />
              {change.text}
            </span>
          ))}
        {tile.note && <span className="truncate">{tile.note}</span>}
      </p>
    </div>
  );
}

export function KpiGrid({ tiles, data }: { tiles: readonly TileSpec[]; data: Record<string, unknown> }) {
  return (
    <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-4">
      {tiles.map((t) => (
        <KpiCard key={t.key + t.title} tile={t} data={data} />
      ))}
    </div>
  );
}

export function Panel({ title, children, className }: { title: string; children: ReactNode; className?: string }) {
  return (
    <section aria-label={title} className={`rounded-2xl border border-line bg-white p-5 ${className ?? ""}`}>
      <h2 className="mb-4 text-sm font-semibold text-navy">{title}</h2>
      {children}
    </section>
  );
}

export function NoData({ text = "No data for this period." }: { text?: string }) {
  return <p className="grid h-32 place-items-center text-sm text-dim">{text}</p>;
}

export function DashLoading({ label = "Loading…" }: { label?: string }) {
  return (
    <div className="flex items-center justify-center gap-3 py-16 text-sm text-muted">
      <Spinner size={22} /> {label}
    </div>
  );
}

export function DashError({ error }: { error: unknown }) {
  const noCompany = isNoCompany(error);
  const Icon = noCompany ? Building2 : TriangleAlert;
  return (
    <section role="status" className="rounded-2xl border border-dashed border-line bg-white p-10 text-center">
      <Icon aria-hidden className={`mx-auto size-8 ${noCompany ? "text-navy/50" : "text-[#d97706]"}`} />
      <h2 className="mt-3 text-base font-semibold text-navy">{noCompany ? "No company connected" : "Couldn't load this section"}</h2>
      <p className="mx-auto mt-1 max-w-[420px] text-sm text-muted">
        {noCompany
          ? "Connect a Tally company (or sign in again) to see its financial dashboard."
          : "Velquor didn't return data for this view. Check your connection and try again."}
      </p>
    </section>
  );
}
