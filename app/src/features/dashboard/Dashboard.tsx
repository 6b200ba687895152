import { useIsFetching, useQueryClient } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { KpiTab, OverviewTab, VelqInsightsTab } from "./DashboardTabs";
import { DASHBOARD_TABS, useDashboardTab } from "./tabs";
import { KPI_TABS } from "./tiles";
import { DASHBOARD_KEY } from "./useDashboard";

/** The dashboard of the active company: a refresh toolbar over the current tab. */
export default function Dashboard() {
  const tab = useDashboardTab((s) => s.tab);
  const client = useQueryClient();
  const fetching = useIsFetching({ queryKey: [DASHBOARD_KEY] }) > 0;
  const label = DASHBOARD_TABS.find((t) => t.id === tab)?.label ?? "Overview";

  return (
    <div className="flex flex-col gap-5">
      <div className="flex items-center justify-between">
        <h2 className="text-base font-semibold text-navy">{label}</h2>
        <button
          type="button"
          title="Refresh — fetch the latest data from Velquor"
          disabled={fetching}
          // Every company's and every section's entry: those on screen refetch now, the others when shown.
          onClick={() => void client.invalidateQueries({ queryKey: [DASHBOARD_KEY] })}
          className="inline-flex h-9 items-center gap-2 rounded-lg border border-line bg-white px-3 text-sm font-medium text-navy transition-colors hover:bg-tint disabled:opacity-60"
        >
          <RefreshCw aria-hidden className={cn("size-4", fetching && "animate-spin")} /> Refresh
        </button>
      </div>
      {tab === "overview" ? <OverviewTab /> : tab === "velq_insights" ? <VelqInsightsTab /> : <KpiTab def={KPI_TABS[tab]} />}
    </div>
  );
}
