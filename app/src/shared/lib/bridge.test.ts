import { beforeEach, describe, expect, it, vi } from "vitest";

const postMessage = vi.fn<(msg: unknown) => Promise<unknown>>();
(globalThis as { window?: unknown }).window = { webkit: { messageHandlers: { vq: { postMessage } } } };
const bridge = await import("./bridge");

beforeEach(() => {
  postMessage.mockReset();
});

describe("calls through the WebKit handler", () => {
  it("sends {cmd, args} as plain JSON and resolves with the envelope's value", async () => {
    postMessage.mockResolvedValueOnce({ ok: true, value: { a: 1 } });
    const ch = new bridge.Channel();
    await expect(bridge.call("uploads_upload_file", { path: "/p", onProgress: ch, skip: undefined })).resolves.toEqual({ a: 1 });
    expect(postMessage).toHaveBeenCalledWith({ cmd: "uploads_upload_file", args: { path: "/p", onProgress: { __vqChannel: ch.id } } });
    ch.close();
  });

  it.each([
    { reply: { ok: false, error: { type: "internal", code: "VQ-PUSH-STORE", correlation_id: "c" } }, rejection: { type: "internal", code: "VQ-PUSH-STORE", correlation_id: "c" } },
    { reply: { ok: false, error: "Command nope not found" }, rejection: "Command nope not found" },
    { reply: { ok: true }, value: null },
    { reply: "garbage", rejection: "malformed reply from the desktop host" },
  ])("envelope $reply", async ({ reply, rejection, value }) => {
    postMessage.mockResolvedValueOnce(reply);
    const p = bridge.call("x");
    if (rejection !== undefined) await expect(p).rejects.toEqual(rejection);
    else await expect(p).resolves.toEqual(value);
  });

  it("turns a refused message into its text", async () => {
    postMessage.mockRejectedValueOnce(new Error("handler refused"));
    await expect(bridge.call("x")).rejects.toBe("handler refused");
  });

  it("sends a bytes payload as base64", async () => {
    postMessage.mockResolvedValueOnce({ ok: true, value: null });
    await bridge.callBytes("c", new Uint8Array([0, 255, 65]));
    expect(postMessage).toHaveBeenCalledWith({ cmd: "c", bytes: "AP9B" });
  });

  it("checks the file dialog's answer", async () => {
    postMessage.mockResolvedValueOnce({ ok: true, value: ["/a.pdf"] });
    await expect(bridge.openDialog({ multiple: true, filters: [] })).resolves.toEqual(["/a.pdf"]);
    expect(postMessage).toHaveBeenLastCalledWith({ cmd: "shell:open_dialog", args: { multiple: true, filters: [] } });
    postMessage.mockResolvedValueOnce({ ok: true, value: null });
    await expect(bridge.openDialog({ multiple: false, filters: [] })).resolves.toBeNull();
    postMessage.mockResolvedValueOnce({ ok: true, value: [1] });
    await expect(bridge.openDialog({ multiple: false, filters: [] })).rejects.toBeTypeOf("string");
  });
});

describe("events", () => {
  it("delivers to every listener until it unlistens, surviving a throwing handler", () => {
    const seen: unknown[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const offBad = bridge.listen("vq-event", () => {
      throw new Error("boom");
    });
    const off = bridge.listen("vq-event", (p) => seen.push(p));
    window.__vqHost!.emit("vq-event", { type: "sync_completed", operation_id: "x" });
    window.__vqHost!.emit("other", 1);
    off();
    offBad();
    window.__vqHost!.emit("vq-event", 2);
    expect(seen).toEqual([{ type: "sync_completed", operation_id: "x" }]);
  });
});
