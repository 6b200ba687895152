// The bulk mode of the uploads screen: every postable invoice in one table, posted or deleted in one run.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useQueries, useQueryClient } from "@tanstack/react-query";
import { cn } from "../../../shared/lib/cn";
import { fmtVoucherDate } from "../../../shared/lib/dates";
import { IpcError } from "../../../shared/lib/errors";
import { ipc } from "../../../shared/lib/ipc";
import type { JsonObject } from "../../../shared/lib/types";
import { useActiveCompany } from "../../company";
import { useLinkStatus } from "../../tally";
import { LedgerCombo } from "../review/LedgerCombo";
import { useTallyLedgers } from "../review/useReviewData";
import { useLineMetaMap, usePushedLedgers, useUploadsList, useVendorLedgers } from "../useUploads";
import { useUploadsUi, type ReviewTarget } from "../useUploadsUi";
import { buildRows, candidatesOf, itemOf, jobOf, LEDGER_SOURCE_HINT, WORKBENCH_QUERY, type WorkbenchRow } from "./rows";
import {
  failedIds,
  retryJobs,
  runDeleteItems,
  runPostJobs,
  summarise,
  type PostItem,
  type RunControl,
} from "./runQueue";

const MINUTE = 60_000;
const rupees = (n: number) => `₹${n.toLocaleString("en-IN", { maximumFractionDigits: 2 })}`;
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function useQueue(kind: "post" | "delete") {
  const client = useQueryClient();
  const [items, setItems] = useState<PostItem[]>([]);
  const [running, setRunning] = useState(false);
  const control = useRef<RunControl>({ stop: false });
  const busy = useRef(false);
  const afterItem = useCallback(() => void client.invalidateQueries({ queryKey: ["uploads-pushed"] }), [client]);
  const finish = useCallback(() => {
    // A post saves the invoice first, so its cached record is refreshed too: a retry then compares against
    // what this run saved, not against the record from before it.
    const keys = kind === "post" ? ["uploads", "vendor-ledgers", "uploads-line-meta", "upload-invoice"] : ["uploads", "upload-invoice"];
    for (const k of keys) void client.invalidateQueries({ queryKey: [k] });
    busy.current = false;
    setRunning(false);
  }, [client, kind]);
  const begin = () => {
    if (busy.current) return false;
    busy.current = true;
    control.current = { stop: false };
    setRunning(true);
    return true;
  };
  const post = useCallback(
    async (rows: WorkbenchRow[], last?: PostItem[]) => {
      const byId = new Map(rows.map((r) => [r.uploadId, r]));
      const jobs = last
        ? retryJobs(last, (id) => {
            const r = byId.get(id);
            return r ? jobOf(r) : undefined;
          })
        : rows.flatMap((r) => jobOf(r) ?? []);
      if (jobs.length === 0 || !begin()) return;
      try {
        await runPostJobs(
          jobs,
          {
            loadInvoice: (k, id) => ipc.uploadsInvoice(k, id),
            save: (k, id, body) => ipc.uploadsSaveInvoice(k, id, body),
            push: (j) => ipc.uploadsPushToTally(j.item.kind, j.item.invoiceId, j.expenseLedger, j.amounts, j.legs, j.inventory),
            approve: (k, id) => ipc.uploadsApprove(k, id, "approved"),
            pushedMap: () => ipc.uploadsPushed(),
            afterItem,
          },
          setItems,
          control.current,
        );
      } finally {
        finish();
      }
    },
    [afterItem, finish],
  );
  const remove = useCallback(
    async (from: PostItem[]) => {
      if (from.length === 0 || !begin()) return;
      try {
        await runDeleteItems(from, { deletePosted: (k, id) => ipc.uploadsDeletePosted(k, id), afterItem }, setItems, control.current);
      } finally {
        finish();
      }
    },
    [afterItem, finish],
  );
  const stop = () => void (control.current.stop = true);
  const reset = () => {
    if (!busy.current) setItems([]);
  };
  return { items, running, post, remove, stop, reset };
}

