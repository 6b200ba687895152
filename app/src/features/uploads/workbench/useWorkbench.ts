// The workbench's data: its rows built from the list, the invoice details and the local memories, the
// ledger list, and the two run queues (post, delete) that act on the rows one item at a time.
import { useCallback, useMemo, useRef, useState } from "react";
import { useQueries, useQueryClient } from "@tanstack/react-query";
import { IpcError } from "../../../shared/lib/errors";
import { ipc } from "../../../shared/lib/ipc";
import type { JsonObject, LedgerOption } from "../../../shared/lib/types";
import { useTallyLedgers } from "../review/useReviewData";
import { useLineMetaMap, usePushedLedgers, useUploadsList, useVendorLedgers } from "../useUploads";
import type { WorkbenchCounts } from "../useUploadsUi";
import { buildRows, candidatesOf, itemOf, jobOf, partyIdOf, WORKBENCH_QUERY, type WorkbenchRow } from "./rows";
import { retryJobs, runDeleteItems, runPostJobs, type PostItem, type PostJob, type RunControl } from "./runQueue";

export { DETAIL_CAP, postKindOf } from "./rows";

const MINUTE = 60_000;

const isRecord = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);

/** The company's Tally ledgers for the pickers, read only while Tally has this company open. */
export const useWorkbenchLedgers = (tallyReady: boolean) => useTallyLedgers(tallyReady);

export function countsOf(rows: readonly WorkbenchRow[]): WorkbenchCounts {
  let ready = 0,
    purchase = 0,
    sales = 0,
    attention = 0,
    pushed = 0,
    duplicate = 0;
  for (const r of rows) {
    if (r.status === "ready") {
      ready++;
      if (r.kind === "purchase") purchase++;
      else sales++;
    } else if (r.status === "attention") attention++;
    else if (r.status === "pushed") pushed++;
    else if (r.status === "duplicate") duplicate++;
  }
  return { ready, purchase, sales, attention, pushed, done: pushed + duplicate };
}

