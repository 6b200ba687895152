import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IpcError } from "./errors";
import { TOAST_LIFETIME_MS, toast, toastFailure, useToast } from "./toast";

beforeEach(() => {
  vi.useFakeTimers();
  useToast.setState({ toasts: [] });
});
afterEach(() => vi.useRealTimers());

const messages = () => useToast.getState().toasts.map((t) => t.message);

describe("toasts", () => {
  it("keeps raise order, counts ids up and removes each 5000 ms after it was raised", () => {
    const a = toast.success("saved");
    vi.advanceTimersByTime(2000);
    const b = toast.error("failed");
    const c = toast.info("note");
    expect(b).toBe(a + 1);
    expect(c).toBe(b + 1);
    expect(useToast.getState().toasts.map((t) => t.type)).toEqual(["success", "error", "info"]);
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 2001);
    expect(messages()).toEqual(["saved", "failed", "note"]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(["failed", "note"]);
    vi.advanceTimersByTime(1999);
    expect(messages()).toEqual(["failed", "note"]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual([]);
  });

  it("removes a dismissed notice at once; its timer later removes nothing else", () => {
    const a = toast.error("one");
    useToast.getState().dismiss(a);
    expect(messages()).toEqual([]);
    vi.advanceTimersByTime(1000);
    const b = toast.error("two");
    expect(b).not.toBe(a);
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 1000);
    expect(messages()).toEqual(["two"]);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual([]);
  });
});

describe("toastFailure", () => {
  const failure = (type: string, code: string, detail?: string) =>
    new IpcError({ type, code, correlation_id: "c", ...(detail ? { detail } : {}) });
  it.each([
    ["a command error's message", failure("invalid_input", "VQ-SYNC-BUSY", "A sync is already running."), ["A sync is already running."]],
    ["a code's own text", failure("cloud_unavailable", "VQ-INT-NET"), ["Could not reach Velquor services. Check your connection and try again."]],
    ["a thrown error's message", new Error("disk full"), ["disk full"]],
    ["the fallback for a value without a message", { nothing: true }, ["Could not do it"]],
    // The session-expiry action raises its own notice; a second one would say the same again.
    ["nothing for a refused session", failure("unauthenticated", "VQ-INT-401"), []],
  ])("raises %s", (_, err, want) => {
    toastFailure(err, "Could not do it");
    expect(useToast.getState().toasts.map((t) => [t.type, t.message])).toEqual(want.map((m) => ["error", m]));
  });
});
