// The bulk mode of the uploads screen: every postable invoice in one table, posted or deleted in one run.
import { Fragment, useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { cn } from "../../../shared/lib/cn";
import { fmtVoucherDate } from "../../../shared/lib/dates";
import { ipc } from "../../../shared/lib/ipc";
import { toast, toastFailure } from "../../../shared/lib/toast";
import { Spinner } from "../../../shared/ui/Spinner";
import { useActiveCompany } from "../../company";
import { useLinkStatus } from "../../tally";
import { LedgerCombo } from "../review/LedgerCombo";
import { money, numOr0, str } from "../review/invoiceLogic";
import { pushedAccounts } from "../uploadsUi";
import { useLineMetaMap, usePushedLedgers } from "../useUploads";
import { useUploadsUi, type ReviewTarget } from "../useUploadsUi";
import { PushedChip } from "../VelqUploadsTable";
import { rupees } from "./batchText";
import { BulkPostDialog } from "./BulkPostDialog";
import { DeletePostedDialog } from "./DeletePostedDialog";
import { billRefOf, DETAIL_CAP, LEDGER_SOURCE_HINT, type WorkbenchRow } from "./rows";
import { failedIds, type PostKind } from "./runQueue";
import { useBulkPostQueue, useDeletePostedQueue, useWorkbenchLedgers, useWorkbenchRows, type RunQueue } from "./useWorkbench";
import { editableRow } from "./rowEditor";
import { WorkbenchRowEditor } from "./WorkbenchRowEditor";

const SWITCH_HINT = "Parser got it wrong? Switch the type — same extraction, re-mapped";
const FORCE_TYPE = { purchase: "purchase_invoices", sales: "sales_invoices" } as const;

/** Purchase ⇄ sales: the upload is parsed again under the other type and comes back as a new row. */
function TypeSwitch(p: { row: WorkbenchRow; disabled: boolean; onSwitch: (to: PostKind) => void }) {
  const locked =
    p.row.status === "pushed"
      ? "Already in Tally — delete the voucher before changing the type"
      : p.row.status === "duplicate"
        ? "Resolve the duplicate before changing the type"
        : null;
  return (
    <div role="group" aria-label="Invoice type" title={locked ?? SWITCH_HINT} className="mt-1 inline-flex overflow-hidden rounded-md border border-line text-[10.5px]">
      {(["purchase", "sales"] as const).map((k) => (
        <button
          key={k}
          type="button"
          aria-label={`Type ${k}`}
          aria-pressed={p.row.kind === k}
          disabled={p.row.kind === k || locked !== null || p.disabled}
          onClick={() => p.onSwitch(k)}
          className={cn(
            "px-1.5 py-0.5 font-semibold",
            p.row.kind === k ? "bg-navy text-white" : "text-navy hover:bg-tint disabled:text-dim disabled:hover:bg-transparent",
          )}
        >
          {k === "purchase" ? "Purchase" : "Sales"}
        </button>
      ))}
    </div>
  );
}

/** Under the rupee total of a foreign-currency bill: what the document says and the rate it converts at. */
function foreignNote(r: WorkbenchRow): string | null {
  const currency = str(r.inv?.currency).trim().toUpperCase();
  const rate = Number(r.form?.exchange_rate);
  if (!r.inv || currency === "" || currency === "INR" || !(rate > 0)) return null;
  return `${currency} ${money(numOr0(r.inv.total_amount))} @ ₹${money(rate)}`;
}

// The company the workbench last showed. The filter lives in the uploads store and outlives this view, which
// a company switch unmounts (the switch returns to the overview): the next mount still resets it.
let shownFor: number | undefined;

export default function WorkbenchView() {
  const client = useQueryClient();
  const active = useActiveCompany().data ?? null;
  const companyId = active?.id ?? null;
  const link = useLinkStatus().data;
  const tallyReady = link?.gate === "matched" && active !== null && link.bound_vq_company_id === active.id;
  const companyName = link?.bound_company_name || active?.name || "the open company";
  const ledgers = useWorkbenchLedgers(tallyReady);
  const pushedMap = usePushedLedgers().data ?? {};
  const lineMeta = useLineMetaMap().data ?? {};
  const filter = useUploadsUi((s) => s.workbenchFilter);
  const setFilter = useUploadsUi((s) => s.setWorkbenchFilter);
  const setCounts = useUploadsUi((s) => s.setWorkbenchCounts);
  const openReview = useUploadsUi((s) => s.openReview);
  const [overrides, setOverrides] = useState<Record<number, string>>({});
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [showDone, setShowDone] = useState(false);
  // What the post confirmation shows, taken when it opens: the run posts exactly these rows as shown, and
  // the run's own check then skips any invoice that changed in the cloud since.
  const [confirming, setConfirming] = useState<WorkbenchRow[] | null>(null);
  const [deleting, setDeleting] = useState<WorkbenchRow[] | null>(null);
  const [switching, setSwitching] = useState<number | null>(null);
  const [expanded, setExpanded] = useState<number | null>(null);
  const postQ = useBulkPostQueue();
  const delQ = useDeletePostedQueue();
  const { list, rows, truncated, counts } = useWorkbenchRows({ companyId, overrides, ledgerOptions: ledgers.data ?? NO_LEDGERS });

  const countsKey = JSON.stringify(counts);
  useEffect(() => setCounts(counts), [countsKey]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (companyId === null) return; // still loading: not a switch
    const before = shownFor;
    shownFor = companyId;
    if (before === undefined || before === companyId) return;
    setSelected(new Set());
    setOverrides({});
    setConfirming(null);
    setDeleting(null);
    setExpanded(null);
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
  // Only the rows the box can see change: what was chosen under another filter stays chosen.
  const toggleAll = (rs: readonly WorkbenchRow[], on: boolean) =>
    setSelected((s) => {
      const n = new Set(s);
      for (const r of rs) {
        if (on) n.add(r.uploadId);
        else n.delete(r.uploadId);
      }
      return n;
    });
  // A click on one of the row's own controls (or a list they float) belongs to that control, not to the row.
  const rowClick = (r: WorkbenchRow, e: React.SyntheticEvent) => {
    if (!editableRow(r) || (e.target as Element).closest("button, input, a, label, [role=listbox]")) return;
    setExpanded((x) => (x === r.uploadId ? null : r.uploadId));
  };
  const editorSaved = (id: number) => {
    setOverrides(({ [id]: _cleared, ...rest }) => rest);
    setExpanded(null);
  };
  const targetOf = (r: WorkbenchRow): ReviewTarget => ({
    kind: r.kind,
    id: r.invoiceId,
    uploadId: String(r.uploadId),
    companyId,
    alreadyPresent: r.row.already_present === true,
    duplicateBillSlug: r.row.duplicate_bill_slug ?? null,
    name: r.row.name ?? null,
  });
  const closeRun = (q: RunQueue) => {
    const done = q.doneIds();
    setSelected((s) => new Set([...s].filter((id) => !done.has(id))));
    q.reset();
  };
  const switchType = async (r: WorkbenchRow, to: PostKind) => {
    if (switching !== null || anyRun) return;
    setSwitching(r.uploadId);
    try {
      await ipc.uploadsRetry(String(r.uploadId), FORCE_TYPE[to]);
      toast.success(`Switching to a ${to} invoice — the row updates in a moment`);
      void client.invalidateQueries({ queryKey: ["uploads"] });
      void client.invalidateQueries({ queryKey: ["upload-invoice"] });
    } catch (err) {
      toastFailure(err, "Could not switch the type");
    } finally {
      setSwitching(null);
    }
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
      {truncated > 0 && (
        <p className="border-b border-line bg-tint px-4 py-2 text-xs">
          Showing the {DETAIL_CAP} most recent postable invoices — {truncated} older one
          {truncated === 1 ? " is" : "s are"} not listed. Post these first, then refresh.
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
          <thead className="sticky top-0 z-10 bg-white text-xs text-muted">
            <tr>
              <th className="px-2 py-2">
                <input
                  type="checkbox"
                  aria-label="Select all"
                  checked={allSelected}
                  onChange={() => toggleAll(selectable, !allSelected)}
                />
              </th>
              {["Vendor / Client", "Invoice", "Date", "Taxable ₹", "GST ₹", "Total ₹", "Tally Ledger", "Status", ""].map((h) => (
                <th key={h} className="px-2 py-2">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {visible.map((r) => {
              const dim = r.status === "pushed" || r.status === "duplicate";
              const multi = r.plan && r.plan.classified && r.plan.ledgers.length > 1;
              const foreign = foreignNote(r);
              return (
                <Fragment key={r.uploadId}>
                  <tr
                    data-upload={r.uploadId}
                    aria-expanded={editableRow(r) ? expanded === r.uploadId : undefined}
                    onClick={(e) => rowClick(r, e)}
                    tabIndex={editableRow(r) ? 0 : undefined}
                    onKeyDown={(e) => {
                      if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
                      e.preventDefault();
                      rowClick(r, e);
                    }}
                    className={cn("border-t border-line align-top", dim && "opacity-60", editableRow(r) && "cursor-pointer hover:bg-tint/40")}
                  >
                    <td className="px-2 py-2">
                      <input
                        type="checkbox"
                        aria-label={`Select ${r.partyName}`}
                        disabled={!(r.status === "ready" || r.status === "pushed")}
                        checked={selected.has(r.uploadId)}
                        onChange={() => toggle(r.uploadId)}
                      />
                    </td>
                    <td className="px-2 py-2">
                      <div className="font-medium">
                        {r.partyName || "—"}
                        {r.plan?.warnNoGstin && (
                          <span className="text-accent" title="No party GSTIN — Tally won’t link the GST in its reports">
                            {" "}
                            ⚠
                          </span>
                        )}
                      </div>
                      <div className="text-xs text-muted">{r.partyGstin || (r.inv ? "no GSTIN" : "")}</div>
                    </td>
                    <td className="px-2 py-2">
                      <div>{billRefOf(r) || "—"}</div>
                      <TypeSwitch row={r} disabled={switching !== null || anyRun} onSwitch={(to) => void switchType(r, to)} />
                    </td>
                    <td className="px-2 py-2 whitespace-nowrap">{fmtVoucherDate(r.form?.issued_date || r.row.document_date) || "—"}</td>
                    <td className="px-2 py-2 tabular-nums">{r.plan ? rupees(r.plan.taxable) : "—"}</td>
                    <td className="px-2 py-2 tabular-nums">{r.plan ? rupees(r.plan.gst) : "—"}</td>
                    <td className="px-2 py-2 tabular-nums">
                      {r.plan ? rupees(r.plan.total) : "—"}
                      {foreign && <div className="text-xs text-muted">{foreign}</div>}
                    </td>
                    <td className="max-w-[11rem] px-2 py-2">
                      {multi ? (
                        editableRow(r) ? (
                          <button type="button" title={r.plan!.ledgers.join(", ")} onClick={() => setExpanded(r.uploadId)} className="text-navy">
                            {r.plan!.ledgers.length} ledgers ▾
                          </button>
                        ) : (
                          <span title={r.plan!.ledgers.join(", ")}>{r.plan!.ledgers.length} ledgers ▾</span>
                        )
                      ) : r.inv && !dim ? (
                        <LedgerCombo
                          value={r.ledger}
                          options={ledgers.data ?? NO_LEDGERS}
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
                    <td className="px-2 py-2 whitespace-nowrap" title={r.reason || undefined}>
                      {r.status === "ready" ? (
                        <span className="font-medium text-success">Ready</span>
                      ) : r.status === "attention" ? (
                        <span className="font-medium text-accent">Fix in review</span>
                      ) : r.status === "duplicate" ? (
                        "Duplicate"
                      ) : r.status === "pushed" ? (
                        // Narrower than in the documents list: a posted row's long ledger name would push
                        // the row actions past the card in a 1280-pixel window (the chip cuts the name, the
                        // full list is on hover).
                        <div className="max-w-[7rem] [&>span]:max-w-full">
                          <PushedChip accounts={pushedAccounts(pushedMap[r.invoiceId], Object.hasOwn(lineMeta, r.invoiceId) ? lineMeta[r.invoiceId] : undefined)} />
                        </div>
                      ) : (
                        <Spinner size={16} label="Loading the invoice" />
                      )}
                    </td>
                    <td className="px-2 py-2">
                      <div className="flex flex-col items-start gap-1">
                      {r.status === "pushed" && (
                        <button
                          type="button"
                          disabled={!tallyReady || anyRun}
                          title={tallyReady ? "Delete this voucher from Tally — the invoice goes back to Ready" : "Open this company in Tally to delete"}
                          aria-label={`Delete the voucher of ${r.partyName || "this invoice"}`}
                          onClick={() => setDeleting([r])}
                          className="text-xs text-danger disabled:opacity-40"
                        >
                          Delete
                        </button>
                      )}
                      <button
                        type="button"
                        title="Open the full review (document + fields)"
                        aria-label={`Open the full review of ${r.partyName || "this invoice"}`}
                        onClick={() => openReview(targetOf(r), rows.map(targetOf))}
                        className="text-xs text-navy underline disabled:opacity-40"
                      >
                        Review
                      </button>
                      </div>
                    </td>
                  </tr>
                  {expanded === r.uploadId && editableRow(r) && (
                    <tr data-testid="editor-row">
                      <td colSpan={10} className="p-0">
                        <WorkbenchRowEditor row={r} onSaved={() => editorSaved(r.uploadId)} onClose={() => setExpanded(null)} />
                      </td>
                    </tr>
                  )}
                </Fragment>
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
            onClick={() => setConfirming(selReady)}
            className="rounded-lg bg-navy px-3 py-1.5 text-white disabled:opacity-40"
          >
            {postQ.running ? "Posting…" : selReady.length === 0 ? "Post to Tally" : `Post ${selReady.length} to Tally`}
          </button>
        )}
      </div>
      {(confirming !== null || postQ.items.length > 0) && (
        <BulkPostDialog
          stage={postQ.items.length > 0 ? "run" : "confirm"}
          company={companyName}
          rows={confirming ?? []}
          items={postQ.items}
          running={postQ.running}
          onConfirm={() => {
            const chosen = confirming ?? [];
            setConfirming(null);
            void postQ.run(chosen);
          }}
          onStop={postQ.stop}
          onRetry={() => {
            const failed = failedIds(postQ.items);
            void postQ.run(rows.filter((r) => failed.has(r.uploadId)));
          }}
          onClose={() => (postQ.items.length > 0 ? closeRun(postQ) : setConfirming(null))}
        />
      )}
      {(deleting !== null || delQ.items.length > 0) && (
        <DeletePostedDialog
          stage={delQ.items.length > 0 ? "run" : "confirm"}
          company={companyName}
          rows={deleting ?? []}
          items={delQ.items}
          running={delQ.running}
          onConfirm={() => {
            const chosen = deleting ?? [];
            setDeleting(null);
            void delQ.run(chosen);
          }}
          onStop={delQ.stop}
          onRetry={() => void delQ.retryFailed()}
          onClose={() => (delQ.items.length > 0 ? closeRun(delQ) : setDeleting(null))}
        />
      )}
    </section>
  );
}

const NO_LEDGERS: never[] = [];