/** Every postable invoice of the latest uploads as a row, with at most `DETAIL_CAP` details fetched. */
export function useWorkbenchRows(p: { companyId: number | null; overrides: Record<number, string>; ledgerOptions: LedgerOption[] }) {
  const { companyId, overrides, ledgerOptions } = p;
  const list = useUploadsList(WORKBENCH_QUERY);
  const pushed = usePushedLedgers().data;
  const lineMeta = useLineMetaMap().data;
  const vendorLedgers = useVendorLedgers().data;

  const candidates = useMemo(() => candidatesOf(list.data?.data ?? []), [list.data]);
  const invoiceQs = useQueries({
    queries: candidates.rows.map((c) => ({
      queryKey: ["upload-invoice", companyId, c.kind, c.invoiceId],
      queryFn: () => ipc.uploadsInvoice(c.kind, c.invoiceId),
      staleTime: MINUTE,
      retry: false,
    })),
  });
  const invoiceSig = invoiceQs.map((q) => q.dataUpdatedAt + ":" + q.errorUpdatedAt).join(",");
  const partyIds = useMemo(() => {
    const seen = new Map<string, { kind: "vendor" | "client"; id: string }>();
    invoiceQs.forEach((q, i) => {
      const kind = candidates.rows[i].kind;
      const id = partyIdOf(kind, q.data);
      if (id) seen.set(`${kind}:${id}`, { kind: kind === "sales" ? "client" : "vendor", id });
    });
    return [...seen.values()];
    // The query results are read through their update stamps, not their (new each render) arrays.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [invoiceSig, candidates]);
  const partyQs = useQueries({
    queries: partyIds.map((q) => ({
      queryKey: [q.kind === "client" ? "upload-client" : "upload-vendor", companyId, q.id],
      queryFn: () => (q.kind === "client" ? ipc.uploadsClient(q.id) : ipc.uploadsVendor(q.id)),
      staleTime: 5 * MINUTE,
      retry: false,
    })),
  });
  const partySig = partyQs.map((q) => q.dataUpdatedAt).join(",");
  const rows = useMemo(() => {
    const parties = new Map<string, JsonObject>();
    partyIds.forEach((q, i) => {
      const d = partyQs[i]?.data;
      if (d) parties.set(`${q.kind === "client" ? "sales" : "purchase"}:${q.id}`, d);
    });
    const index = new Map(candidates.rows.map((c, i) => [c, i]));
    return buildRows({
      candidates: candidates.rows,
      invoices: (c) => {
        const q = invoiceQs[index.get(c) ?? -1];
        if (q?.error) {
          const e = q.error as unknown;
          return { error: { code: e instanceof IpcError ? e.code : undefined, message: e instanceof Error ? e.message : undefined } };
        }
        // An answer that is not an invoice record at all would otherwise leave the row loading for ever.
        if (q?.isSuccess && !isRecord(q.data)) return { error: {} };
        return { data: q?.data };
      },
      party: (kind, id) => parties.get(`${kind}:${id}`),
      pushed: pushed ?? {},
      lineMeta: lineMeta ?? {},
      vendorLedgers: vendorLedgers ?? {},
      overrides,
      ledgerOptions,
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [candidates, invoiceSig, partySig, pushed, lineMeta, vendorLedgers, overrides, ledgerOptions]);
  const counts = useMemo(() => countsOf(rows), [rows]);
  return { list, rows, truncated: candidates.truncated, counts };
}

export interface RunQueue {
  items: PostItem[];
  running: boolean;
  /** Upload ids that any run since the last reset got done: a retry is a further run in the same dialog. */
  doneIds: () => ReadonlySet<number>;
  stop: () => void;
  reset: () => void;
}

/** The state every run shares: the item list, the in-flight flag and the stop flag. */
function useRunState(afterRunKeys: readonly string[]) {
  const client = useQueryClient();
  const [items, setItems] = useState<PostItem[]>([]);
  const [running, setRunning] = useState(false);
  const control = useRef<RunControl>({ stop: false });
  const busy = useRef(false);
  const last = useRef<PostItem[]>([]);
  const done = useRef<Set<number>>(new Set());
  const onItems = useCallback((next: PostItem[]) => {
    last.current = next;
    for (const it of next) if (it.state === "done") done.current.add(it.uploadId);
    setItems(next);
  }, []);
  const afterItem = useCallback(() => void client.invalidateQueries({ queryKey: ["uploads-pushed"] }), [client]);
  const keys = afterRunKeys.join("|");
  // One run at a time per queue: `busy` is checked and set synchronously, so a double click cannot start two.
  const exclusive = useCallback(
    async (work: (control: RunControl) => Promise<unknown>) => {
      if (busy.current) return;
      busy.current = true;
      control.current = { stop: false };
      setRunning(true);
      try {
        await work(control.current);
      } finally {
        for (const k of keys.split("|")) void client.invalidateQueries({ queryKey: [k] });
        busy.current = false;
        setRunning(false);
      }
    },
    [client, keys],
  );
  const stop = useCallback(() => void (control.current.stop = true), []);
  const reset = useCallback(() => {
    if (busy.current) return;
    last.current = [];
    done.current = new Set();
    setItems([]);
  }, []);
  const doneIds = useCallback((): ReadonlySet<number> => done.current, []);
  return { items, running, onItems, afterItem, exclusive, stop, reset, doneIds, last, busy };
}

// A post saves the invoice first, so its cached record is refreshed too: a retry then compares against what
// this run saved, not against the record from before it.
const AFTER_POST = ["uploads", "vendor-ledgers", "uploads-line-meta", "upload-invoice"] as const;
const AFTER_DELETE = ["uploads", "upload-invoice"] as const;

/**
 * Posting run. `run` takes the rows to post; a row whose voucher already reached Tally in this queue's last
 * run (its approval failed) keeps that fact, so running it again only approves it.
 */
export function useBulkPostQueue(): RunQueue & { run: (rows: readonly WorkbenchRow[]) => Promise<void> } {
  const q = useRunState(AFTER_POST);
  const { onItems, afterItem, exclusive, last, busy } = q;
  const run = useCallback(
    async (rows: readonly WorkbenchRow[]) => {
      if (busy.current) return;
      // A row that failed in the last run comes back with what that run learnt (its voucher reached Tally).
      const byId = new Map(rows.map((r) => [r.uploadId, r]));
      const again = new Map(
        retryJobs(last.current, (id) => {
          const r = byId.get(id);
          return r ? jobOf(r) : undefined;
        }).map((j) => [j.item.uploadId, j]),
      );
      const jobs: PostJob[] = rows.flatMap((r) => again.get(r.uploadId) ?? jobOf(r) ?? []);
      if (jobs.length === 0) return;
      await exclusive((control) =>
        runPostJobs(
          jobs,
          {
            loadInvoice: (k, id) => ipc.uploadsInvoice(k, id),
            save: (k, id, body) => ipc.uploadsSaveInvoice(k, id, body),
            push: (j) => ipc.uploadsPushToTally(j.item.kind, j.item.invoiceId, j.expenseLedger, j.amounts, j.legs, j.inventory),
            approve: (k, id) => ipc.uploadsApprove(k, id, "approved"),
            pushedMap: () => ipc.uploadsPushed(),
            afterItem,
          },
          onItems,
          control,
        ),
      );
    },
    [afterItem, busy, exclusive, last, onItems],
  );
  return { items: q.items, running: q.running, doneIds: q.doneIds, run, stop: q.stop, reset: q.reset };
}

/** Delete run. `retryFailed` works from the queue's own copy, so a row that left the table is still retried. */
export function useDeletePostedQueue(): RunQueue & { run: (rows: readonly WorkbenchRow[]) => Promise<void>; retryFailed: () => Promise<void> } {
  const q = useRunState(AFTER_DELETE);
  const { onItems, afterItem, exclusive, last, busy } = q;
  const runItems = useCallback(
    async (from: PostItem[]) => {
      if (busy.current || from.length === 0) return;
      await exclusive((control) =>
        runDeleteItems(from, { deletePosted: (k, id) => ipc.uploadsDeletePosted(k, id), afterItem }, onItems, control),
      );
    },
    [afterItem, busy, exclusive, onItems],
  );
  const run = useCallback((rows: readonly WorkbenchRow[]) => runItems(rows.filter((r) => r.invoiceId !== "").map(itemOf)), [runItems]);
  const retryFailed = useCallback(() => runItems(last.current.filter((i) => i.state === "failed")), [last, runItems]);
  return { items: q.items, running: q.running, doneIds: q.doneIds, run, retryFailed, stop: q.stop, reset: q.reset };
}
