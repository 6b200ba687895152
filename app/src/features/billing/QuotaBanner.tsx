import { TriangleAlert } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { openUpgrade } from "../../shared/lib/web";
import { useActiveCompany } from "../company";
import { useFeatureAccess, type FeatureAccess } from "./usePlan";

const N = new Intl.NumberFormat("en-IN");

/** The banner's texts, or null when it is hidden. */
export function quotaBannerText(a: FeatureAccess): { title: string; counter: string; line: string; percent: number; reached: boolean } | null {
  if (a.state === "loading" || a.state === "unlimited" || a.limit === null) return null;
  const remaining = Math.max(0, a.remaining ?? 0);
  const percent = Math.min(100, Math.max(0, Math.round(a.percent ?? 0)));
  const monthly = a.feature?.resetPolicy === "monthly";
  const reached = a.state === "reached";
  const limit = N.format(a.limit);
  let title: string;
  if (reached) {
    title = monthly ? `You've used all ${limit} free Velq Uploads for this month.` : "Free Velq Uploads limit reached. No free uploads left.";
  } else if (a.state === "warning") {
    title = `Your free Velq Uploads quota is almost full at ${percent}%.`;
  } else {
    title = `You have ${N.format(remaining)} of ${limit} free Velq Uploads left${monthly ? " this month" : ""}.`;
  }
  return {
    title,
    counter: `${N.format(remaining)} / ${limit} left${monthly ? " this month" : ""}`,
    line:
      reached && monthly
        ? "Your free quota refills on the 1st — or upgrade to Pro for more uploads and advanced AI capabilities."
        : "Upgrade to Pro for more velq uploads and advanced AI capabilities.",
    percent,
    reached,
  };
}

/** The free plan's uploads allowance, above the uploads screen. */
export function QuotaBanner() {
  const access = useFeatureAccess("velq_uploads");
  const seo = useActiveCompany().data?.company_seo ?? null;
  const t = quotaBannerText(access);
  if (!t) return null;
  return (
    <section data-testid="quota-banner" className="mx-8 mt-5 flex flex-wrap items-center gap-4 rounded-2xl border border-accent/30 bg-accent/[0.07] px-5 py-3.5">
      <TriangleAlert aria-hidden className={cn("size-5 shrink-0", t.reached ? "text-danger" : "text-accent")} />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-semibold text-navy">{t.title}</p>
        <div className="mt-1.5 flex items-center gap-3">
          <span className="h-1.5 w-48 overflow-hidden rounded-full bg-white">
            <span className={cn("block h-full rounded-full", t.reached ? "bg-danger" : "bg-accent")} style={{ width: `${t.percent}%` }} />
          </span>
          <span className="text-xs font-medium tabular-nums text-navy">{t.counter}</span>
        </div>
        <p className="mt-1 text-xs text-muted">{t.line}</p>
      </div>
      <button
        type="button"
        onClick={() => void openUpgrade(seo)}
        className="h-9 shrink-0 rounded-lg bg-accent px-4 text-sm font-semibold text-white transition-colors hover:bg-accent-hover"
      >
        Upgrade to Pro
      </button>
    </section>
  );
}
