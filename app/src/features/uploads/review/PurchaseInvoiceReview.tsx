import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowLeft, ChevronLeft, ChevronRight, Loader2, MoreHorizontal, Plus, Trash2 } from "lucide-react";
import { cn } from "../../../shared/lib/cn";
import { errorMessage, IpcError } from "../../../shared/lib/errors";
import { ipc } from "../../../shared/lib/ipc";
import { toast, toastFailure } from "../../../shared/lib/toast";
import type { JsonObject, ReviewKind, UploadsListResult } from "../../../shared/lib/types";
import { VelqDateInput } from "../../../shared/ui/VelqDateInput";
import { useActiveCompany } from "../../company";
import { useLinkStatus } from "../../tally";
import { DocumentViewer } from "../DocumentViewer";
import { SplitPane } from "../SplitPane";
import { invoiceIdOf, useLineMetaMap, usePushedLedgers, useVendorLedgers } from "../useUploads";
import { VendorPicker } from "../VendorPicker";
import { useUploadsUi, type ReviewTarget } from "../useUploadsUi";
import {
  amt,
  buildSaveBody,
  buildVoucherPlan,
  computeSummary,
  EMPTY_LINE,
  humanize,
  invoiceFormDefaults,
  LINE_CLASS_LABEL,
  lineGross,
  lineGstAmount,
  money,
  numOr0,
  primaryLedgerOf,
  round2,
  str,
  suggestLedgerFromHsn,
  type InvoiceForm,
  type LineClass,
  type LineForm,
} from "./invoiceLogic";
import { PushToTallyDialog } from "./PushToTallyDialog";
import { advanceTarget, classifyLine, effectiveRate, initialGstMode, queuePosition, repointLeg, unpostedFrom, writeGst, type GstMode } from "./reviewUi";
import { useInvoice, useParty, useTallyLedgers } from "./useReviewData";

const NOT_FOUND = "VQ-UPLOAD-NOT-FOUND";
let rowKeySeq = 0;
const newRowKey = () => ++rowKeySeq;
const KIND_NOUN: Record<ReviewKind, string> = { purchase: "purchase invoice", sales: "sales invoice", bank: "bank statement" };
const text = (v: unknown) => (typeof v === "string" ? v : "");

const field = "h-9 w-full rounded-lg border border-line bg-white px-2.5 text-sm text-navy outline-none focus:border-navy disabled:bg-tint/50 disabled:text-muted";
const label = "mb-1 block text-[11px] font-semibold uppercase tracking-wide text-muted";

export interface PurchaseInvoiceReviewProps {
  target: ReviewTarget;
  onClose?: () => void;
}

/** One extracted purchase or sales invoice beside its document; every invoice starts with fresh screen state. */
export default function PurchaseInvoiceReview(props: PurchaseInvoiceReviewProps) {
  return <ReviewScreen key={`${props.target.kind}:${props.target.id}`} {...props} />;
}

