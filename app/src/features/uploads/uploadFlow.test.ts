import { beforeEach, describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";

const invoke = vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>();
(globalThis as { window?: unknown }).window ??= globalThis;
(window as unknown as { __VQ_MOCK_HOST__: unknown }).__VQ_MOCK_HOST__ = { invoke };
const { dedupeByName, entryState, progressFor, retrySubmit, runLimited, uploadPaths, MAX_PARALLEL_UPLOADS } = await import("./uploadFlow");
const { useUploadTray } = await import("./useUploadTray");
const { useToast } = await import("../../shared/lib/toast");

const toasts = () => useToast.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const states = () => useUploadTray.getState().files.map(entryState);

beforeEach(() => {
  invoke.mockReset();
  useToast.setState({ toasts: [] });
  useUploadTray.setState({ files: [], busy: false });
});

describe("pure rules", () => {
  it("keeps the first path of each base name", () => {
    expect(dedupeByName(["/a/x.pdf", "C:\\b\\x.pdf", "/a/y.pdf"])).toEqual({ kept: ["/a/x.pdf", "/a/y.pdf"], dropped: true });
    expect(dedupeByName(["/a/x.pdf", "/a/X.pdf"])).toEqual({ kept: ["/a/x.pdf", "/a/X.pdf"], dropped: false });
  });

  it.each([
    [50, 100, 0, 50],
    [100, 100, 40, 99],
    [5, 0, 40, 40],
    [1, 3, 0, 33],
  ])("progress %d of %d (was %d) -> %d", (sent, total, prev, want) => {
    expect(progressFor(sent, total, prev)).toBe(want);
  });

  it("runs at most the limit at once and keeps the order of results", async () => {
    let running = 0;
    let peak = 0;
    const out = await runLimited([1, 2, 3, 4, 5, 6, 7, 8, 9], MAX_PARALLEL_UPLOADS, async (n) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 5 + (n % 3)));
      running--;
      if (n === 5) throw new Error("five");
      return n * 10;
    });
    expect(peak).toBe(4);
    expect(out.map((r) => (r.status === "fulfilled" ? r.value : "x"))).toEqual([10, 20, 30, 40, "x", 60, 70, 80, 90]);
  });
});

describe("tray state machine", () => {
  const item = (p: string) => ({ name: p.slice(p.lastIndexOf("/") + 1), file_path: `co/${p}`, s3_key: `k${p}` });

  it("a refused registration is not ready for review, and a retry submits only the uploaded files", async () => {
    let create = 0;
    invoke.mockImplementation(async (cmd, args) => {
      if (cmd === "uploads_upload_file") {
        if (args.path === "/d/bad.pdf") throw { type: "cloud_unavailable", code: "VQ-UPLOAD-NET-001", correlation_id: "c", detail: "Network down" };
        return item(args.path as string);
      }
      if (cmd === "uploads_create") {
        create++;
        if (create === 1) throw { type: "invalid_input", code: "VQ-UPLOAD-REJECTED", correlation_id: "c", detail: "Upload limit reached for your plan" };
        return {};
      }
      throw new Error(cmd);
    });
    const client = new QueryClient();
    await uploadPaths(client, ["/d/a.pdf", "/d/bad.pdf", "/d/b.pdf"]);
    expect(states()).toEqual(["not_submitted", "failed", "not_submitted"]);
    expect(useUploadTray.getState().files[0].submitError).toBe("Upload limit reached for your plan");
    expect(toasts()).toEqual(["error: Upload limit reached for your plan"]);
    expect(useUploadTray.getState().busy).toBe(false);

    await retrySubmit(client);
    expect(states()).toEqual(["ready", "failed", "ready"]);
    const creates = invoke.mock.calls.filter(([c]) => c === "uploads_create").map(([, a]) => a);
    expect(creates[1]).toEqual({ items: [item("/d/a.pdf"), item("/d/b.pdf")] });
    expect(invoke.mock.calls.filter(([c]) => c === "uploads_upload_file")).toHaveLength(3);
    expect(toasts()).toContain("success: 2 documents sent for processing");
  });

  it("every upload failing registers nothing", async () => {
    invoke.mockImplementation(async (cmd) => {
      if (cmd === "uploads_upload_file") throw "boom";
      throw new Error(cmd);
    });
    await uploadPaths(new QueryClient(), ["/a.pdf", "/b.pdf"]);
    expect(states()).toEqual(["failed", "failed"]);
    expect(toasts()).toEqual(["error: No files were uploaded."]);
    expect(invoke.mock.calls.some(([c]) => c === "uploads_create")).toBe(false);
  });

  it("files beyond four wait queued; a dismissal ignores the running uploads' later updates", async () => {
    const waiting: (() => void)[] = [];
    invoke.mockImplementation(async (cmd, args) => {
      if (cmd === "uploads_upload_file") {
        await new Promise<void>((r) => waiting.push(r));
        return item(args.path as string);
      }
      return {};
    });
    const run = uploadPaths(new QueryClient(), ["/1.pdf", "/2.pdf", "/3.pdf", "/4.pdf", "/5.pdf", "/6.pdf"]);
    await vi.waitFor(() => expect(waiting).toHaveLength(4));
    expect(states()).toEqual(["uploading", "uploading", "uploading", "uploading", "queued", "queued"]);
    useUploadTray.getState().dismiss();
    while (waiting.length) {
      waiting.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    await run;
    expect(useUploadTray.getState().files).toEqual([]);
  });
});
