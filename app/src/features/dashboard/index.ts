// What the rest of the front end may use of the dashboard feature.
export { Dashboard } from "./Dashboard";
export { DashboardPanel } from "./DashboardPanel";
export { DASHBOARD_TABS, useDashboardTab, type DashboardTab, type DashboardTabId } from "./tabs";