/** Correct, classify, post and approve one invoice. */
function ReviewScreen({ target, onClose }: PurchaseInvoiceReviewProps) {
  const client = useQueryClient();
  const queue = useUploadsUi((s) => s.queue);
  const navigateReview = useUploadsUi((s) => s.navigateReview);
  const closeFromStore = useUploadsUi((s) => s.closeReview);
  const closeReview = onClose ?? closeFromStore;
  const active = useActiveCompany().data ?? null;
  const link = useLinkStatus().data;
  const { kind, id, uploadId, companyId } = target;

  const isSales = kind === "sales";
  const canPost = kind === "purchase" || kind === "sales";
  const canClassify = kind === "purchase";
  const defaultLedger = isSales ? "Sales" : "Purchase";
  const partyNoun = isSales ? "Client" : "Vendor";
  const isDuplicate = target.alreadyPresent === true;
  const originalSlug = target.duplicateBillSlug ?? "";
  const tallyReady = link?.gate === "matched" && active !== null && link.bound_vq_company_id === active.id;

  const [reclassifying, setReclassifying] = useState(false);
  const [reparseSeen, setReparseSeen] = useState(false);
  const [reparseFailed, setReparseFailed] = useState(false);
  const invoice = useInvoice(companyId, kind, id, { poll: reclassifying && !reparseFailed });
  const notFound = invoice.error instanceof IpcError && invoice.error.code === NOT_FOUND;
  const poll = useQuery<UploadsListResult>({
    queryKey: ["upload-reparse-poll", companyId, uploadId, id],
    queryFn: () => ipc.uploadsList({ page: 1, per_page: 100, sort_by: "updated_at", direction: "desc" }),
    enabled: notFound,
    refetchInterval: notFound ? 2000 : false,
    retry: false,
  });
  const original = useInvoice(companyId, kind, originalSlug, { enabled: isDuplicate && originalSlug !== "", staleTime: 60_000 });

  const pushed = usePushedLedgers();
  const lineMeta = useLineMetaMap();
  const vendorLedgers = useVendorLedgers();
  const pushedMap = pushed.data ?? {};
  const alreadyPushed = id in pushedMap;
  const pushedLedger = pushedMap[id] ?? "";

  // Form: the fetched invoice with the locally kept classifications when the cloud sent none.
  const inv = invoice.data ?? null;
  const metaEntry = lineMeta.data?.[id];
  const source = useMemo<JsonObject | null>(() => {
    if (!inv) return null;
    if (!Array.isArray(inv.tally_line_meta) && metaEntry !== undefined) return { ...inv, tally_line_meta: metaEntry };
    return inv;
  }, [inv, metaEntry]);
  // The form follows its source during render, not in an effect, so a fetched invoice never shows a
  // frame of the "could not load" state before its form exists.
  const [formSource, setFormSource] = useState<JsonObject | null>(null);
  const [form, setForm] = useState<InvoiceForm | null>(null);
  // Each line has a key of its own, so that removing a line does not hand its GST cell (an uncontrolled
  // input) or its GST entry mode to the line that moves into its place.
  const [rowKeys, setRowKeys] = useState<number[]>([]);
  const [gstModes, setGstModes] = useState<Record<number, GstMode>>({});
  if (source !== formSource) {
    const fresh = source ? invoiceFormDefaults(source) : null;
    setFormSource(source);
    setForm(fresh);
    setRowKeys((fresh?.line_items ?? []).map(newRowKey));
    setGstModes({});
  }

  useEffect(() => {
    setReparseSeen(false);
    setReparseFailed(false);
  }, [id]);

  // Re-parse: the cloud replaces the record, so the old id is missing for a while; follow the upload row.
  const row = poll.data?.data?.find((r) => String(r.id) === uploadId) ?? null;
  useEffect(() => {
    if (!notFound || !row) return;
    if (row.parser_status === "in_queue") setReparseSeen(true);
    if (row.parser_status === "failed") {
      setReclassifying(false);
      setReparseFailed(true);
      return;
    }
    const next = invoiceIdOf(row);
    if ((row.parser_status === "success" || row.parser_status === "duplicate") && next && next !== id && (reclassifying || reparseSeen)) {
      setReclassifying(false);
      navigateReview({
        kind: row.upload_type === "sales_invoices" ? "sales" : "purchase",
        id: next,
        uploadId,
        companyId,
        alreadyPresent: row.parser_status === "duplicate" || row.already_present === true,
        duplicateBillSlug: row.duplicate_bill_slug ?? null,
        name: row.name ?? null,
      });
    }
  }, [notFound, row, id, uploadId, companyId, reclassifying, reparseSeen, navigateReview]);

  // Parties.
  const vendorId = form?.vendor_id ?? "";
  const clientId = inv ? str(inv.client_id) : "";
  const vendor = useParty("vendor", companyId, vendorId);
  const clientRec = useParty("client", companyId, isSales ? clientId : "");
  const pickedVendor = (form?.vendor_name ?? "").trim();
  const partyName = isSales ? text(clientRec.data?.client_name) : pickedVendor || text(vendor.data?.name);
  const partyGstin = isSales ? text(clientRec.data?.gst_number) : pickedVendor ? (form?.vendor_gst ?? "").trim() : text(vendor.data?.gst_number);
  const partyPresent = isSales ? clientId !== "" : vendorId !== "" || pickedVendor !== "";

  // Ledger of the single-ledger voucher: the last post's, the vendor's remembered one, the HSN hint.
  const [expenseLedger, setExpenseLedger] = useState(defaultLedger);
  const [userPicked, setUserPicked] = useState(false);
  const vendorGst = text(vendor.data?.gst_number).trim();
  const suggestion =
    (pushedLedger || undefined) ?? ((vendorGst && vendorLedgers.data?.[vendorGst]?.trim()) || undefined) ?? suggestLedgerFromHsn(inv?.line_items);
  useEffect(() => {
    if (!userPicked && suggestion) setExpenseLedger(suggestion);
  }, [suggestion, userPicked]);

  const [confirmPush, setConfirmPush] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const [pushedHere, setPushedHere] = useState(false);
  const ledgers = useTallyLedgers(confirmPush && tallyReady);
  // Without this the pickers would only say that Tally has no ledgers; posting still works, creating
  // the ledgers named.
  useEffect(() => {
    if (ledgers.error) toastFailure(ledgers.error, "Could not read the ledgers from Tally");
  }, [ledgers.error]);

  const lines = form?.line_items ?? [];
  const interState = amt(inv?.igst) > 0;
  const summary = useMemo(() => computeSummary(lines, interState), [lines, interState]);
  const fallbackLedger = expenseLedger.trim() || defaultLedger;
  const plan = useMemo(
    () =>
      inv && form && canPost
        ? buildVoucherPlan({
            kind: isSales ? "sales" : "purchase",
            inv,
            lines: form.line_items,
            expenseLedger: fallbackLedger,
            ledgerOptions: ledgers.data ?? [],
            // A sale is posted as the cloud holds it, so at its stored rate.
            exchangeRate: isSales ? str(inv.exchange_rate) : form.exchange_rate,
            partyName,
            partyGstin,
            partyPresent,
          })
        : null,
    [inv, form, canPost, isSales, fallbackLedger, ledgers.data, partyName, partyGstin, partyPresent],
  );

  // Reconcile the posted badge once per invoice.
  // This screen is one invoice's (it is keyed by it), so having left the invoice means being unmounted.
  const reconciled = useRef<string | null>(null);
  const onInvoice = useRef(true);
  useEffect(() => {
    onInvoice.current = true;
    return () => {
      onInvoice.current = false;
    };
  }, []);
  useEffect(() => {
    if (!alreadyPushed || !tallyReady || !canPost || reconciled.current === id) return;
    reconciled.current = id;
    ipc.uploadsReconcilePushed(kind, id).then(
      (still) => {
        if (still || !onInvoice.current) return;
        void client.invalidateQueries({ queryKey: ["uploads-pushed"] });
        void client.invalidateQueries({ queryKey: ["uploads"] });
      },
      () => undefined,
    );
  }, [alreadyPushed, tallyReady, canPost, id, kind, client]);

  const refresh = () => {
    for (const k of ["uploads", "uploads-pushed", "vendor-ledgers", "uploads-line-meta"]) void client.invalidateQueries({ queryKey: [k] });
    void client.invalidateQueries({ queryKey: ["upload-invoice", companyId, kind, id] });
  };
  const advanceOrClose = (pushedNow: Record<string, string> = pushedMap) => {
    // The user may have stepped elsewhere or gone back while the action ran: then they stay where they are.
    if (!onInvoice.current) return;
    const next = advanceTarget(queue, kind, id, pushedNow);
    if (next) navigateReview(next);
    else closeReview();
  };
  const run = async (name: string, fallback: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(name);
    try {
      await work();
    } catch (err) {
      toastFailure(err, fallback);
    } finally {
      setBusy(null);
    }
  };

  const approval = inv ? text(inv.approval_status) : "";
  // A post whose approval failed is in Tally already: a retry only approves, since importing again would be refused.
  const approveOnly = pushedHere || (alreadyPushed && approval === "pending");

  const approveAfterPost = async () => {
    try {
      await ipc.uploadsApprove(kind, id, "approved");
    } catch (err) {
      refresh();
      toast.error(`The voucher is in Tally, but the approval did not go through: ${errorMessage(err, "Could not approve")} Try again to approve it; it won't be posted twice.`);
      return false;
    }
    return true;
  };

  const doPost = () =>
    run("post", "Could not push to Tally", async () => {
      if (!form || !plan) return;
      if (!approveOnly) {
        if (!isSales) await ipc.uploadsSaveInvoice(kind, id, buildSaveBody(inv ?? {}, form));
        await ipc.uploadsPushToTally(kind, id, primaryLedgerOf(plan, fallbackLedger), plan.amounts, plan.legs, plan.inventory);
        setPushedHere(true);
      }
      setConfirmPush(false);
      if (!(await approveAfterPost())) return;
      toast.success(approveOnly ? "Approved — the voucher was already in Tally" : "Saved & pushed to Tally");
      refresh();
      advanceOrClose({ ...pushedMap, [id]: fallbackLedger });
    });

  const doReject = () =>
    run("reject", "Could not reject", async () => {
      await ipc.uploadsApprove(kind, id, "denied");
      toast.success("Invoice rejected");
      refresh();
      advanceOrClose();
    });
  const doRegenerate = () =>
    run("regenerate", "Could not reprocess", async () => {
      await ipc.uploadsRetry(uploadId);
      toast.success("Reprocessing started — reopen this invoice shortly to see the result");
      void client.invalidateQueries({ queryKey: ["uploads"] });
    });
  const doSwitch = () =>
    run("switch", "Could not reclassify", async () => {
      const other = isSales ? "purchase" : "sales";
      await ipc.uploadsRetry(uploadId, isSales ? "purchase_invoices" : "sales_invoices");
      toast.success(`Switching to a ${other} invoice…`);
      setReclassifying(true);
      void client.invalidateQueries({ queryKey: ["uploads"] });
      void client.invalidateQueries({ queryKey: ["upload-invoice", companyId, kind, id] });
    });
  const doDiscard = () =>
    run("discard", "Could not discard", async () => {
      await ipc.uploadsDelete(uploadId);
      toast.success("Duplicate discarded");
      refresh();
      advanceOrClose();
    });
  const doReplace = () =>
    run("replace", "Could not replace the existing bill", async () => {
      if (!form || !plan) return;
      if (!isSales) await ipc.uploadsSaveInvoice(kind, id, buildSaveBody(inv ?? {}, form));
      await ipc.uploadsReplaceExisting(uploadId);
      const ledger = (pushedMap[originalSlug] ?? "").trim() || fallbackLedger;
      await ipc.uploadsPushToTally(kind, originalSlug, ledger, plan.amounts, plan.legs, plan.inventory);
      toast.success("Replaced the existing bill & updated Tally");
      refresh();
      advanceOrClose();
    });
  const linkClient = (name: string, gstin: string) =>
    run("client", "Could not set the client", async () => {
      await ipc.uploadsSetClient(id, name, gstin || undefined);
      toast.success("Client linked");
      refresh();
    });

  const setLine = (i: number, change: (l: LineForm) => LineForm) =>
    setForm((f) => (f ? { ...f, line_items: f.line_items.map((l, j) => (j === i ? change(l) : l)) } : f));
  const setField = <K extends keyof InvoiceForm>(k: K, v: InvoiceForm[K]) => setForm((f) => (f ? { ...f, [k]: v } : f));
  const classify = (i: number, c: LineClass) => setLine(i, (l) => classifyLine(l, c));
  const addLine = () => {
    setForm((f) => (f ? { ...f, line_items: [...f.line_items, { ...EMPTY_LINE }] } : f));
    setRowKeys((k) => [...k, newRowKey()]);
  };
  const removeLine = (i: number) => {
    setForm((f) => (f ? { ...f, line_items: f.line_items.filter((_, j) => j !== i) } : f));
    setRowKeys((k) => k.filter((_, j) => j !== i));
  };

  // ---- states before the split view
  if (invoice.isPending) return <Centered>Loading invoice…</Centered>;
  // A failed look at the list is an answer too: without one the calm view would stay up for good.
  const reparsing = notFound && !reparseFailed && (reclassifying || row?.parser_status === "in_queue" || reparseSeen || poll.isPending);
  if (reparsing)
    return (
      <Centered>
        <Loader2 aria-hidden className="mx-auto mb-3 size-7 animate-spin text-navy" />
        <p className="font-medium text-navy">Re-parsing this document…</p>
        <p className="mt-1">It reopens here automatically as soon as the new version is ready.</p>
      </Centered>
    );
  if (invoice.isError || !inv || !form)
    return (
      <Centered>
        <p role="alert" className="text-danger">{errorMessage(invoice.error, "Could not load the invoice.")}</p>
        <button type="button" onClick={closeReview} className="mt-4 h-9 rounded-lg border border-line px-4 text-sm font-medium text-navy hover:bg-tint">Back</button>
      </Centered>
    );

  const currency = str(inv.currency).trim().toUpperCase() || "INR";
  const foreign = currency !== "INR";
  const rate = Number(isSales ? str(inv.exchange_rate) : form.exchange_rate);
  const pos = queuePosition(queue, kind, id);
  const prev = pos >= 0 ? unpostedFrom(queue, pos, -1, pushedMap) : null;
  const next = pos >= 0 ? unpostedFrom(queue, pos, 1, pushedMap) : null;
  const left = queue.filter((q) => !(q.id in pushedMap)).length;
  const title = target.name || form.bill_number || "Purchase invoice";
  const posted = alreadyPushed || pushedHere;
  const typeLocked = !!busy || posted || isDuplicate;
  const typeHover = posted
    ? "Already in Tally — delete the voucher before changing the type"
    : isDuplicate
      ? "Resolve the duplicate before changing the type"
      : `Parser got it wrong? Switch to ${isSales ? "purchase" : "sales"} — same extraction, re-mapped`;
  const postLabel = approveOnly ? "Approve — already in Tally" : posted ? "Re-push to Tally" : isSales ? "Push to Tally" : "Save & push to Tally";
  const postHover = !tallyReady
    ? "Open this company in Tally to push"
    : approveOnly
      ? "The voucher is in Tally but not approved yet — approve it without posting again"
      : posted
        ? "Already in Tally — re-pushing updates the existing voucher"
        : "Review the voucher, then post it to Tally";
  const tdsLine = Array.isArray(inv.line_items)
    ? (inv.line_items.find((l) => typeof l === "object" && l !== null && !Array.isArray(l) && (numOr0(l.tds_amount) > 0 || str(l.tds_section_code) !== "")) as JsonObject | undefined)
    : undefined;
  const notice = inv.tds_computation_notice as JsonObject | null | undefined;
  const showTds = Boolean(inv.tds_applicable) || (notice && text(notice.message) !== "") || str(inv.tds_section_id) !== "";
  const ownName = active?.name || "Your company";
  const ownGst = active?.gst ?? "";

  const partyCell = (party: "vendor" | "client") => (
    <VendorPicker
      party={party}
      value={party === "client" ? clientId || null : vendorId || null}
      pickedName={party === "vendor" ? form.vendor_name || null : null}
      pickedGstin={party === "vendor" ? form.vendor_gst || null : null}
      onPick={(name, gstin) => {
        if (party === "client") void linkClient(name, gstin);
        else setForm((f) => (f ? { ...f, vendor_name: name, vendor_gst: gstin } : f));
      }}
      createPrefill={{
        name: text(inv[party === "client" ? "client_name" : "vendor_name"]) || null,
        gstin: text(inv[party === "client" ? "client_gst" : "vendor_gst"]) || null,
        state: form.place_of_supply || null,
      }}
    />
  );
  const ownCell = (
    <div>
      <p className="font-medium text-navy">{ownName}</p>
      {ownGst && <p className="text-xs text-muted">{`GSTIN ${ownGst}`}</p>}
    </div>
  );

  const editor = (
    <div className="h-full overflow-y-auto p-6" data-testid="review-form">
      {isDuplicate && (
        <section className="mb-4 rounded-xl border border-amber-300 bg-amber-50 p-4 text-sm text-amber-900">
          <p className="font-semibold">{`Already in your books${originalSlug ? ` — matches ${originalSlug}` : ""}`}</p>
          <p className="mt-1">This is a repeat upload, so it can’t be posted on its own. Replace existing updates the original bill (and its single Tally voucher) with this upload’s data; Discard drops this re-upload.</p>
          {originalSlug && <p className="mt-1 tabular-nums">{`Existing ₹${money(numOr0(original.data?.total_amount))} · This upload ₹${money(numOr0(inv.total_amount))}`}</p>}
        </section>
      )}
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-3">
        <div>
          <span className={label}>Invoice no</span>
          {isSales ? (
            <input className={field} value={text(inv.invoice_number)} disabled readOnly aria-label="Invoice no" />
          ) : (
            <input className={field} value={form.bill_number} onChange={(e) => setField("bill_number", e.target.value)} aria-label="Invoice no" />
          )}
        </div>
        {/* A sale is posted as the cloud holds it: its header fields are shown as they will be posted, not edited. */}
        <div>
          {isSales ? (
            <>
              <span className={label}>ISSUED DATE</span>
              <input className={field} value={form.issued_date} disabled readOnly aria-label="Issued date" />
            </>
          ) : (
            <VelqDateInput label="ISSUED DATE" value={form.issued_date} onChange={(v) => setField("issued_date", v)} />
          )}
        </div>
        <div>
          {isSales ? (
            <>
              <span className={label}>PAYMENT DATE</span>
              <input className={field} value={form.payment_date} disabled readOnly aria-label="Payment date" />
            </>
          ) : (
            <VelqDateInput label="PAYMENT DATE" value={form.payment_date} onChange={(v) => setField("payment_date", v)} />
          )}
        </div>
        <div>
          <span className={label}>Place of supply</span>
          <input className={field} value={form.place_of_supply} disabled={isSales} onChange={(e) => setField("place_of_supply", e.target.value)} aria-label="Place of supply" />
        </div>
        {text(inv.irn) && (
          <div>
            <span className={label}>IRN (e-invoice)</span>
            <input className={field} value={text(inv.irn)} readOnly disabled />
          </div>
        )}
        <div>
          <span className={label}>Currency</span>
          <input className={field} value={form.currency} disabled={isSales} onChange={(e) => setField("currency", e.target.value)} aria-label="Currency" />
        </div>
      </div>
      <label className="mt-3 flex items-center gap-2 text-sm text-navy">
        <input type="checkbox" checked={form.rcm_applicable} disabled={isSales} onChange={(e) => setField("rcm_applicable", e.target.checked)} />
        Reverse charge (RCM) — GST paid by the recipient
      </label>

      <div className="mt-5 grid grid-cols-2 gap-3">
        <div className="rounded-xl border border-line p-3">
          <span className={label}>From</span>
          {isSales ? ownCell : partyCell("vendor")}
        </div>
        <div className="rounded-xl border border-line p-3">
          <span className={label}>Bill to</span>
          {isSales ? partyCell("client") : ownCell}
        </div>
      </div>

      <section className="mt-6">
        <div className="mb-2 flex items-center justify-between">
          <h2 className="text-sm font-semibold text-navy">Line items</h2>
          <button type="button" onClick={addLine} className="inline-flex h-8 items-center gap-1 rounded-lg border border-line px-3 text-sm font-medium text-navy hover:bg-tint">
            <Plus aria-hidden className="size-4" /> Add
          </button>
        </div>
        {lines.length === 0 && <p className="rounded-xl border border-dashed border-line p-4 text-center text-sm text-muted">No line items — add one with the button above.</p>}
        <div className="space-y-2">
          {lines.map((l, i) => {
            const rowKey = rowKeys[i] ?? -i;
            const mode = gstModes[rowKey] ?? initialGstMode(l);
            const gstAmount = lineGstAmount(l);
            const eff = round2(effectiveRate(l));
            return (
              <div key={rowKey} data-testid="line" className="rounded-xl border border-line p-3">
                <div className="flex items-start gap-2">
                  <input className={cn(field, "flex-1")} placeholder="Item name / description" aria-label="Item name" value={l.item_name} onChange={(e) => setLine(i, (x) => ({ ...x, item_name: e.target.value }))} />
                  <button type="button" title="Remove line" aria-label="Remove line" onClick={() => removeLine(i)} className="grid size-9 place-items-center rounded-lg text-dim hover:bg-tint hover:text-danger">
                    <Trash2 aria-hidden className="size-4" />
                  </button>
                </div>
                <div className="mt-2 grid grid-cols-6 gap-2 text-xs">
                  <NumCell caption="HSN" value={l.hsn} textual onChange={(v) => setLine(i, (x) => ({ ...x, hsn: v }))} />
                  <NumCell caption="Rate" value={String(l.unit_price)} onChange={(v) => setLine(i, (x) => ({ ...x, unit_price: v }))} />
                  <NumCell caption="Qty" value={String(l.quantity)} onChange={(v) => setLine(i, (x) => ({ ...x, quantity: v }))} />
                  <div title={`Booked GST ₹${money(round2(gstAmount))}${mode === "amt" ? ` · effective ${eff}%` : ""}`}>
                    <span className="mb-0.5 block text-muted">GST</span>
                    <div className="flex">
                      <input
                        className={cn(field, "h-8 rounded-r-none px-1.5")}
                        aria-label="GST"
                        inputMode="decimal"
                        defaultValue={mode === "pct" ? String(round2(numOr0(l.gst.percentage) || eff)) : String(round2(gstAmount))}
                        key={`${rowKey}-${mode}`}
                        onBlur={(e) => setLine(i, (x) => writeGst(x, mode, numOr0(e.target.value)))}
                      />
                      <button
                        type="button"
                        title={mode === "pct" ? "Showing rate (%) — click to enter ₹" : "Showing ₹ — click to enter %"}
                        onClick={() => {
                          setLine(i, (x) => writeGst(x, "amt", lineGstAmount(x)));
                          setGstModes((m) => ({ ...m, [rowKey]: mode === "pct" ? "amt" : "pct" }));
                        }}
                        className="h-8 rounded-r-lg border border-l-0 border-line px-1.5 text-navy hover:bg-tint"
                      >
                        {mode === "pct" ? "%" : "₹"}
                      </button>
                    </div>
                  </div>
                  <NumCell caption="Disc" value={String(l.discount.amount ?? "")} onChange={(v) => setLine(i, (x) => ({ ...x, discount: { ...x.discount, amount: v } }))} />
                  <div>
                    <span className="mb-0.5 block text-muted">Amount</span>
                    <p className="h-8 pt-1.5 text-right text-sm font-medium tabular-nums text-navy">{money(round2(lineGross(l)))}</p>
                  </div>
                </div>
                {canClassify && (
                  <div className="mt-2 flex flex-wrap items-center gap-2">
                    <div className="inline-flex overflow-hidden rounded-lg border border-line">
                      {(["expense", "fixed_asset", "stock_item"] as const).map((c) => (
                        <button key={c} type="button" aria-pressed={l.classification === c} onClick={() => classify(i, c)} className={cn("px-2.5 py-1 text-xs font-medium", l.classification === c ? "bg-navy text-white" : "text-navy hover:bg-tint")}>
                          {LINE_CLASS_LABEL[c]}
                        </button>
                      ))}
                    </div>
                    <input
                      className={cn(field, "h-8 w-56")}
                      aria-label="Line ledger"
                      placeholder={l.classification === "fixed_asset" ? "Fixed-asset ledger" : l.classification === "stock_item" ? "Purchase ledger (stock)" : "Expense ledger"}
                      value={l.target_ledger}
                      onChange={(e) => setLine(i, (x) => ({ ...x, target_ledger: e.target.value, classified_by: "user" }))}
                    />
                    {l.classification === "stock_item" && (
                      <input className={cn(field, "h-8 w-24")} placeholder="Unit" aria-label="Unit" value={l.stock_unit} onChange={(e) => setLine(i, (x) => ({ ...x, stock_unit: e.target.value }))} />
                    )}
                    {l.classified_by === "auto" && (
                      <span title="Auto-suggested from HSN + item name — confirm or change" className="rounded bg-tint px-1.5 py-0.5 text-[11px] text-muted">auto</span>
                    )}
                  </div>
                )}
              </div>
            );
          })}
        </div>
        <p className="mt-2 text-xs text-muted">Totals are calculated from the line items (GST per line, per rate) and re-checked by Velquor on save.</p>
      </section>

      <section className="mt-5 rounded-xl border border-line p-4 text-sm" data-testid="totals">
        <p className="mb-2 text-xs text-muted">{`${summary.count} ${summary.count === 1 ? "item" : "items"} · Qty ${money(summary.qty)}`}</p>
        <TotalRow name="Sub-Total" value={summary.subtotal} />
        {summary.discount > 0 && <TotalRow name="Discount" value={summary.discount} minus />}
        <TotalRow name="Taxable value" value={summary.taxable} />
        {summary.cgst > 0 && <TotalRow name="CGST" value={summary.cgst} />}
        {summary.sgst > 0 && <TotalRow name="SGST" value={summary.sgst} />}
        {summary.igst > 0 && <TotalRow name="IGST" value={summary.igst} />}
        {summary.cess > 0 && <TotalRow name="CESS" value={summary.cess} />}
        <TotalRow name={`Total (${currency})`} value={summary.total} strong />
        {foreign && (
          <>
            <label className="mt-2 flex items-center justify-between gap-3">
              <span className="text-muted">{`Exchange rate (1 ${currency} = ₹)`}</span>
              <input className={cn(field, "h-8 w-28 text-right")} placeholder="83.25" value={isSales ? str(inv.exchange_rate) : form.exchange_rate} disabled={isSales} onChange={(e) => setField("exchange_rate", e.target.value)} aria-label="Exchange rate" />
            </label>
            <TotalRow name="Total (INR)" value={Number.isFinite(rate) ? round2(summary.total * rate) : NaN} strong />
          </>
        )}
      </section>

      {showTds && (
        <section className="mt-5 rounded-xl border border-line p-4 text-sm">
          <h2 className="mb-2 font-semibold text-navy">TDS</h2>
          {notice && text(notice.message) && <p className={text(notice.severity) === "success" ? "mb-2 text-success" : "mb-2 text-amber-700"}>{text(notice.message)}</p>}
          {tdsLine && str(tdsLine.tds_section_code) && <KV k="Section" v={str(tdsLine.tds_section_code)} />}
          {tdsLine && numOr0(tdsLine.tds_rate) > 0 && <KV k="Rate" v={`${numOr0(tdsLine.tds_rate)}%`} />}
          {text(inv.tds_status) && <KV k="Status" v={humanize(text(inv.tds_status))} />}
          {numOr0(inv.tds_total_base_amount) > 0 && <KV k="Base amount" v={`₹${money(numOr0(inv.tds_total_base_amount))}`} />}
          {numOr0(inv.tds_total_amount) > 0 && <KV k="TDS withheld" v={`₹${money(numOr0(inv.tds_total_amount))}`} />}
          {numOr0(inv.net_payable_amount) > 0 && <KV k={`Net payable (${currency})`} v={money(numOr0(inv.net_payable_amount))} />}
        </section>
      )}

      <section className="mt-5">
        <h2 className="mb-2 text-sm font-semibold text-navy">Notes & terms</h2>
        <span className={label}>Notes</span>
        <textarea className={cn(field, "h-16 py-1.5")} value={form.notes} onChange={(e) => setField("notes", e.target.value)} aria-label="Notes" />
        <span className={cn(label, "mt-2")}>Terms & conditions</span>
        <textarea className={cn(field, "h-16 py-1.5")} value={form.terms_and_conditions} onChange={(e) => setField("terms_and_conditions", e.target.value)} aria-label="Terms & conditions" />
      </section>
      {canPost && !tallyReady && !isDuplicate && (
        <p className="mt-4 text-sm text-amber-700">{`Open this company in Tally (matched) to enable “${isSales ? "Push to Tally" : "Save & push to Tally"}”.`}</p>
      )}
    </div>
  );

  const fileUrl = typeof inv.file_path === "string" ? inv.file_path : null;

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="invoice-review">
      <header className="flex shrink-0 flex-wrap items-center gap-2 border-b border-line bg-white px-5 py-3">
        <button type="button" onClick={closeReview} className="inline-flex h-8 items-center gap-1.5 rounded-lg border border-line px-3 text-sm font-medium text-navy hover:bg-tint">
          <ArrowLeft aria-hidden className="size-4" /> Back
        </button>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h1 className="truncate text-base font-semibold text-navy">{title}</h1>
            <span className="rounded-full bg-tint px-2 py-0.5 text-[11px] font-medium text-navy">AI parsed</span>
            {isDuplicate && (
              <span title={originalSlug ? `Already in your books as bill ${originalSlug}` : "This bill already exists in your books"} className="rounded-full bg-amber-100 px-2 py-0.5 text-[11px] font-medium text-amber-800">Already present</span>
            )}
            {posted && <span className="rounded-full bg-green-100 px-2 py-0.5 text-[11px] font-medium text-green-800">Pushed to Tally</span>}
            <div className="inline-flex overflow-hidden rounded-lg border border-line text-xs" title={typeHover}>
              {(["purchase", "sales"] as const).map((k) => (
                <button key={k} type="button" disabled={k === kind || typeLocked} onClick={doSwitch} className={cn("px-2 py-0.5 font-medium", k === kind ? "bg-navy text-white" : "text-navy hover:bg-tint disabled:text-dim")}>
                  {k}
                </button>
              ))}
            </div>
          </div>
          <p className="text-xs text-muted">{`${canPost ? "Review the extracted" : "Extracted"} ${KIND_NOUN[kind]}${approval ? ` · ${approval}` : ""}`}</p>
        </div>
        {(prev || next) && (
          <div className="flex items-center gap-1 text-xs text-muted">
            <button type="button" title="Previous un-pushed invoice" disabled={!prev} onClick={() => prev && navigateReview(prev)} className="grid size-7 place-items-center rounded-md hover:bg-tint disabled:opacity-40">
              <ChevronLeft aria-hidden className="size-4" />
            </button>
            <span className="tabular-nums">{`${pos + 1}/${queue.length}`}</span>
            <button type="button" title="Next un-pushed invoice" disabled={!next} onClick={() => next && navigateReview(next)} className="grid size-7 place-items-center rounded-md hover:bg-tint disabled:opacity-40">
              <ChevronRight aria-hidden className="size-4" />
            </button>
          </div>
        )}
        {queue.length > 1 && left > 0 && <span className="rounded-full bg-tint px-2 py-0.5 text-[11px] text-navy">{`${left} left`}</span>}
        <div className="relative">
          <button type="button" title="More actions" aria-label="More actions" onClick={() => setMenu((m) => !m)} className="grid size-8 place-items-center rounded-lg border border-line text-navy hover:bg-tint">
            <MoreHorizontal aria-hidden className="size-4" />
          </button>
          {menu && (
            <>
              <button type="button" aria-label="Close menu" tabIndex={-1} className="fixed inset-0 z-[600] cursor-default" onClick={() => setMenu(false)} />
              <div role="menu" className="absolute right-0 z-[601] mt-1 w-44 rounded-xl border border-line bg-white py-1 shadow-lg">
                <button type="button" role="menuitem" disabled={!!busy} title="Re-run AI extraction on this document (discards unsaved edits)" onClick={() => (setMenu(false), void doRegenerate())} className="block w-full px-3 py-1.5 text-left text-sm text-navy hover:bg-tint">Regenerate</button>
                {!isDuplicate && (
                  <button type="button" role="menuitem" disabled={!!busy} onClick={() => (setMenu(false), void doReject())} className="block w-full px-3 py-1.5 text-left text-sm text-danger hover:bg-tint">Reject</button>
                )}
              </div>
            </>
          )}
        </div>
        {isDuplicate ? (
          <>
            <button type="button" disabled={!!busy} title="Remove this re-upload (the original bill is untouched)" onClick={() => void doDiscard()} className="h-8 rounded-lg border border-line px-3 text-sm font-medium text-navy hover:bg-tint disabled:opacity-50">Discard</button>
            <button
              type="button"
              disabled={!!busy || !tallyReady || !originalSlug}
              title={!originalSlug ? "Can't link the matching bill — discard this re-upload instead" : tallyReady ? `Update ${originalSlug} with this upload's data and its Tally voucher` : "Open this company in Tally to update the existing bill"}
              onClick={() => void doReplace()}
              className="h-8 rounded-lg bg-accent px-3 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-50"
            >
              Replace existing
            </button>
          </>
        ) : (
          canPost && (
            <button
              type="button"
              disabled={!!busy || !tallyReady}
              title={postHover}
              onClick={() => (approveOnly ? void doPost() : setConfirmPush(true))}
              className="h-8 rounded-lg bg-accent px-3 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-50"
            >
              {busy === "post" && approveOnly ? "Approving…" : postLabel}
            </button>
          )
        )}
      </header>
      <div className="min-h-0 flex-1">
        <SplitPane left={<DocumentViewer url={fileUrl} />} right={editor} />
      </div>
      {confirmPush && tallyReady && plan && (
        <PushToTallyDialog
          voucher={{
            company: link?.bound_company_name || active?.name || "the open company",
            voucherType: isSales ? "Sales" : "Purchase",
            billRef: isSales ? text(inv.invoice_number) : form.bill_number,
            date: form.issued_date,
            lines: plan.lines,
            total: plan.total,
            rateNote: plan.rateNote,
            warnNoGstin: plan.warnNoGstin,
            tdsNote: plan.tdsNote,
            stockNote: plan.stockNote,
            ...(plan.refusal ? { refusal: plan.refusal.message } : {}),
            ...(partyGstin ? { partyGstin } : {}),
            ...(form.place_of_supply ? { placeOfSupply: form.place_of_supply } : {}),
            rcm: form.rcm_applicable,
          }}
          busy={busy === "post"}
          onConfirm={() => void doPost()}
          onClose={() => busy !== "post" && setConfirmPush(false)}
          expenseLedger={fallbackLedger}
          ledgerOptions={ledgers.data ?? []}
          ledgersLoading={ledgers.isFetching}
          onExpenseLedgerChange={(name) => {
            setExpenseLedger(name);
            setUserPicked(true);
          }}
          partyLabel={partyNoun}
          // Lines that all come to nothing leave no expense row to pick a ledger on; the first row is then
          // a tax, the round-off or the party, and stays as it is.
          editableLedger={!plan.classified && plan.lines.length > 1 && plan.lines[0].ledger === fallbackLedger}
          editableLegs={plan.legs?.map((l) => l.ledger) ?? []}
          onLegLedgerChange={(from, to) => setForm((f) => (f ? { ...f, line_items: repointLeg(f.line_items, from, to, fallbackLedger) } : f))}
        />
      )}
    </div>
  );
}

function Centered({ children }: { children: ReactNode }) {
  return <div className="grid h-full place-items-center p-8 text-center text-sm text-muted"><div>{children}</div></div>;
}

function NumCell({ caption, value, onChange, textual }: { caption: string; value: string; onChange: (v: string) => void; textual?: boolean }) {
  return (
    <label>
      <span className="mb-0.5 block text-muted">{caption}</span>
      <input className={cn(field, "h-8 px-1.5")} aria-label={caption} inputMode={textual ? "text" : "decimal"} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

function TotalRow({ name, value, minus, strong }: { name: string; value: number; minus?: boolean; strong?: boolean }) {
  return (
    <div className={cn("flex justify-between py-0.5 tabular-nums", strong && "mt-1 border-t border-line pt-1.5 font-semibold text-navy")}>
      <span className={strong ? "" : "text-muted"}>{name}</span>
      <span>{`${minus ? "- " : ""}${money(value)}`}</span>
    </div>
  );
}

function KV({ k, v }: { k: string; v: string }) {
  return (
    <div className="flex justify-between py-0.5">
      <span className="text-muted">{k}</span>
      <span className="text-navy">{v}</span>
    </div>
  );
}
