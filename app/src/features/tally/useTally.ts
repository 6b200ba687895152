// The Tally data layer and the navigation store shared by every view.
import { useCallback, useEffect } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { create } from "zustand";
import { listen } from "../../shared/lib/bridge";
import { ipc } from "../../shared/lib/ipc";
import { toast } from "../../shared/lib/toast";
import type { PushSnapshot } from "../../shared/lib/types";
import { useActiveCompanyId } from "../company/useCompany";

export type DashboardView = "overview" | "dashboard" | "uploads" | "auditor" | "import" | "activity";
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

interface TallyUiState {
  view: DashboardView;
  historySessionId: string | null;
  syncStarting: boolean;
  syncStartedFrom: string | null;
  syncStartedAtMs: number | null;
  setView: (view: DashboardView) => void;
  openHistory: (sessionId: string | null) => void;
  beginSyncStart: (sessionId: string | null) => void;
  endSyncStart: () => void;
}

export const useTallyUi = create<TallyUiState>((set) => ({
  view: "overview",
  historySessionId: null,
  syncStarting: false,
  syncStartedFrom: null,
  syncStartedAtMs: null,
  setView: (view) => {
    navigationUpdateCheck();
    set({ view, historySessionId: null });
  },
  openHistory: (sessionId) => {
    navigationUpdateCheck();
    set({ historySessionId: sessionId, view: "import" });
  },
  beginSyncStart: (sessionId) =>
    set({ syncStarting: true, syncStartedFrom: sessionId, syncStartedAtMs: Date.now() }),
  endSyncStart: () => set({ syncStarting: false, syncStartedFrom: null }),
}));

const FIVE_MINUTES = 5 * 60 * 1000;
const PROBE_PERIOD_MS = 4000;
const START_WATCHDOG_MS = 600_000;

/** Tally's state, probed every 4 s also in the background; every view reads this one query. */
export function useConnection() {
  return useQuery({
    queryKey: ["tally-connection"],
    queryFn: () => ipc.tallyConnection(),
    refetchInterval: PROBE_PERIOD_MS,
    refetchIntervalInBackground: true,
    retry: false,
  });
}

export function useLinkStatus() {
  return useQuery({
    queryKey: ["tally-link-status"],
    queryFn: () => ipc.tallyLinkStatus(),
    refetchInterval: PROBE_PERIOD_MS,
    refetchIntervalInBackground: true,
    retry: false,
  });
}

export function useAuthCompanies() {
  return useQuery({
    queryKey: ["auth-companies"],
    queryFn: () => ipc.authCompanies(),
    staleTime: FIVE_MINUTES,
    retry: false,
  });
}

export function useTallyActions() {
  const client = useQueryClient();
  const refreshConnection = useCallback(
    () => client.invalidateQueries({ queryKey: ["tally-connection"] }),
    [client],
  );
  return { refreshConnection };
}

function invalidatePush(client: ReturnType<typeof useQueryClient>): void {
  void client.invalidateQueries({ queryKey: ["tally-push-status"] });
  void client.invalidateQueries({ queryKey: ["tally-push-history"] });
}

/** While mounted, every "vq-event" refreshes the push status and history (the payload is not read). */
export function useSyncEventBridge(): void {
  const client = useQueryClient();
  useEffect(() => listen("vq-event", () => invalidatePush(client)), [client]);
}

export function usePushStatus() {
  const companyId = useActiveCompanyId();
  return useQuery({
    queryKey: ["tally-push-status", companyId],
    queryFn: () => ipc.tallyPushStatus(),
    retry: false,
    refetchInterval: (q) => (q.state.data?.state === "running" ? 800 : false),
  });
}

export function usePushHistory() {
  const companyId = useActiveCompanyId();
  return useQuery({
    queryKey: ["tally-push-history", companyId],
    queryFn: () => ipc.tallyPushHistory(),
    retry: false,
    refetchInterval: (q) => (q.state.data?.some((r) => r.state === "running") ? 1500 : false),
  });
}

export function usePushSession(sessionId: string | null) {
  return useQuery({
    queryKey: ["tally-push-session", sessionId],
    queryFn: () => ipc.tallyPushSession(sessionId!),
    enabled: sessionId !== null,
    retry: false,
    refetchInterval: (q) => (q.state.data?.state === "running" ? 1000 : false),
  });
}

/** The push state of the active company and its actions. */
export function usePush() {
  const client = useQueryClient();
  const status = usePushStatus();
  const snapshot: PushSnapshot | null = status.data ?? null;
  const starting = useTallyUi((s) => s.syncStarting);
  const startedFrom = useTallyUi((s) => s.syncStartedFrom);
  const startedClickMs = useTallyUi((s) => s.syncStartedAtMs);

  // The starting state ends once the new session shows, or after the watchdog.
  useEffect(() => {
    if (!starting || !snapshot) return;
    const sid = snapshot.session_id ?? null;
    if (snapshot.state === "running" || (sid !== null && sid !== startedFrom)) {
      useTallyUi.getState().endSyncStart();
    }
  }, [starting, snapshot, startedFrom]);

  useEffect(() => {
    if (!starting || startedClickMs === null) return;
    const left = Math.max(0, startedClickMs + START_WATCHDOG_MS - Date.now());
    const t = setTimeout(() => useTallyUi.getState().endSyncStart(), left);
    return () => clearTimeout(t);
  }, [starting, startedClickMs]);

  const run = useCallback(
    async (command: () => Promise<string | null>) => {
      const ui = useTallyUi.getState();
      const current = client.getQueryData<PushSnapshot>(["tally-push-status", activeCompanyIdIn(client)]);
      ui.beginSyncStart(current?.session_id ?? null);
      try {
        const sessionId = await command();
        if (sessionId === null) {
          useTallyUi.getState().endSyncStart();
          toast.info("Already up to date — nothing new to sync.");
        }
        invalidatePush(client);
        return sessionId;
      } catch (err) {
        useTallyUi.getState().endSyncStart();
        throw err;
      }
    },
    [client],
  );

  const start = useCallback(() => run(ipc.tallyPushStart), [run]);
  const reimportAll = useCallback(() => run(ipc.tallyPushReimportAll), [run]);
  const retryFailed = useCallback(async () => {
    await ipc.tallyPushRetryFailed();
    invalidatePush(client);
  }, [client]);
  const cancel = useCallback(async () => {
    await ipc.tallyPushCancel();
    invalidatePush(client);
  }, [client]);

  return { snapshot, starting, startedClickMs, start, reimportAll, retryFailed, cancel };
}

function activeCompanyIdIn(client: ReturnType<typeof useQueryClient>): number | null {
  return client.getQueryData<{ id: number } | null>(["active-company"])?.id ?? null;
}
