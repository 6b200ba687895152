// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";

const invoke = vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>();
window.__VQ_MOCK_HOST__ = { invoke };
const { usePush, useSyncStart } = await import("./useTally");
const { useToast } = await import("../../shared/lib/toast");

const IDLE = { state: "done", session_id: "old", groups: [], total: 0, applied: 0, failed: 0, skipped: 0, in_progress: 0, coming_soon: 0 };

function wrapper(client = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

let answers: Record<string, unknown>;
beforeEach(() => {
  answers = { update_check: null, tally_push_status: IDLE, tally_active_company: null };
  invoke.mockReset();
  invoke.mockImplementation(async (cmd) => (cmd in answers ? answers[cmd] : Promise.reject(`Command ${cmd} not found`)));
  useToast.setState({ toasts: [] });
  useSyncStart.setState({ syncStarting: false, syncStartedFrom: null, syncStartedAtMs: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("usePush starting state", () => {
  it("a null answer ends the start at once with the notice", async () => {
    answers.tally_push_start = null;
    const { result } = renderHook(() => usePush(), { wrapper: wrapper() });
    await waitFor(() => expect(result.current.snapshot).not.toBeNull());
    await act(async () => {
      await expect(result.current.start()).resolves.toBeNull();
    });
    expect(result.current.starting).toBe(false);
    expect(useToast.getState().toasts.map((t) => t.message)).toEqual(["Already up to date — nothing new to sync."]);
  });

  it("stays starting until a new session shows", async () => {
    answers.tally_push_start = "new";
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const { result } = renderHook(() => usePush(), { wrapper: wrapper(client) });
    await waitFor(() => expect(result.current.snapshot).not.toBeNull());
    await act(async () => {
      await result.current.start();
    });
    // The refetch after the start still shows the old finished session.
    await waitFor(() => expect(invoke.mock.calls.filter(([c]) => c === "tally_push_status").length).toBeGreaterThan(1));
    expect(useSyncStart.getState().syncStartedFrom).toBe("old");
    expect(result.current.starting).toBe(true);
    answers.tally_push_status = { ...IDLE, state: "running", session_id: "new" };
    await act(async () => {
      await client.invalidateQueries({ queryKey: ["tally-push-status"] });
    });
    await waitFor(() => expect(result.current.starting).toBe(false));
  });

  it("a failed start ends the starting state and passes the error on", async () => {
    answers.tally_push_start = Promise.reject({ type: "invalid_input", code: "VQ-SYNC-BUSY", correlation_id: "c", detail: "A sync is already running." });
    (answers.tally_push_start as Promise<unknown>).catch(() => {});
    const { result } = renderHook(() => usePush(), { wrapper: wrapper() });
    await act(async () => {
      await expect(result.current.start()).rejects.toMatchObject({ code: "VQ-SYNC-BUSY", message: "A sync is already running." });
    });
    expect(result.current.starting).toBe(false);
  });

  it("a start whose session never shows ends after 10 minutes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    renderHook(() => usePush(), { wrapper: wrapper() });
    act(() => useSyncStart.getState().beginSyncStart("old"));
    await act(async () => {
      vi.advanceTimersByTime(599_000);
    });
    expect(useSyncStart.getState().syncStarting).toBe(true);
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(useSyncStart.getState().syncStarting).toBe(false);
  });
});
