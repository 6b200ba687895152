// The Tally data layer: the probes, the push status and history, and the push actions.
import { useCallback, useEffect, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { create } from "zustand";
import { listen } from "../../shared/lib/bridge";
import { ipc } from "../../shared/lib/ipc";
import { toast } from "../../shared/lib/toast";
import type { PushSnapshot } from "../../shared/lib/types";
import { useActiveCompany, useActiveCompanyId } from "../company";
import { companyWebBase } from "./pushUi";

/** The views of the Tally section; the shell owns which one shows. */
export type TallyView = "overview" | "import" | "activity";

/** The sync-start flags: set from the click until the new session shows or the watchdog fires. */
interface SyncStartState {
  syncStarting: boolean;
  syncStartedFrom: string | null;
  syncStartedAtMs: number | null;
  beginSyncStart: (sessionId: string | null) => void;
  endSyncStart: () => void;
}

export const useSyncStart = create<SyncStartState>((set) => ({
  syncStarting: false,
  syncStartedFrom: null,
  syncStartedAtMs: null,
  beginSyncStart: (sessionId) =>
    set({ syncStarting: true, syncStartedFrom: sessionId, syncStartedAtMs: Date.now() }),
  endSyncStart: () => set({ syncStarting: false, syncStartedFrom: null }),
}));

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

export function useTallyActions() {
  const client = useQueryClient();
  const refreshConnection = useCallback(
    () => client.invalidateQueries({ queryKey: ["tally-connection"] }),
    [client],
  );
  return { refreshConnection };
}

/** The open company as Tally reports it. */
export function useCompanies() {
  const conn = useConnection();
  return { company: conn.data?.company ?? null, connected: conn.data?.connected === true };
}

function invalidateBinding(client: ReturnType<typeof useQueryClient>): void {
  for (const key of ["tally-link-status", "tally-connection", "tally-push-history", "tally-push-status"]) {
    void client.invalidateQueries({ queryKey: [key] });
  }
}

export function useConnectTally() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ name, companyId }: { name: string; companyId: number }) => ipc.tallyConnect(name, companyId),
    retry: false,
    onSuccess: () => invalidateBinding(client),
  });
}

export function useDisconnectTally() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: () => ipc.tallyDisconnect(),
    retry: false,
    onSuccess: () => invalidateBinding(client),
  });
}

/** The active company's address in the web application, or null. */
export function useCompanyWebBase(): string | null {
  return companyWebBase(useActiveCompany().data?.company_seo);
}

/** Whole seconds since `anchor`, ticking every second while `active`; null without a valid anchor. */
export function useElapsedSince(anchor: string | number | null | undefined, active: boolean): number | null {
  const at = anchor === null || anchor === undefined ? NaN : typeof anchor === "number" ? anchor : Date.parse(anchor);
  const valid = active && Number.isFinite(at);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!valid) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [valid, at]);
  return valid ? Math.max(0, Math.floor((now - at) / 1000)) : null;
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
  const starting = useSyncStart((s) => s.syncStarting);
  const startedFrom = useSyncStart((s) => s.syncStartedFrom);
  const startedClickMs = useSyncStart((s) => s.syncStartedAtMs);

  // The starting state ends once the new session shows, or after the watchdog.
  useEffect(() => {
    if (!starting || !snapshot) return;
    const sid = snapshot.session_id ?? null;
    if (snapshot.state === "running" || (sid !== null && sid !== startedFrom)) {
      useSyncStart.getState().endSyncStart();
    }
  }, [starting, snapshot, startedFrom]);

  useEffect(() => {
    if (!starting || startedClickMs === null) return;
    const left = Math.max(0, startedClickMs + START_WATCHDOG_MS - Date.now());
    const t = setTimeout(() => useSyncStart.getState().endSyncStart(), left);
    return () => clearTimeout(t);
  }, [starting, startedClickMs]);

  const run = useCallback(
    async (command: () => Promise<string | null>) => {
      const ui = useSyncStart.getState();
      const current = client.getQueryData<PushSnapshot>(["tally-push-status", activeCompanyIdIn(client)]);
      ui.beginSyncStart(current?.session_id ?? null);
      try {
        const sessionId = await command();
        if (sessionId === null) {
          useSyncStart.getState().endSyncStart();
          toast.info("Already up to date — nothing new to sync.");
        }
        invalidatePush(client);
        return sessionId;
      } catch (err) {
        useSyncStart.getState().endSyncStart();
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
