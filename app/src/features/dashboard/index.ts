// What the rest of the front end may use of the dashboard feature. The dashboard itself, with the chart
// library, is a chunk of its own that loads when the dashboard first opens.
import { lazy } from "react";

export const Dashboard = lazy(() => import("./Dashboard"));
export { DashboardPanel } from "./DashboardPanel";
export { DASHBOARD_TABS, useDashboardTab, type DashboardTab, type DashboardTabId } from "./tabs";
