// Picking documents, uploading them to the object store a few at a time, and registering them for
// extraction; the state lives in the tray store so the upload can be followed from any view.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { openDialog } from "../../shared/lib/bridge";
import { errorMessage } from "../../shared/lib/errors";
import { ipc } from "../../shared/lib/ipc";
import { toast, toastFailure } from "../../shared/lib/toast";
import type { VelqUploadItem } from "../../shared/lib/types";
import { useUploadTray, type UploadFileStatus } from "./useUploadTray";

/** Uploads that run at once; the back end reads each file whole, so the rest wait their turn. */
export const MAX_PARALLEL_UPLOADS = 4;

export const UPLOAD_EXTENSIONS = ["pdf", "csv", "xls", "xlsx", "png", "jpg", "jpeg"];

export const baseName = (path: string): string => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

/** The first path of each base name, and whether any were dropped. */
export function dedupeByName(paths: string[]): { kept: string[]; dropped: boolean } {
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const p of paths) {
    const n = baseName(p);
    if (seen.has(n)) continue;
    seen.add(n);
    kept.push(p);
  }
  return { kept, dropped: kept.length < paths.length };
}

/** The bar's value for a progress report: unchanged for an unknown total, at most 99 until the upload returns. */
export function progressFor(sent: number, total: number, previous: number): number {
  if (!(total > 0)) return previous;
  return Math.min(99, Math.round((sent / total) * 100));
}

/** Runs `work` over the items with at most `limit` running at once, in order; settles like allSettled. */
export async function runLimited<T, R>(items: T[], limit: number, work: (item: T, index: number) => Promise<R>): Promise<PromiseSettledResult<R>[]> {
  const out: PromiseSettledResult<R>[] = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      try {
        out[i] = { status: "fulfilled", value: await work(items[i], i) };
      } catch (reason) {
        out[i] = { status: "rejected", reason };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return out;
}

/** What the tray shows for one file. */
export type TrayEntryState = "queued" | "uploading" | "failed" | "submitting" | "not_submitted" | "ready";

export function entryState(f: UploadFileStatus): TrayEntryState {
  if (f.error !== undefined) return "failed";
  if (f.completed) return f.registered ? "ready" : f.submitError !== undefined ? "not_submitted" : "submitting";
  return f.queued ? "queued" : "uploading";
}

// The uploaded but unregistered items of the current batch, by tray index, for a retry of the registration.
let unsubmitted: { batch: number; items: { index: number; item: VelqUploadItem }[] } | null = null;

async function register(client: QueryClient, batch: number, entries: { index: number; item: VelqUploadItem }[]): Promise<void> {
  const tray = useUploadTray.getState();
  const mark = (fn: (f: UploadFileStatus) => UploadFileStatus) => {
    for (const e of entries) tray.patchFile(e.index, fn, batch);
  };
  mark((f) => ({ ...f, submitError: undefined }));
  try {
    await ipc.uploadsCreate(entries.map((e) => e.item));
    unsubmitted = null;
    mark((f) => ({ ...f, registered: true }));
    const n = entries.length;
    toast.success(`${n} ${n === 1 ? "document" : "documents"} sent for processing`);
    void client.invalidateQueries({ queryKey: ["uploads"] });
  } catch (err) {
    const message = errorMessage(err, "Could not submit the upload.");
    unsubmitted = { batch, items: entries };
    mark((f) => ({ ...f, submitError: message }));
    toastFailure(err, message);
  }
}

/** Uploads the chosen paths into a new tray batch, then registers what arrived. */
export async function uploadPaths(client: QueryClient, paths: string[]): Promise<void> {
  const tray = useUploadTray.getState();
  tray.setBusy(true);
  unsubmitted = null;
  const batch = tray.setFiles(paths.map((p) => ({ name: baseName(p), progress: 0, completed: false, queued: true })));
  try {
    const settled = await runLimited(paths, MAX_PARALLEL_UPLOADS, async (path, index) => {
      const patch = (fn: (f: UploadFileStatus) => UploadFileStatus) => useUploadTray.getState().patchFile(index, fn, batch);
      patch((f) => ({ ...f, queued: false }));
      try {
        const item = await ipc.uploadsUploadFile(path, (sent, total) =>
          patch((f) => (f.completed || f.error !== undefined ? f : { ...f, progress: progressFor(sent, total, f.progress) })),
        );
        patch((f) => ({ ...f, name: item.name, progress: 100, completed: true }));
        return item;
      } catch (err) {
        patch((f) => ({ ...f, progress: 0, error: errorMessage(err, "Upload failed") }));
        throw err;
      }
    });
    const entries = settled.flatMap((r, index) => (r.status === "fulfilled" ? [{ index, item: r.value }] : []));
    if (entries.length === 0) {
      toast.error("No files were uploaded.");
      return;
    }
    await register(client, batch, entries);
  } finally {
    useUploadTray.getState().setBusy(false);
  }
}

/** Registers again the files of the current batch whose registration failed; they are already uploaded. */
export async function retrySubmit(client: QueryClient): Promise<void> {
  const tray = useUploadTray.getState();
  if (!unsubmitted || unsubmitted.batch !== tray.batch || tray.busy) return;
  tray.setBusy(true);
  try {
    await register(client, unsubmitted.batch, unsubmitted.items);
  } finally {
    useUploadTray.getState().setBusy(false);
  }
}

export function useUploadFlow() {
  const client = useQueryClient();
  const files = useUploadTray((s) => s.files);
  const busy = useUploadTray((s) => s.busy);
  const pick = useCallback(async () => {
    if (useUploadTray.getState().busy) return;
    let chosen: string[] | null;
    try {
      chosen = await openDialog({ multiple: true, filters: [{ name: "Documents", extensions: UPLOAD_EXTENSIONS }] });
    } catch {
      return;
    }
    if (!chosen || chosen.length === 0) return;
    const { kept, dropped } = dedupeByName(chosen);
    if (dropped) toast.info("Some files were already selected and skipped.");
    await uploadPaths(client, kept);
  }, [client]);
  const reset = useCallback(() => useUploadTray.getState().dismiss(), []);
  const retry = useCallback(() => retrySubmit(client), [client]);
  return { files, busy, pick, reset, retry };
}
