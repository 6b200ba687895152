import { create } from "zustand";
import { Activity, Droplets, Gauge, Percent, Rocket, ShieldCheck, Sparkles, TrendingUp, type LucideIcon } from "lucide-react";

export type DashboardTabId =
  | "overview"
  | "profitability"
  | "liquidity"
  | "efficiency"
  | "taxation"
  | "growth_performance"
  | "risk_compliance"
  | "velq_insights";

export interface DashboardTab {
  id: DashboardTabId;
  label: string;
  icon: LucideIcon;
}

export const DASHBOARD_TABS: readonly DashboardTab[] = [
  { id: "overview", label: "Overview", icon: Gauge },
  { id: "profitability", label: "Profitability", icon: TrendingUp },
  { id: "liquidity", label: "Liquidity", icon: Droplets },
  { id: "efficiency", label: "Efficiency", icon: Activity },
  { id: "taxation", label: "Taxation", icon: Percent },
  { id: "growth_performance", label: "Growth & Performance", icon: Rocket },
  { id: "risk_compliance", label: "Risk & Compliance", icon: ShieldCheck },
  { id: "velq_insights", label: "VelqInsights", icon: Sparkles },
];

interface DashboardTabState {
  tab: DashboardTabId;
  setTab: (tab: DashboardTabId) => void;
}

export const useDashboardTab = create<DashboardTabState>((set) => ({
  tab: "overview",
  setTab: (tab) => set({ tab }),
}));