export default function WorkbenchView() {
  const active = useActiveCompany().data ?? null;
  const companyId = active?.id ?? null;
  const link = useLinkStatus().data;
  const tallyReady = link?.gate === "matched" && active !== null && link.bound_vq_company_id === active.id;
  const companyName = link?.bound_company_name || active?.name || "the open company";
  const list = useUploadsList(WORKBENCH_QUERY);
  const pushed = usePushedLedgers().data ?? {};
  const lineMeta = useLineMetaMap().data ?? {};
  const vendorLedgers = useVendorLedgers().data ?? {};
  const ledgers = useTallyLedgers(tallyReady);
  const filter = useUploadsUi((s) => s.workbenchFilter);
  const setFilter = useUploadsUi((s) => s.setWorkbenchFilter);
  const setCounts = useUploadsUi((s) => s.setWorkbenchCounts);
  const openReview = useUploadsUi((s) => s.openReview);
  const [overrides, setOverrides] = useState<Record<number, string>>({});
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [showDone, setShowDone] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [deleting, setDeleting] = useState<WorkbenchRow[] | null>(null);
  const postQ = useQueue("post");
  const delQ = useQueue("delete");

  const candidates = useMemo(() => candidatesOf(list.data?.data ?? []), [list.data]);
  const invoiceQs = useQueries({
    queries: candidates.rows.map((c) => ({
      queryKey: ["upload-invoice", companyId, c.kind, c.invoiceId],
      queryFn: () => ipc.uploadsInvoice(c.kind, c.invoiceId),
      staleTime: MINUTE,
      retry: false,
    })),
  });
  const partyIds = useMemo(() => {
    const seen = new Map<string, { kind: "vendor" | "client"; id: string }>();
    invoiceQs.forEach((q, i) => {
      const kind = candidates.rows[i].kind;
      const id = String((kind === "sales" ? q.data?.client_id : q.data?.vendor_id) ?? "");
      if (id && id !== "null") seen.set(`${kind}:${id}`, { kind: kind === "sales" ? "client" : "vendor", id });
    });
    return [...seen.values()];
  }, [invoiceQs, candidates]);
  const partyQs = useQueries({
    queries: partyIds.map((p) => ({
      queryKey: [p.kind === "client" ? "upload-client" : "upload-vendor", companyId, p.id],
      queryFn: () => (p.kind === "client" ? ipc.uploadsClient(p.id) : ipc.uploadsVendor(p.id)),
      staleTime: 5 * MINUTE,
      retry: false,
    })),
  });
  const invoiceSig = invoiceQs.map((q) => q.dataUpdatedAt + ":" + q.errorUpdatedAt).join(",");
  const partySig = partyQs.map((q) => q.dataUpdatedAt).join(",");
  const rows = useMemo(() => {
    const parties = new Map<string, JsonObject>();
    partyIds.forEach((p, i) => {
      const d = partyQs[i]?.data;
      if (d) parties.set(`${p.kind === "client" ? "sales" : "purchase"}:${p.id}`, d);
    });
    return buildRows({
      candidates: candidates.rows,
      invoices: (c) => {
        const q = invoiceQs[candidates.rows.indexOf(c)];
        if (q?.error) {
          const e = q.error as unknown;
          return { error: { code: e instanceof IpcError ? e.code : undefined, message: e instanceof Error ? e.message : undefined } };
        }
        return { data: q?.data };
      },
      party: (kind, id) => parties.get(`${kind}:${id}`),
      pushed,
      lineMeta,
      vendorLedgers,
      overrides,
      ledgerOptions: ledgers.data ?? [],
    });
    // The query results are read through their update stamps, not their (new each render) arrays.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [candidates, invoiceSig, partySig, pushed, lineMeta, vendorLedgers, overrides, ledgers.data]);

  const counts = useMemo(() => {
    const ready = rows.filter((r) => r.status === "ready");
    const pushedN = rows.filter((r) => r.status === "pushed").length;
    return {
      ready: ready.length,
      purchase: ready.filter((r) => r.kind === "purchase").length,
      sales: ready.filter((r) => r.kind === "sales").length,
      attention: rows.filter((r) => r.status === "attention").length,
      pushed: pushedN,
      done: pushedN + rows.filter((r) => r.status === "duplicate").length,
    };
  }, [rows]);
  const countsKey = JSON.stringify(counts);
  useEffect(() => setCounts(counts), [countsKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const firstCompany = useRef(companyId);
  useEffect(() => {
    if (firstCompany.current === companyId) return;
    firstCompany.current = companyId;
    setSelected(new Set());
    setOverrides({});
    setConfirm(false);
    setDeleting(null);
    setFilter("all");
  }, [companyId, setFilter]);

  const visible = rows.filter((r) => {
    if (filter === "pushed") return r.status === "pushed";
    if (!showDone && (r.status === "pushed" || r.status === "duplicate")) return false;
    if (filter === "purchase") return r.kind === "purchase" && r.status !== "attention";
    if (filter === "sales") return r.kind === "sales" && r.status !== "attention";
    if (filter === "attention") return r.status === "attention";
    return true;
  });
  const selectable = visible.filter((r) => r.status === "ready" || r.status === "pushed");
  const allSelected = selectable.length > 0 && selectable.every((r) => selected.has(r.uploadId));
  const selReady = rows.filter((r) => r.status === "ready" && selected.has(r.uploadId));
  const selPushed = rows.filter((r) => r.status === "pushed" && selected.has(r.uploadId));
  const anyRun = postQ.running || delQ.running;
  const toggle = (id: number) =>
    setSelected((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
  const targetOf = (r: WorkbenchRow): ReviewTarget => ({
    kind: r.kind,
    id: r.invoiceId,
    uploadId: String(r.uploadId),
    companyId,
    alreadyPresent: r.row.already_present === true,
    duplicateBillSlug: r.row.duplicate_bill_slug ?? null,
    name: r.row.name ?? null,
  });
  const closeRun = (items: PostItem[], reset: () => void) => {
    const done = new Set(items.filter((i) => i.state === "done").map((i) => i.uploadId));
    setSelected((s) => new Set([...s].filter((id) => !done.has(id))));
    reset();
  };

  if (list.isPending) return <p className="p-6 text-sm text-muted">Loading invoices…</p>;
  if (list.error) return <p className="p-6 text-sm text-danger">{list.error.message || "Could not load uploads."}</p>;

  const pills = [
    ["all", "All ready", counts.ready],
    ["purchase", "Purchase", counts.purchase],
    ["sales", "Sales", counts.sales],
    ["attention", "Needs attention", counts.attention],
    ["pushed", "Pushed", counts.pushed],
  ] as const;

  return (
    <section className="rounded-2xl border border-line bg-white" data-testid="workbench">
      <div className="flex flex-wrap items-center gap-2 border-b border-line px-4 py-3">
        {pills.map(([key, label, n]) => (
          <button
            key={key}
            type="button"
            onClick={() => setFilter(key)}
            className={cn("rounded-full border px-3 py-1 text-xs", filter === key ? "border-navy bg-navy text-white" : "border-line")}
          >
            {label} ({n})
          </button>
        ))}
        <label className="ml-auto flex items-center gap-2 text-xs">
          <input type="checkbox" checked={showDone} onChange={(e) => setShowDone(e.target.checked)} />
          Show posted &amp; duplicates ({counts.done})
        </label>
      </div>
      {candidates.truncated > 0 && (
        <p className="border-b border-line bg-tint px-4 py-2 text-xs">
          Showing the 50 most recent postable invoices — {candidates.truncated} older one
          {candidates.truncated === 1 ? " is" : "s are"} not listed. Post these first, then refresh.
        </p>
      )}
      {visible.length === 0 ? (
        <p className="p-8 text-center text-sm text-muted">
          {filter === "attention"
            ? "Nothing needs attention."
            : filter === "pushed"
              ? "Nothing pushed to Tally yet — post an invoice and it shows up here."
              : "No invoices ready to post — parsed purchase & sales invoices appear here."}
        </p>
      ) : (
        <table className="w-full text-left text-sm">
          <thead className="sticky top-0 bg-white text-xs text-muted">
            <tr>
              <th className="px-3 py-2">
                <input
                  type="checkbox"
                  aria-label="Select all"
                  checked={allSelected}
                  onChange={() => setSelected(allSelected ? new Set() : new Set(selectable.map((r) => r.uploadId)))}
                />
              </th>
              {["Vendor / Client", "Invoice", "Date", "Taxable ₹", "GST ₹", "Total ₹", "Tally Ledger", "Status", ""].map((h) => (
                <th key={h} className="px-3 py-2">{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {visible.map((r) => {
              const dim = r.status === "pushed" || r.status === "duplicate";
              const multi = r.plan && r.plan.classified && r.plan.ledgers.length > 1;
              return (
                <tr key={r.uploadId} data-upload={r.uploadId} className={cn("border-t border-line", dim && "opacity-60")}>
                  <td className="px-3 py-2">
                    <input
                      type="checkbox"
                      aria-label={`Select ${r.partyName}`}
                      disabled={!(r.status === "ready" || r.status === "pushed")}
                      checked={selected.has(r.uploadId)}
                      onChange={() => toggle(r.uploadId)}
                    />
                  </td>
                  <td className="px-3 py-2">
                    <div className="font-medium">{r.partyName || "—"}{r.plan?.warnNoGstin ? " ⚠" : ""}</div>
                    <div className="text-xs text-muted">{r.partyGstin || (r.inv ? "no GSTIN" : "")}</div>
                  </td>
                  <td className="px-3 py-2">{itemOf(r).billRef || "—"}</td>
                  <td className="px-3 py-2 whitespace-nowrap">{fmtVoucherDate(r.form?.issued_date || r.row.document_date) || "—"}</td>
                  <td className="px-3 py-2">{r.plan ? rupees(r.plan.taxable) : "—"}</td>
                  <td className="px-3 py-2">{r.plan ? rupees(r.plan.gst) : "—"}</td>
                  <td className="px-3 py-2">{r.plan ? rupees(r.plan.total) : "—"}</td>
                  <td className="px-3 py-2">
                    {multi ? (
                      <span title={r.plan!.ledgers.join(", ")}>{r.plan!.ledgers.length} ledgers ▾</span>
                    ) : r.inv && !dim ? (
                      <LedgerCombo
                        value={r.ledger}
                        options={ledgers.data ?? []}
                        loading={ledgers.isFetching}
                        disabled={postQ.running}
                        onChange={(name) => setOverrides((o) => ({ ...o, [r.uploadId]: name }))}
                      />
                    ) : (
                      <span>{r.status === "loading" ? "…" : r.ledger || "—"}</span>
                    )}
                    {r.inv && !dim && (
                      <div className={cn("text-xs", r.ledgerSource === "default" ? "text-accent" : "text-muted")}>
                        {LEDGER_SOURCE_HINT[r.ledgerSource]}
                      </div>
                    )}
                  </td>
                  <td className="px-3 py-2 whitespace-nowrap" title={r.reason}>
                    {r.status === "ready" ? "Ready" : r.status === "attention" ? "Fix in review" : r.status === "duplicate" ? "Duplicate" : r.status === "pushed" ? "Pushed" : "Loading…"}
                  </td>
                  <td className="px-3 py-2">
                    {r.status === "pushed" && (
                      <button
                        type="button"
                        disabled={!tallyReady || anyRun}
                        title={tallyReady ? "Delete this voucher from Tally — the invoice goes back to Ready" : "Open this company in Tally to delete"}
                        onClick={() => setDeleting([r])}
                        className="text-xs text-danger disabled:opacity-40"
                      >
                        Delete
                      </button>
                    )}
                    <button
                      type="button"
                      disabled={anyRun}
                      title="Open the full review (document + fields)"
                      aria-label={`Open the full review of ${r.partyName || "this invoice"}`}
                      onClick={() => openReview(targetOf(r), rows.map(targetOf))}
                      className="ml-2 text-xs text-navy underline disabled:opacity-40"
                    >
                      Review
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div className="sticky bottom-0 flex items-center gap-3 border-t border-line bg-white px-4 py-3 text-sm">
        <span>{selReady.length + selPushed.length} selected</span>
        {selReady.length > 0 && <span>Total value {rupees(selReady.reduce((s, r) => s + (r.plan?.total ?? 0), 0))}</span>}
        <span className="ml-auto text-xs text-muted">
          {tallyReady ? `Tally connected · ${companyName}` : link?.message || "Tally not reachable — open Tally & the company"}
        </span>
        {selPushed.length > 0 && (
          <button
            type="button"
            disabled={!tallyReady || anyRun}
            title={tallyReady ? undefined : "Open this company in Tally to delete"}
            onClick={() => setDeleting(selPushed)}
            className="rounded-lg border border-danger px-3 py-1.5 text-danger disabled:opacity-40"
          >
            {delQ.running ? "Deleting…" : `Delete ${selPushed.length} from Tally`}
          </button>
        )}
        {(selReady.length > 0 || selPushed.length === 0) && (
          <button
            type="button"
            disabled={!tallyReady || selReady.length === 0 || anyRun}
            title={!tallyReady ? "Open this company in Tally to post" : selReady.length === 0 ? "Select the invoices to post" : undefined}
            onClick={() => setConfirm(true)}
            className="rounded-lg bg-navy px-3 py-1.5 text-white disabled:opacity-40"
          >
            {postQ.running ? "Posting…" : selReady.length === 0 ? "Post to Tally" : `Post ${selReady.length} to Tally`}
          </button>
        )}
      </div>
      {confirm && (
        <ConfirmDialog
          title={`Post ${plural(selReady.length, "voucher")} to Tally?`}
          text={`Books ${mix(selReady)} ${selReady.length === 1 ? "voucher" : "vouchers"} in ${companyName}. Each voucher is balanced (Dr = Cr) — the same check as posting one by one.`}
          rows={selReady}
          action={`Post ${plural(selReady.length, "voucher")}`}
          note="Click a row to see its full Dr/Cr voucher. Missing ledgers (party, taxes, expense/income) are created automatically in Tally."
          onCancel={() => setConfirm(false)}
          onConfirm={() => {
            setConfirm(false);
            void postQ.post(selReady);
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title={`Delete ${plural(deleting.length, "posted voucher")}?`}
          text={`Removes the voucher${deleting.length === 1 ? "" : "s"} from ${companyName} in Tally; the invoice${deleting.length === 1 ? " goes" : "s go"} back to review (un-approved).`}
          rows={deleting}
          action={`Delete ${plural(deleting.length, "voucher")}`}
          note="The documents and their extracted data stay — each row returns to “Ready” so you can edit and post it again. The vendor ledgers created in Tally are not touched — only the vouchers are removed."
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const items = deleting.map(itemOf);
            setDeleting(null);
            void delQ.remove(items);
          }}
        />
      )}
      {postQ.items.length > 0 && (
        <RunDialog
          kind="post"
          items={postQ.items}
          running={postQ.running}
          onStop={postQ.stop}
          onRetry={() => {
            const failed = failedIds(postQ.items);
            void postQ.post(rows.filter((r) => failed.has(r.uploadId)), postQ.items);
          }}
          onClose={() => closeRun(postQ.items, postQ.reset)}
        />
      )}
      {delQ.items.length > 0 && (
        <RunDialog
          kind="delete"
          items={delQ.items}
          running={delQ.running}
          onStop={delQ.stop}
          onRetry={() => void delQ.remove(delQ.items.filter((i) => i.state === "failed"))}
          onClose={() => closeRun(delQ.items, delQ.reset)}
        />
      )}
    </section>
  );
}

function mix(rows: WorkbenchRow[]): string {
  const p = rows.filter((r) => r.kind === "purchase").length;
  const s = rows.length - p;
  return [p ? `${p} purchase` : "", s ? `${s} sales` : ""].filter(Boolean).join(" + ");
}

function Modal({ children, onClose, locked }: { children: React.ReactNode; onClose: () => void; locked?: boolean }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !locked) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose, locked]);
  return (
    <div className="fixed inset-0 z-50 grid place-items-center bg-black/40" onClick={() => !locked && onClose()}>
      <div role="dialog" className="max-h-[85vh] w-[640px] overflow-y-auto rounded-2xl bg-white p-6 shadow-xl" onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

function ConfirmDialog(p: {
  title: string;
  text: string;
  rows: WorkbenchRow[];
  action: string;
  note: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const sum = p.rows.reduce((s, r) => s + (r.plan?.total ?? 0), 0);
  return (
    <Modal onClose={p.onCancel}>
      <h2 className="text-lg font-semibold">{p.title}</h2>
      <p className="mt-1 text-sm text-muted">{p.text}</p>
      <ul className="mt-4 divide-y divide-line text-sm">
        {p.rows.map((r) => (
          <li key={r.uploadId} className="flex gap-3 py-1.5">
            <span className="flex-1">{itemOf(r).partyName} · {itemOf(r).billRef} · {fmtVoucherDate(r.form?.issued_date)}</span>
            <span>→ {r.plan && r.plan.ledgers.length > 1 ? `${r.plan.ledgers.length} ledgers` : r.ledger}</span>
            <span>{rupees(r.plan?.total ?? 0)}</span>
          </li>
        ))}
      </ul>
      <p className="mt-2 text-sm font-medium">{plural(p.rows.length, "voucher")} · {rupees(sum)}</p>
      <p className="mt-2 text-xs text-muted">{p.note}</p>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" onClick={p.onCancel} className="rounded-lg border border-line px-3 py-1.5 text-sm">Cancel</button>
        <button type="button" onClick={p.onConfirm} className="rounded-lg bg-navy px-3 py-1.5 text-sm text-white">{p.action}</button>
      </div>
    </Modal>
  );
}

function RunDialog(p: { kind: "post" | "delete"; items: PostItem[]; running: boolean; onStop: () => void; onRetry: () => void; onClose: () => void }) {
  const s = summarise(p.items);
  const post = p.kind === "post";
  const pct = p.running ? Math.max(4, (s.settled / Math.max(1, s.total)) * 100) : 100;
  const line = (it: PostItem) =>
    it.state === "done"
      ? post ? "Posted · voucher in Tally" : "Deleted from Tally · back to Ready"
      : it.state === "posting"
        ? post ? "Posting…" : "Deleting…"
        : it.state === "queued"
          ? "Queued"
          : it.state === "skipped"
            ? it.error || "Skipped (stopped)"
            : it.error || (post ? "Could not post to Tally." : "Could not delete the voucher.");
  return (
    <Modal onClose={p.onClose} locked={p.running}>
      <h2 className="text-lg font-semibold">
        {post ? (p.running ? "Posting to Tally…" : "Batch finished") : p.running ? "Deleting from Tally…" : "Delete finished"}
      </h2>
      <p className="mt-1 text-sm text-muted">
        {s.settled} of {s.total} settled · vouchers {post ? "post" : "delete"} one at a time
      </p>
      {!p.running && (
        <p className="text-sm text-muted">
          {post ? "Posted vouchers are already in Tally and marked approved." : "Deleted vouchers are gone from Tally; their invoices are back to Ready."}
        </p>
      )}
      <div className="mt-3 h-2 rounded-full bg-tint">
        <div className={cn("h-2 rounded-full", s.failed > 0 ? "bg-accent" : post ? "bg-navy" : "bg-danger")} style={{ width: `${pct}%` }} />
      </div>
      {!p.running && (
        <p className="mt-3 flex gap-2 text-xs" data-testid="run-chips">
          <span>✓ {s.done} {post ? "posted" : "deleted"}</span>
          {s.failed > 0 && <span>✗ {s.failed} failed</span>}
          {s.skipped > 0 && <span>{s.skipped} skipped</span>}
        </p>
      )}
      <ul className="mt-3 divide-y divide-line text-sm" data-testid="run-items">
        {p.items.map((it) => (
          <li key={it.uploadId} data-state={it.state} className="flex gap-3 py-1.5">
            <span className="w-40 truncate">{it.partyName}</span>
            <span className={cn("flex-1", it.error ? "break-words" : "truncate", it.state === "failed" && "text-danger")} title={it.error || undefined}>{line(it)}</span>
            <span>{rupees(it.total)}</span>
          </li>
        ))}
      </ul>
      <div className="mt-5 flex justify-end gap-2">
        {p.running ? (
          <button type="button" onClick={p.onStop} title={post ? "The voucher being posted finishes; the rest are skipped" : "The voucher being deleted finishes; the rest are skipped"} className="rounded-lg border border-line px-3 py-1.5 text-sm">
            Stop after current
          </button>
        ) : (
          <>
            {s.failed > 0 && (
              <button type="button" onClick={p.onRetry} className="rounded-lg border border-line px-3 py-1.5 text-sm">Retry failed ({s.failed})</button>
            )}
            <button type="button" onClick={p.onClose} className="rounded-lg bg-navy px-3 py-1.5 text-sm text-white">Done</button>
          </>
        )}
      </div>
    </Modal>
  );
}
