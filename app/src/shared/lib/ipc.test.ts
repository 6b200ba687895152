import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The bridge reads `window` at call time; a plain object is enough for the node environment.
const invokeMock = vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>();
(globalThis as { window?: unknown }).window = { __VQ_MOCK_HOST__: { invoke: invokeMock } };

const { ipc, setUnauthorizedHandler } = await import("./ipc");
const { IpcError } = await import("./errors");
const bridge = await import("./bridge");

async function failureOf(promise: Promise<unknown>): Promise<InstanceType<typeof IpcError>> {
  try {
    await promise;
  } catch (e) {
    expect(e).toBeInstanceOf(IpcError);
    return e as InstanceType<typeof IpcError>;
  }
  throw new Error("call did not fail");
}

beforeEach(() => {
  invokeMock.mockReset();
  setUnauthorizedHandler(null);
});
afterEach(() => setUnauthorizedHandler(null));

describe("failure rule", () => {
  const cid = "0190a0b2-1c2d-7e3f-8a9b-0c1d2e3f4a5b";
  it.each([
    {
      name: "shell text (unknown command)",
      failure: "Command tally_foo not found",
      expected: { code: "VQ-UI-IPC-001", type: "internal", correlationId: "unknown", message: "Command tally_foo not found" },
    },
    {
      name: "invalid-args text",
      failure: "invalid args `companyId` for command `tally_set_active_company`: command tally_set_active_company missing required key companyId",
      expected: { code: "VQ-UI-IPC-001", type: "internal", correlationId: "unknown", message: "invalid args `companyId` for command `tally_set_active_company`: command tally_set_active_company missing required key companyId" },
    },
    {
      name: "object without a text code",
      failure: { type: "internal", code: 42 },
      expected: { code: "VQ-UI-IPC-001", type: "internal", correlationId: "unknown", message: "IPC failure" },
    },
    { name: "null", failure: null, expected: { code: "VQ-UI-IPC-001", message: "IPC failure" } },
    { name: "number", failure: 7, expected: { code: "VQ-UI-IPC-001", message: "IPC failure" } },
    {
      name: "command error keeps its fields",
      failure: { type: "invalid_input", code: "VQ-INT-413", correlation_id: cid, detail: "Batch too large; chunk and resend." },
      expected: { code: "VQ-INT-413", type: "invalid_input", correlationId: cid, detail: "Batch too large; chunk and resend.", message: "Batch too large; chunk and resend." },
    },
  ])("$name", async ({ failure, expected }) => {
    invokeMock.mockRejectedValueOnce(failure);
    const err = await failureOf(ipc.tallyConnection());
    expect(err.name).toBe("IpcError");
    expect(err).toMatchObject(expected);
  });

  it("runs the unauthorized handler first and still fails the call", async () => {
    const order: string[] = [];
    setUnauthorizedHandler(() => order.push("handler"));
    invokeMock.mockRejectedValueOnce({ type: "unauthenticated", code: "VQ-UPLOAD-401", correlation_id: cid });
    const p = ipc.uploadsCompanyUsage().catch((e) => {
      order.push("rejected");
      throw e;
    });
    const err = await failureOf(p);
    expect(order).toEqual(["handler", "rejected"]);
    expect(err.code).toBe("VQ-UPLOAD-401");
    expect(err.message).toBe("Please sign in to Velquor to continue.");
  });

  it("runs no handler for other kinds, and a later registration replaces the earlier", async () => {
    const first = vi.fn();
    const second = vi.fn();
    setUnauthorizedHandler(first);
    setUnauthorizedHandler(second);
    invokeMock.mockRejectedValueOnce({ type: "cloud_unavailable", code: "VQ-AUTH-NET-001", correlation_id: cid });
    await failureOf(ipc.authSession());
    expect(second).not.toHaveBeenCalled();
    invokeMock.mockRejectedValueOnce({ type: "unauthenticated", code: "VQ-AUTH-401", correlation_id: cid });
    await failureOf(ipc.authSession());
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("resolves with the result unchanged", async () => {
    const value = { name: "vq-application", version: "0.8.1", build_profile: "release" };
    invokeMock.mockResolvedValueOnce(value);
    await expect(ipc.appInfo()).resolves.toBe(value);
    expect(invokeMock).toHaveBeenCalledWith("app_info", {});
  });
});

describe("message precedence", () => {
  it.each([
    { payload: { type: "tally_unreachable", code: "VQ-TALLY-NET-001", detail: "Tally said no" }, message: "Tally said no" },
    { payload: { type: "tally_unreachable", code: "VQ-TALLY-NET-001" }, message: "Can't reach Tally. Open Tally Prime and try again." },
    { payload: { type: "cloud_unavailable", code: "VQ-INT-NET" }, message: "Could not reach Velquor services. Check your connection and try again." },
    { payload: { type: "unauthenticated", code: "VQ-INT-401" }, message: "Your session expired. Please sign in again." },
    { payload: { type: "tally_unreachable", code: "VQ-OTHER" }, message: "Can't reach Tally. Open Tally Prime and ensure port 9000 is enabled, then try again." },
    { payload: { type: "tally_protocol", code: "VQ-TALLY-PROTO" }, message: "Tally returned an unexpected response. Please try again." },
    { payload: { type: "unauthenticated", code: "VQ-AUTH-401" }, message: "Please sign in to Velquor to continue." },
    { payload: { type: "cloud_unavailable", code: "VQ-DASH-NET-001" }, message: "Velquor services are temporarily unreachable. Check your connection and try again." },
    { payload: { type: "invalid_input", code: "VQ-SYNC-BUSY" }, message: "The request was rejected." },
    { payload: { type: "internal", code: "VQ-PUSH-STORE" }, message: "Something went wrong. Please try again." },
    { payload: { type: "mystery", code: "VQ-NEW-THING" }, message: "Something went wrong." },
    // No type at all: no type's text applies either.
    { payload: { code: "VQ-NEW-THING" }, message: "Something went wrong." },
    { payload: { code: "VQ-TALLY-NET-001" }, message: "Can't reach Tally. Open Tally Prime and try again." },
    // Inherited object members are no table entries.
    { payload: { type: "constructor", code: "toString" }, message: "Something went wrong." },
    // A blank detail would be an empty notice: the code's or type's text shows instead.
    { payload: { type: "invalid_input", code: "VQ-X", detail: "" }, message: "The request was rejected." },
    { payload: { type: "invalid_input", code: "VQ-X", detail: "  " }, message: "The request was rejected." },
  ])("$payload.code / $payload.type -> $message", async ({ payload, message }) => {
    invokeMock.mockRejectedValueOnce({ correlation_id: "c", ...payload });
    const err = await failureOf(ipc.tallyPushStart());
    expect(err.message).toBe(message);
  });

  it("keeps a blank detail as sent", async () => {
    invokeMock.mockRejectedValueOnce({ type: "invalid_input", code: "VQ-X", correlation_id: "c", detail: "" });
    expect((await failureOf(ipc.tallyPushStart())).detail).toBe("");
  });
});

describe("arguments", () => {
  beforeEach(() => {
    invokeMock.mockResolvedValue(null);
  });

  it.each([
    { name: "uploadsRetry without a type", run: () => ipc.uploadsRetry("9"), cmd: "uploads_retry", args: { id: "9" } },
    { name: "uploadsRetry with a type", run: () => ipc.uploadsRetry("9", "sales_invoices"), cmd: "uploads_retry", args: { id: "9", forceType: "sales_invoices" } },
    { name: "uploadsPushToTally without extras", run: () => ipc.uploadsPushToTally("purchase", "p-1", "Purchases"), cmd: "uploads_push_to_tally", args: { kind: "purchase", id: "p-1", expenseLedger: "Purchases" } },
    {
      name: "uploadsPushToTally with amounts and legs",
      run: () => ipc.uploadsPushToTally("sales", "s-1", "Sales", { total: 118 }, [{ ledger: "Sales", group: "", amount: 100 }]),
      cmd: "uploads_push_to_tally",
      args: { kind: "sales", id: "s-1", expenseLedger: "Sales", amounts: { total: 118 }, legs: [{ ledger: "Sales", group: "", amount: 100 }] },
    },
    { name: "uploadsSetClient with empty GSTIN", run: () => ipc.uploadsSetClient("4", "Acme", ""), cmd: "uploads_set_client", args: { id: "4", clientName: "Acme" } },
    { name: "uploadsBulkDelete", run: () => ipc.uploadsBulkDelete([1, 2]), cmd: "uploads_bulk_destroy", args: { ids: [1, 2] } },
    { name: "uploadsCreateVendorLedger without party", run: () => ipc.uploadsCreateVendorLedger({ name: "V", group: "Sundry Creditors" }), cmd: "uploads_create_vendor_ledger", args: { draft: { name: "V", group: "Sundry Creditors" } } },
    { name: "authVerifyOtp", run: () => ipc.authVerifyOtp("a@b.in", "123456"), cmd: "auth_verify_otp", args: { email: "a@b.in", otpCode: "123456" } },
    { name: "tallyConnect", run: () => ipc.tallyConnect("Acme", 7), cmd: "tally_connect", args: { name: "Acme", companyId: 7 } },
    { name: "tallyPushSession", run: () => ipc.tallyPushSession("s"), cmd: "tally_push_session", args: { sessionId: "s" } },
    { name: "uploadsList", run: () => ipc.uploadsList({ page: 1, per_page: 5 }), cmd: "uploads_list", args: { query: { page: 1, per_page: 5 } } },
  ])("$name", async ({ run, cmd, args }) => {
    await run();
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock.mock.calls[0][0]).toBe(cmd);
    expect(invokeMock.mock.calls[0][1]).toStrictEqual(args);
  });

  it("has one function per command, 54 distinct names", async () => {
    const names = new Set<string>();
    for (const fn of Object.values(ipc)) {
      invokeMock.mockClear();
      const f = fn as (...a: unknown[]) => Promise<unknown>;
      await f("x", "y", "z").catch(() => {});
      names.add(invokeMock.mock.calls[0][0]);
    }
    expect(Object.keys(ipc)).toHaveLength(54);
    expect(names.size).toBe(54);
  });

  it("passes a channel for upload progress, forwards its messages and closes it when settled", async () => {
    let channelId = 0;
    invokeMock.mockImplementationOnce(async (_cmd, a) => {
      channelId = (a.onProgress as { __vqChannel: number }).__vqChannel;
      window.__vqHost!.channel(channelId, { sent: 10, total: 40 });
      window.__vqHost!.channel(channelId, { sent: 40, total: 40 });
      return { name: "a.pdf", file_path: "/x/a.pdf", s3_key: "k" };
    });
    const progress: Array<[number, number]> = [];
    const before = bridge.openChannelCount();
    const item = await ipc.uploadsUploadFile("/x/a.pdf", (s, t) => progress.push([s, t]));
    expect(item.s3_key).toBe("k");
    expect(channelId).toBeGreaterThan(0);
    expect(progress).toEqual([[10, 40], [40, 40]]);
    expect(bridge.openChannelCount()).toBe(before);
    // Late messages after settling reach nobody.
    window.__vqHost!.channel(channelId, { sent: 1, total: 1 });
    expect(progress).toHaveLength(2);
  });

  it("gives every upload call a fresh channel, also when it fails", async () => {
    const ids: number[] = [];
    invokeMock.mockImplementation(async (_cmd, a) => {
      ids.push((a.onProgress as { __vqChannel: number }).__vqChannel);
      throw { type: "invalid_input", code: "VQ-UPLOAD-READ", correlation_id: "c", detail: "cannot read" };
    });
    const before = bridge.openChannelCount();
    await failureOf(ipc.uploadsUploadFile("/a"));
    await failureOf(ipc.uploadsUploadFile("/b"));
    expect(new Set(ids).size).toBe(2);
    expect(bridge.openChannelCount()).toBe(before);
  });
});
