import { BarChart3 } from "lucide-react";
import { DASHBOARD_TABS, useDashboardTab } from "./tabs";

/** The dashboard's content for the "dashboard" view. */
export function Dashboard() {
  const tab = useDashboardTab((s) => s.tab);
  const label = DASHBOARD_TABS.find((t) => t.id === tab)?.label ?? "Overview";
  return (
    <section className="rounded-2xl border border-line bg-white p-8 text-center">
      <BarChart3 aria-hidden className="mx-auto size-8 text-dim" />
      <h2 className="mt-3 text-base font-semibold text-navy">{label}</h2>
      <p className="mt-1 text-sm text-muted">Analytics for this company will show here.</p>
    </section>
  );
}
