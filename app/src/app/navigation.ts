// The one navigation store of the workspace: which view the content area shows, and the past sync session
// the sync screen shows read-only. Features never read it; the shell hands them what they need as props.
import { create } from "zustand";
import { ipc } from "../shared/lib/ipc";
import type { TallyView } from "../features/tally";

export type DashboardView = TallyView | "dashboard" | "uploads" | "auditor";
export type RailSection = "tally" | "dashboard" | "velq-auditor" | "velq-uploads";

export const RAIL_SECTIONS: readonly { id: RailSection; label: string }[] = [
  { id: "tally", label: "Tally" },
  { id: "dashboard", label: "Dashboard" },
  { id: "velq-auditor", label: "Velq Auditor" },
  { id: "velq-uploads", label: "VelqUploads" },
];

export const SECTION_DEFAULT_VIEW: Readonly<Record<RailSection, DashboardView>> = {
  tally: "overview",
  dashboard: "dashboard",
  "velq-auditor": "auditor",
  "velq-uploads": "uploads",
};

export function sectionOfView(view: DashboardView): RailSection {
  switch (view) {
    case "dashboard":
      return "dashboard";
    case "auditor":
      return "velq-auditor";
    case "uploads":
      return "velq-uploads";
    default:
      return "tally";
  }
}

/** Every navigation asks the back end for an update check; it decides whether to really check. */
function navigationUpdateCheck(): void {
  ipc.updateCheck().catch(() => {});
}

interface NavigationState {
  view: DashboardView;
  historySessionId: string | null;
  setView: (view: DashboardView) => void;
  openHistory: (sessionId: string | null) => void;
}

export const useNavigation = create<NavigationState>((set) => ({
  view: "overview",
  historySessionId: null,
  setView: (view) => {
    navigationUpdateCheck();
    set({ view, historySessionId: null });
  },
  openHistory: (sessionId) => {
    navigationUpdateCheck();
    set({ historySessionId: sessionId, view: "import" });
  },
}));
