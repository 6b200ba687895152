import { PanelRow, PanelTitle } from "../../shared/ui/SidebarPanel";
import { DASHBOARD_TABS, useDashboardTab } from "./tabs";

/** The sidebar panel of the dashboard section: one row per tab. */
export function DashboardPanel() {
  const tab = useDashboardTab((s) => s.tab);
  const setTab = useDashboardTab((s) => s.setTab);
  return (
    <div className="flex flex-col gap-0.5">
      <PanelTitle>Dashboard</PanelTitle>
      {DASHBOARD_TABS.map((t) => (
        <PanelRow key={t.id} icon={t.icon} label={t.label} active={tab === t.id} onClick={() => setTab(t.id)} />
      ))}
    </div>
  );
}
