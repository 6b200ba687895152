import { cn } from "../../shared/lib/cn";
import { usePlan } from "./usePlan";

/** "PRO" on orange for a paid plan, "FREE" on grey otherwise; nothing while the plan loads. */
export function PlanBadge() {
  const { loading, isPro } = usePlan();
  if (loading) return null;
  return (
    <span
      className={cn(
        "shrink-0 rounded-md px-1.5 py-0.5 text-[10px] font-bold tracking-wide",
        isPro ? "bg-accent text-white" : "bg-slate-100 text-muted",
      )}
    >
      {isPro ? "PRO" : "FREE"}
    </span>
  );
}
