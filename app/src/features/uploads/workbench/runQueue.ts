// The two batch runs of the workbench (posting invoices, deleting posted vouchers) as plain functions over a
// list of items, so the order of effects, stopping and retrying are testable without React or a host.
// Tally takes one import at a time, so every item runs strictly after the previous one settled.
import { errorMessage } from "../../../shared/lib/errors";
import type { ExpenseLeg, InventoryLine, Json, JsonObject, VoucherAmounts } from "../../../shared/lib/types";

export type PostKind = "purchase" | "sales";
export type PostItemState = "queued" | "posting" | "done" | "failed" | "skipped";

/** One entry of a run; its facts are copied when the run starts, so the list outlives the rows. */
export interface PostItem {
  uploadId: number;
  kind: PostKind;
  invoiceId: string;
  partyName: string;
  billRef: string;
  total: number;
  ledgers: string[];
  state: PostItemState;
  error: string;
  /** The voucher reached Tally during a run of this queue (an approval may still have failed after it). */
  posted?: boolean;
}

/** What posting one row needs, taken from the row as it was shown when the run started. */
export interface PostJob {
  item: PostItem;
  /** The invoice record exactly as it was loaded for the row: what the user saw. */
  shown: JsonObject;
  /** The body saved before posting a purchase; sales post the stored figures and are not saved. */
  saveBody?: JsonObject;
  expenseLedger: string;
  amounts?: VoucherAmounts;
  legs?: ExpenseLeg[];
  inventory?: InventoryLine[];
}

export interface PostPorts {
  loadInvoice(kind: PostKind, id: string): Promise<JsonObject>;
  save(kind: PostKind, id: string, body: JsonObject): Promise<unknown>;
  push(job: PostJob): Promise<unknown>;
  approve(kind: PostKind, id: string): Promise<unknown>;
  /** The posted-invoice memory: invoice id -> ledger of every invoice already in Tally. */
  pushedMap(): Promise<Record<string, string>>;
  /** Called after each item settles, so the pushed chips follow the run. */
  afterItem?(): void;
}

export interface DeletePorts {
  deletePosted(kind: PostKind, id: string): Promise<unknown>;
  afterItem?(): void;
}

/** Set by "Stop after current": the item in flight finishes, the rest are skipped. */
export interface RunControl {
  stop: boolean;
}

export const POST_FALLBACK = "Could not post to Tally.";
export const DELETE_FALLBACK = "Could not delete the voucher.";
export const CHANGED_SINCE_SHOWN =
  "Changed since it was shown (edited elsewhere) — not posted; check the row and post it again.";

export function queued(item: PostItem): PostItem {
  return { ...item, state: "queued", error: "" };
}

export interface RunSummary {
  done: number;
  failed: number;
  skipped: number;
  settled: number;
  total: number;
}

export function summarise(items: readonly PostItem[]): RunSummary {
  let done = 0;
  let failed = 0;
  let skipped = 0;
  for (const it of items) {
    if (it.state === "done") done++;
    else if (it.state === "failed") failed++;
    else if (it.state === "skipped") skipped++;
  }
  return { done, failed, skipped, settled: done + failed + skipped, total: items.length };
}

export function failedIds(items: readonly PostItem[]): Set<number> {
  return new Set(items.filter((it) => it.state === "failed").map((it) => it.uploadId));
}

/** Items still to do after a stop: the failed and the skipped ones, from the queue's own copy. */
export function unfinished(items: readonly PostItem[]): PostItem[] {
  return items.filter((it) => it.state === "failed" || it.state === "skipped").map(queued);
}

// Key order is not meaningful in an invoice record, so compare it canonically.
function canonical(value: Json | undefined): string {
  if (value === undefined) return "null";
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  const keys = Object.keys(value).sort();
  return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(",")}}`;
}

/** True when the record the cloud holds now is the one the row showed. */
export function sameInvoice(shown: JsonObject, current: JsonObject): boolean {
  return canonical(shown) === canonical(current);
}

function patch(items: PostItem[], i: number, p: Partial<PostItem>): PostItem[] {
  const next = items.slice();
  next[i] = { ...next[i], ...p };
  return next;
}

/**
 * Posts the jobs one at a time, reporting the item list after every change. An invoice the posted-invoice
 * memory already knows (or that this queue posted before) is only approved: it is in Tally, and posting it
 * again would book a second voucher. Any other invoice is read again first and skipped when it changed since
 * it was shown, so the run never saves figures the user did not see over someone's edit.
 */
export async function runPostJobs(
  jobs: readonly PostJob[],
  ports: PostPorts,
  onItems: (items: PostItem[]) => void,
  control: RunControl,
): Promise<PostItem[]> {
  let items = jobs.map((j) => queued(j.item));
  const set = (i: number, p: Partial<PostItem>) => {
    items = patch(items, i, p);
    onItems(items);
  };
  onItems(items);
  let pushed: Record<string, string> | null = null;
  for (let i = 0; i < jobs.length; i++) {
    const job = jobs[i];
    const { kind, invoiceId } = job.item;
    if (control.stop) {
      set(i, { state: "skipped" });
      continue;
    }
    set(i, { state: "posting" });
    try {
      if (pushed === null) pushed = await ports.pushedMap();
      const inTally = job.item.posted === true || Object.prototype.hasOwnProperty.call(pushed, invoiceId);
      if (!inTally) {
        const current = await ports.loadInvoice(kind, invoiceId);
        if (!sameInvoice(job.shown, current)) {
          set(i, { state: "skipped", error: CHANGED_SINCE_SHOWN });
          continue;
        }
        if (kind === "purchase" && job.saveBody) await ports.save(kind, invoiceId, job.saveBody);
        await ports.push(job);
        pushed = { ...pushed, [invoiceId]: job.expenseLedger };
        items = patch(items, i, { posted: true });
      }
      await ports.approve(kind, invoiceId);
      set(i, { state: "done", error: "" });
    } catch (err) {
      set(i, { state: "failed", error: errorMessage(err, POST_FALLBACK) });
    } finally {
      ports.afterItem?.();
    }
  }
  return items;
}

/** Deletes the items' vouchers one at a time; a failure never stops the run. */
export async function runDeleteItems(
  from: readonly PostItem[],
  ports: DeletePorts,
  onItems: (items: PostItem[]) => void,
  control: RunControl,
): Promise<PostItem[]> {
  let items = from.map(queued);
  const set = (i: number, p: Partial<PostItem>) => {
    items = patch(items, i, p);
    onItems(items);
  };
  onItems(items);
  for (let i = 0; i < items.length; i++) {
    if (control.stop) {
      set(i, { state: "skipped" });
      continue;
    }
    set(i, { state: "posting" });
    try {
      await ports.deletePosted(items[i].kind, items[i].invoiceId);
      set(i, { state: "done", error: "" });
    } catch (err) {
      set(i, { state: "failed", error: errorMessage(err, DELETE_FALLBACK) });
    } finally {
      ports.afterItem?.();
    }
  }
  return items;
}

/**
 * The jobs of a retry: the failed items of the last run, each carrying whether this queue already got its
 * voucher into Tally, so the retry only approves those. `jobFor` rebuilds a job from the current row.
 */
export function retryJobs(
  last: readonly PostItem[],
  jobFor: (uploadId: number) => PostJob | undefined,
): PostJob[] {
  const out: PostJob[] = [];
  for (const it of last) {
    if (it.state !== "failed") continue;
    const job = jobFor(it.uploadId);
    if (!job) continue;
    out.push({ ...job, item: { ...job.item, posted: it.posted === true } });
  }
  return out;
}
