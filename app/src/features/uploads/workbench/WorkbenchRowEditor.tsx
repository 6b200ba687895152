// The editor that opens under a workbench row: fix a purchase's header facts and lines without leaving the
// batch, or check a sale's lines and link its client. It edits the same form the row posts, with the review
// screen's arithmetic and save body, so a row saved here posts exactly what the review would.
import { useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { FileText, Plus, Trash2 } from "lucide-react";
import { cn } from "../../../shared/lib/cn";
import { ipc } from "../../../shared/lib/ipc";
import { toast, toastFailure } from "../../../shared/lib/toast";
import { VelqDateInput } from "../../../shared/ui/VelqDateInput";
import { useActiveCompanyId } from "../../company";
import { DocumentViewer } from "../DocumentViewer";
import { VendorPicker } from "../VendorPicker";
import {
  buildSaveBody,
  EMPTY_LINE,
  LINE_CLASS_LABEL,
  lineGross,
  lineGstAmount,
  money,
  round2,
  str,
  type InvoiceForm,
  type LineClass,
  type LineForm,
} from "../review/invoiceLogic";
import { classifyLine } from "../review/reviewUi";
import { currencyOf, EDITED_ELSEWHERE, editorFooter, LEDGER_PLACEHOLDER, salesLineView, typeGstAmount } from "./rowEditor";
import type { WorkbenchRow } from "./rows";
import { sameInvoice } from "./runQueue";

const field =
  "h-8 w-full rounded-md border border-line bg-white px-2 text-sm text-navy outline-none focus:border-navy disabled:bg-tint/50 disabled:text-muted";
const caption = "mb-1 block text-[11px] font-semibold uppercase tracking-wide text-muted";
// Item, HSN, rate, quantity, GST, discount, amount, remove: one row when the editor is wide; beside the
// docked document the item name takes a row of its own above the figures.
const lineGrid =
  "grid grid-cols-[repeat(6,minmax(0,1fr))_2rem] items-center gap-2 @3xl:grid-cols-[minmax(10rem,2fr)_repeat(6,minmax(0,1fr))_2rem]";
const CLASSES: readonly LineClass[] = ["expense", "fixed_asset", "stock_item"];

export interface WorkbenchRowEditorProps {
  /** A loaded row that is neither pushed nor a duplicate (see `editableRow`). */
  row: WorkbenchRow;
  onSaved: () => void;
  onClose: () => void;
}

export function WorkbenchRowEditor({ row, onSaved, onClose }: WorkbenchRowEditorProps) {
  const inv = row.inv ?? {};
  const filePath = typeof inv.file_path === "string" && inv.file_path !== "" ? inv.file_path : null;
  const [showDoc, setShowDoc] = useState(false);
  const fields = row.kind === "purchase" ? <PurchaseFields row={row} onSaved={onSaved} onClose={onClose} /> : <SalesFields row={row} onClose={onClose} />;
  return (
    <div data-testid="row-editor" className="border-t border-line bg-tint/40 px-4 py-4">
      {filePath && (
        <div className="mb-3 flex justify-end">
          <button
            type="button"
            onClick={() => setShowDoc((s) => !s)}
            className="inline-flex h-8 items-center gap-1.5 rounded-md border border-line bg-white px-3 text-xs font-medium text-navy hover:bg-tint"
          >
            <FileText aria-hidden className="size-3.5" />
            {showDoc ? "Hide document" : "Compare with document"}
          </button>
        </div>
      )}
      <div className={cn(showDoc && filePath && "grid grid-cols-[minmax(0,5fr)_minmax(0,7fr)] gap-4")}>
        {showDoc && filePath && (
          <section aria-label="Source document" className="flex h-[560px] min-h-0 flex-col overflow-hidden rounded-xl border border-line bg-white">
            <h3 className="shrink-0 truncate border-b border-line px-3 py-2 text-xs font-semibold text-navy">{str(row.row.name) || "Document"}</h3>
            <div className="min-h-0 flex-1">
              <DocumentViewer url={filePath} />
            </div>
          </section>
        )}
        <div className="@container min-w-0">{fields}</div>
      </div>
    </div>
  );
}

function PurchaseFields({ row, onSaved, onClose }: WorkbenchRowEditorProps) {
  const client = useQueryClient();
  const companyId = useActiveCompanyId();
  const inv = row.inv ?? {};
  const seed = useRef(row.form!);
  // The cloud's record the form was seeded from; the row may refresh under the open editor.
  const seededFrom = useRef(row.shown);
  // Seeded once: a refresh of the row while the editor is open must not wipe what the user typed.
  const [form, setForm] = useState<InvoiceForm>(seed.current);
  const [saving, setSaving] = useState(false);
  const lines = form.line_items;
  const footer = editorFooter(inv, lines);
  const setField = <K extends keyof InvoiceForm>(k: K, v: InvoiceForm[K]) => setForm((f) => ({ ...f, [k]: v }));
  const setLine = (i: number, change: (l: LineForm) => LineForm) =>
    setForm((f) => ({ ...f, line_items: f.line_items.map((l, j) => (j === i ? change(l) : l)) }));

  const save = async () => {
    if (saving) return;
    setSaving(true);
    const entry = ["upload-invoice", companyId, row.kind, row.invoiceId];
    try {
      // The save replaces the whole record: never over an edit made elsewhere since the editor opened.
      const current = await ipc.uploadsInvoice(row.kind, row.invoiceId);
      if (seededFrom.current && !sameInvoice(seededFrom.current, current)) {
        toast.error(EDITED_ELSEWHERE);
        void client.invalidateQueries({ queryKey: entry });
        setSaving(false);
        return;
      }
      await ipc.uploadsSaveInvoice(row.kind, row.invoiceId, buildSaveBody(inv, form));
    } catch (err) {
      toastFailure(err, "Could not save the invoice");
      setSaving(false);
      return;
    }
    toast.success("Invoice saved");
    void client.invalidateQueries({ queryKey: entry });
    void client.invalidateQueries({ queryKey: ["uploads"] });
    // The cloud drops the classification block and the row re-reads it from this machine's memory, which the
    // save has just updated: without a refresh the row would show the classification from before the save.
    void client.invalidateQueries({ queryKey: ["uploads-line-meta"] });
    setSaving(false);
    onSaved();
  };
  const discard = () => {
    setForm(seed.current);
    onClose();
  };

  return (
    <div>
      <div className="grid grid-cols-2 items-end gap-3 @3xl:grid-cols-[minmax(0,1fr)_minmax(0,1fr)_minmax(0,1fr)_minmax(0,1.4fr)]">
        <label>
          <span className={caption}>Bill number</span>
          <input className={field} aria-label="Bill number" value={form.bill_number} onChange={(e) => setField("bill_number", e.target.value)} />
        </label>
        <VelqDateInput label="Invoice date" value={form.issued_date} onChange={(v) => setField("issued_date", v)} />
        <label>
          <span className={caption}>Place of supply</span>
          <input className={field} aria-label="Place of supply" value={form.place_of_supply} onChange={(e) => setField("place_of_supply", e.target.value)} />
        </label>
        <div>
          <span className={caption}>Vendor</span>
          <VendorPicker
            compact
            value={form.vendor_id || null}
            pickedName={form.vendor_name || null}
            pickedGstin={form.vendor_gst || null}
            onPick={(name, gstin) => setForm((f) => ({ ...f, vendor_name: name, vendor_gst: gstin }))}
            createPrefill={{ name: row.partyName || null, gstin: row.partyGstin || null, state: form.place_of_supply || null }}
          />
        </div>
      </div>

      <div className="mt-4 mb-2 flex items-center justify-between">
        <h3 className="text-sm font-semibold text-navy">Line items</h3>
        <button
          type="button"
          onClick={() => setForm((f) => ({ ...f, line_items: [...f.line_items, { ...EMPTY_LINE }] }))}
          className="inline-flex h-7 items-center gap-1 rounded-md border border-line bg-white px-2.5 text-xs font-medium text-navy hover:bg-tint"
        >
          <Plus aria-hidden className="size-3.5" /> Add line
        </button>
      </div>
      {lines.length === 0 ? (
        <p className="rounded-lg border border-dashed border-line bg-white p-3 text-center text-sm text-muted">
          No line items — the header totals post. Add lines to itemise.
        </p>
      ) : (
        <div className="space-y-2">
          <div className={cn(lineGrid, "px-2 text-[11px] font-semibold uppercase tracking-wide text-muted")} aria-hidden>
            <span className="hidden @3xl:block" />
            <span>HSN</span>
            <span>Rate</span>
            <span>Qty</span>
            <span>GST ₹</span>
            <span>Disc</span>
            <span className="text-right">Amount</span>
            <span />
          </div>
          {lines.map((l, i) => (
            <div key={i} data-testid="editor-line" className="rounded-lg border border-line bg-white p-2">
              <div className={lineGrid}>
                <input
                  className={cn(field, "col-span-6 @3xl:col-span-1")}
                  placeholder="Item name / description"
                  aria-label="Item name"
                  value={l.item_name}
                  onChange={(e) => setLine(i, (x) => ({ ...x, item_name: e.target.value }))}
                />
                <input className={field} aria-label="HSN" value={l.hsn} onChange={(e) => setLine(i, (x) => ({ ...x, hsn: e.target.value }))} />
                <input className={cn(field, "text-right")} aria-label="Rate" inputMode="decimal" value={String(l.unit_price)} onChange={(e) => setLine(i, (x) => ({ ...x, unit_price: e.target.value }))} />
                <input className={cn(field, "text-right")} aria-label="Qty" inputMode="decimal" value={String(l.quantity)} onChange={(e) => setLine(i, (x) => ({ ...x, quantity: e.target.value }))} />
                <GstCell line={l} onType={(text) => setLine(i, (x) => typeGstAmount(x, text))} />
                <input
                  className={cn(field, "text-right")}
                  aria-label="Disc"
                  inputMode="decimal"
                  value={String(l.discount.amount ?? "")}
                  onChange={(e) => setLine(i, (x) => ({ ...x, discount: { ...x.discount, amount: e.target.value } }))}
                />
                <span data-testid="line-amount" className="text-right text-sm font-medium tabular-nums text-navy">
                  {money(round2(lineGross(l)))}
                </span>
                <button
                  type="button"
                  title="Remove line"
                  aria-label="Remove line"
                  onClick={() => setForm((f) => ({ ...f, line_items: f.line_items.filter((_, j) => j !== i) }))}
                  className="grid size-8 place-items-center rounded-md text-dim hover:bg-tint hover:text-danger col-start-7 row-start-1 @3xl:col-start-8"
                >
                  <Trash2 aria-hidden className="size-4" />
                </button>
              </div>
              <div className="mt-2 flex flex-wrap items-center gap-2">
                <div className="inline-flex overflow-hidden rounded-md border border-line" role="group" aria-label="Classification">
                  {CLASSES.map((c) => (
                    <button
                      key={c}
                      type="button"
                      aria-pressed={l.classification === c}
                      onClick={() => setLine(i, (x) => classifyLine(x, c))}
                      className={cn("px-2.5 py-1 text-xs font-medium", l.classification === c ? "bg-navy text-white" : "text-navy hover:bg-tint")}
                    >
                      {LINE_CLASS_LABEL[c]}
                    </button>
                  ))}
                </div>
                <input
                  className={cn(field, "w-56")}
                  aria-label="Target ledger"
                  placeholder={LEDGER_PLACEHOLDER[l.classification]}
                  value={l.target_ledger}
                  onChange={(e) => setLine(i, (x) => ({ ...x, target_ledger: e.target.value, classified_by: "user" }))}
                />
                {l.classification === "stock_item" && (
                  <input className={cn(field, "w-24")} placeholder="Unit" aria-label="Unit" value={l.stock_unit} onChange={(e) => setLine(i, (x) => ({ ...x, stock_unit: e.target.value }))} />
                )}
                {l.classified_by === "auto" && (
                  <span title="Auto-suggested from HSN + item name — confirm or change" className="rounded bg-tint px-1.5 py-0.5 text-[11px] text-muted">
                    auto
                  </span>
                )}
              </div>
            </div>
          ))}
        </div>
      )}

      <div className="mt-4 flex flex-wrap items-center gap-3 border-t border-line pt-3">
        <p data-testid="editor-totals" className="text-sm font-medium tabular-nums text-navy">
          {footer.figures}
          {footer.note && <span className="ml-2 text-xs font-normal text-muted">{footer.note}</span>}
        </p>
        <div className="ml-auto flex gap-2">
          <button type="button" disabled={saving} onClick={discard} className="h-8 rounded-md border border-line bg-white px-3 text-sm text-navy hover:bg-tint disabled:opacity-50">
            Discard changes
          </button>
          <button type="button" disabled={saving} onClick={() => void save()} className="h-8 rounded-md bg-navy px-3 text-sm font-medium text-white disabled:opacity-50">
            Save row
          </button>
        </div>
      </div>
    </div>
  );
}

/** The GST cell takes the booked rupee amount; while focused it shows what is typed, not the rounded figure. */
function GstCell({ line, onType }: { line: LineForm; onType: (text: string) => void }) {
  const booked = round2(lineGstAmount(line));
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      className={cn(field, "text-right")}
      aria-label="GST ₹"
      title={`Booked GST ₹${money(booked)}`}
      inputMode="decimal"
      value={draft ?? String(booked)}
      onFocus={() => setDraft(String(booked))}
      onChange={(e) => {
        setDraft(e.target.value);
        onType(e.target.value);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

function SalesFields({ row, onClose }: Omit<WorkbenchRowEditorProps, "onSaved">) {
  const client = useQueryClient();
  const inv = row.inv ?? {};
  const cur = currencyOf(inv);
  const lines = row.form?.line_items ?? [];
  // Shown at once after a link, before the refreshed invoice names the new client.
  const [linked, setLinked] = useState<{ name: string; gstin: string } | null>(null);
  const linking = useRef(false);

  const link = async (name: string, gstin: string) => {
    if (linking.current) return;
    linking.current = true;
    try {
      await ipc.uploadsSetClient(row.invoiceId, name, gstin || undefined);
      setLinked({ name, gstin });
      toast.success("Client linked");
      for (const k of ["upload-invoice", "upload-client", "uploads"]) void client.invalidateQueries({ queryKey: [k] });
    } catch (err) {
      toastFailure(err, "Could not set the client");
    } finally {
      linking.current = false;
    }
  };

  return (
    <div>
      <p className="text-sm text-muted">
        Sales invoices post Velquor’s stored figures as-is — line items are shown for verification. Compare with document checks them against the source.
      </p>
      <div className="mt-3 max-w-md">
        <span className={caption}>Client</span>
        <VendorPicker
          compact
          party="client"
          value={str(inv.client_id) || null}
          pickedName={linked?.name ?? null}
          pickedGstin={linked?.gstin ?? null}
          onPick={(name, gstin) => void link(name, gstin)}
          createPrefill={{ name: row.partyName || null, gstin: row.partyGstin || null, state: str(inv.place_of_supply) || null }}
        />
      </div>
      {lines.length === 0 ? (
        <p className="mt-3 rounded-lg border border-dashed border-line bg-white p-3 text-center text-sm text-muted">No line items — the header totals post.</p>
      ) : (
        <ul className="mt-3 divide-y divide-line rounded-lg border border-line bg-white text-sm">
          {lines.map((l, i) => {
            const v = salesLineView(l, i, cur);
            return (
              <li key={i} data-testid="editor-line" className="flex gap-3 px-3 py-1.5 tabular-nums">
                <span className="flex-1 truncate text-navy">{v.name}</span>
                <span className="text-muted">{v.qtyRate}</span>
                <span className="w-28 text-right font-medium text-navy">{v.gross}</span>
              </li>
            );
          })}
        </ul>
      )}
      <div className="mt-4 flex justify-end border-t border-line pt-3">
        <button type="button" onClick={onClose} className="h-8 rounded-md border border-line bg-white px-3 text-sm text-navy hover:bg-tint">
          Close
        </button>
      </div>
    </div>
  );
}
