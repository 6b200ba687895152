import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>();
(globalThis as { window?: unknown }).window = { __VQ_MOCK_HOST__: { invoke } };
const { useAuth, SESSION_EXPIRED_MESSAGE } = await import("./useAuth");
const { useToast } = await import("../../shared/lib/toast");
const { queryClient } = await import("../../shared/lib/queryClient");

beforeEach(() => {
  invoke.mockReset();
  useToast.setState({ toasts: [] });
  useAuth.setState({ status: "loading", userEmail: null, companyName: null, mode: "password", otpEmail: null, otpSent: false });
});

describe("useAuth", () => {
  it.each([
    [{ signed_in: true, tenant_id: null, user_email: "a@b.in", company_name: "Acme" }, "authenticated"],
    [{ signed_in: false, tenant_id: null, user_email: null, company_name: null }, "unauthenticated"],
  ])("init reads the saved session", async (answer, status) => {
    invoke.mockResolvedValueOnce(answer);
    await useAuth.getState().init();
    expect(useAuth.getState().status).toBe(status);
    expect(invoke).toHaveBeenCalledWith("auth_session", {});
  });

  it("a failed session check counts as signed out", async () => {
    invoke.mockRejectedValueOnce({ type: "cloud_unavailable", code: "VQ-AUTH-NET-001", correlation_id: "c" });
    await useAuth.getState().init();
    expect(useAuth.getState().status).toBe("unauthenticated");
  });

  it("expireSession signs a signed-in user out with the toast, and does nothing otherwise", () => {
    useAuth.getState().expireSession();
    expect(useAuth.getState().status).toBe("loading");
    expect(useToast.getState().toasts).toHaveLength(0);

    useAuth.setState({ status: "authenticated", userEmail: "a@b.in", otpSent: true, otpEmail: "a@b.in", mode: "otp_email" });
    useAuth.getState().expireSession();
    expect(useAuth.getState()).toMatchObject({ status: "unauthenticated", userEmail: null, otpSent: false, otpEmail: null, mode: "password" });
    expect(useToast.getState().toasts.map((t) => [t.type, t.message])).toEqual([["error", SESSION_EXPIRED_MESSAGE]]);
    expect(invoke).not.toHaveBeenCalled();
  });

  it("signOut resets even when the back end fails", async () => {
    useAuth.setState({ status: "authenticated", userEmail: "a@b.in" });
    invoke.mockRejectedValueOnce("Command auth_sign_out not found");
    await useAuth.getState().signOut();
    expect(invoke).toHaveBeenCalledWith("auth_sign_out", {});
    expect(useAuth.getState()).toMatchObject({ status: "unauthenticated", userEmail: null });
  });

  it.each([
    ["signing out", async () => useAuth.getState().signOut()],
    ["an expired session", async () => useAuth.getState().expireSession()],
    ["signing in", async () => useAuth.getState().setSignedIn("b@c.in", null)],
  ])("%s leaves nothing of the earlier account in the query cache", async (_name, change) => {
    useAuth.setState({ status: "authenticated", userEmail: "a@b.in" });
    invoke.mockResolvedValue(null);
    queryClient.setQueryData(["auth-companies"], [{ id: 7, name: "Acme Traders" }]);
    queryClient.setQueryData(["dashboard", 7, "overview_cards"], { total_bank_balance: 1 });
    await change();
    expect(queryClient.getQueryCache().getAll()).toEqual([]);
  });
});
