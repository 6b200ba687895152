// The workbench's rows: which uploads are postable and what each would post, computed with the review's own
// voucher model, so a post from the table and a post from the review screen are the same post.
import type { Json, JsonObject, LedgerOption, UploadRow } from "../../../shared/lib/types";
import {
  buildSaveBody,
  buildVoucherPlan,
  invoiceFormDefaults,
  primaryLedgerOf,
  str,
  suggestLedgerFromHsn,
  type InvoiceForm,
  type VoucherPlan,
} from "../review/invoiceLogic";
import { isRecordLike } from "../uploadsUi";
import { invoiceIdOf } from "../useUploads";
import type { PostItem, PostJob, PostKind } from "./runQueue";

export const DETAIL_CAP = 50;
export const WORKBENCH_QUERY = { page: 1, per_page: 100, sort_by: "updated_at", direction: "desc" } as const;

export type WorkbenchStatus = "ready" | "attention" | "duplicate" | "pushed" | "loading";
export type LedgerSource = "override" | "lines" | "history" | "vendor" | "suggested" | "default";

export const LEDGER_SOURCE_HINT: Record<LedgerSource, string> = {
  override: "your pick",
  lines: "from line items",
  history: "from last post",
  vendor: "from vendor history",
  suggested: "suggested from HSN",
  default: "default — check",
};

export interface WorkbenchRow {
  uploadId: number;
  kind: PostKind;
  invoiceId: string;
  row: UploadRow;
  inv?: JsonObject;
  /** The record exactly as loaded, before local line classifications are merged in. */
  shown?: JsonObject;
  form?: InvoiceForm;
  plan?: VoucherPlan;
  partyName: string;
  partyGstin: string;
  status: WorkbenchStatus;
  reason: string;
  ledger: string;
  ledgerSource: LedgerSource;
}

export function postKindOf(uploadType: string | null | undefined): PostKind | null {
  if (uploadType === "purchase_invoices") return "purchase";
  if (uploadType === "sales_invoices") return "sales";
  return null;
}

export interface Candidates {
  rows: { row: UploadRow; kind: PostKind; invoiceId: string }[];
  truncated: number;
}

/** The upload's id as the integer that keys selection, overrides and the type switch; null when it has none. */
function uploadIdOf(row: UploadRow): number | null {
  const raw: unknown = row.id;
  const n = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw) : NaN;
  return Number.isSafeInteger(n) ? n : null;
}

export function candidatesOf(list: readonly UploadRow[]): Candidates {
  const all: Candidates["rows"] = [];
  // The page is the cloud's answer as it came: an entry that is no upload row, or one without a usable
  // upload id or invoice id, cannot be posted, selected or switched, so it is left out rather than break the table.
  for (const row of Array.isArray(list) ? list : []) {
    if (!isRecordLike(row) || uploadIdOf(row) === null) continue;
    const kind = postKindOf(row.upload_type);
    const invoiceId: unknown = invoiceIdOf(row);
    if (!kind || typeof invoiceId !== "string" || invoiceId === "") continue;
    if (row.parser_status !== "success" && row.parser_status !== "duplicate") continue;
    if (row.review_status === "denied") continue;
    all.push({ row, kind, invoiceId });
  }
  return { rows: all.slice(0, DETAIL_CAP), truncated: Math.max(0, all.length - DETAIL_CAP) };
}

/** The invoice's party id as text: only a number or a non-blank text is an id. */
export function partyIdOf(kind: PostKind, inv: unknown): string {
  if (typeof inv !== "object" || inv === null) return "";
  const raw = (inv as JsonObject)[kind === "sales" ? "client_id" : "vendor_id"];
  if (typeof raw === "number") return Number.isFinite(raw) ? String(raw) : "";
  return typeof raw === "string" ? raw.trim() : "";
}

export type InvoiceState = { data?: JsonObject; error?: { code?: string; message?: string } };

export interface BuildInput {
  candidates: Candidates["rows"];
  invoices: (c: Candidates["rows"][number]) => InvoiceState;
  party: (kind: PostKind, id: string) => JsonObject | undefined;
  pushed: Record<string, string>;
  lineMeta: Record<string, Json>;
  vendorLedgers: Record<string, string>;
  overrides: Record<number, string>;
  ledgerOptions: LedgerOption[];
}

const SAME_INVOICE =
  "This document and another upload point at the same invoice record — open both in review and fix them before posting.";

export function buildRows(p: BuildInput): WorkbenchRow[] {
  const out: WorkbenchRow[] = [];
  for (const c of p.candidates) {
    const { row, kind, invoiceId } = c;
    const base: WorkbenchRow = {
      uploadId: Number(row.id),
      kind,
      invoiceId,
      row,
      partyName: str(row.vendor),
      partyGstin: "",
      status: "loading",
      reason: "",
      ledger: "",
      ledgerSource: "default",
    };
    const duplicate = row.already_present === true || row.parser_status === "duplicate";
    const pushedLedger = Object.prototype.hasOwnProperty.call(p.pushed, invoiceId) ? p.pushed[invoiceId] : undefined;
    const state = p.invoices(c);
    if (state.error) {
      if (state.error.code === "VQ-UPLOAD-NOT-FOUND") continue;
      out.push({ ...base, status: "attention", reason: state.error.message || "Could not load the invoice details." });
      continue;
    }
    if (!state.data) {
      out.push(base);
      continue;
    }
    const shown = state.data;
    const meta = p.lineMeta[invoiceId];
    const inv: JsonObject =
      !Array.isArray(shown.tally_line_meta) && Array.isArray(meta) ? { ...shown, tally_line_meta: meta } : shown;
    const form = invoiceFormDefaults(inv);
    const partyId = partyIdOf(kind, inv);
    const partyRec = partyId ? p.party(kind, partyId) : undefined;
    const partyName = str(kind === "sales" ? partyRec?.client_name : partyRec?.name) || str(row.vendor);
    const partyGstin = str(partyRec?.gst_number);
    const override = p.overrides[Number(row.id)]?.trim();
    const gst = partyGstin.trim();
    const vendorLedger = gst ? p.vendorLedgers[gst] : undefined;
    const hsn = suggestLedgerFromHsn(inv.line_items);
    const ledger = override || pushedLedger || vendorLedger || hsn || (kind === "sales" ? "Sales" : "Purchase");
    const lines = override
      ? form.line_items.map((l) => ({ ...l, classification: "expense" as const, target_ledger: override, classified_by: "user" as const }))
      : form.line_items;
    const formWith: InvoiceForm = { ...form, line_items: lines };
    const plan = buildVoucherPlan({
      kind,
      inv,
      lines,
      expenseLedger: ledger,
      ledgerOptions: p.ledgerOptions,
      exchangeRate: form.exchange_rate,
      partyName,
      partyGstin,
      partyPresent: partyId !== "",
    });
    // Classified lines book to their own ledgers, whatever the fallback: when they all go to one
    // ledger other than the fallback, the cell names that ledger, so a row never shows one ledger
    // and books another. A posted row keeps the ledger its post was remembered with.
    const lineLedger =
      !override && pushedLedger === undefined && plan.classified && plan.ledgers.length === 1 && plan.ledgers[0] !== ledger
        ? plan.ledgers[0]
        : "";
    const ledgerSource: LedgerSource = override
      ? "override"
      : plan.classified && (plan.ledgers.length > 1 || lineLedger)
        ? "lines"
        : pushedLedger
          ? "history"
          : vendorLedger
            ? "vendor"
            : hsn
              ? "suggested"
              : "default";
    let status: WorkbenchStatus = "ready";
    let reason = "";
    if (duplicate) {
      status = "duplicate";
      reason = row.duplicate_bill_slug
        ? `Already in your books as ${row.duplicate_bill_slug} — resolve in review.`
        : "Already in your books — resolve in review.";
    } else if (pushedLedger !== undefined) {
      status = "pushed";
      reason = "Already in Tally. Re-push from the review screen if needed.";
    } else if (!partyId || !partyName.trim()) {
      status = "attention";
      reason = kind === "sales" ? "No client linked — open the review to fix it." : "No vendor linked — open the review to fix it.";
    } else if (plan.missingRate) {
      status = "attention";
      reason = "Foreign-currency invoice with no exchange rate — set it in the review.";
    } else if (!(plan.total > 0)) {
      status = "attention";
      reason = "No amount to post — check the extracted figures in the review.";
    }
    out.push({ ...base, inv, shown, form: formWith, plan, partyName, partyGstin, status, reason, ledger: lineLedger || ledger, ledgerSource });
  }
  const seen = new Map<string, number>();
  for (const r of out) seen.set(r.invoiceId, (seen.get(r.invoiceId) ?? 0) + 1);
  return out.map((r) => ((seen.get(r.invoiceId) ?? 0) > 1 ? { ...r, status: "attention", reason: SAME_INVOICE } : r));
}

export function billRefOf(r: WorkbenchRow): string {
  return str(r.inv?.bill_number) || str(r.inv?.invoice_number) || str(r.row.name) || "";
}

export function itemOf(r: WorkbenchRow): PostItem {
  return {
    uploadId: r.uploadId,
    kind: r.kind,
    invoiceId: r.invoiceId,
    partyName: r.partyName || (r.kind === "sales" ? "Client" : "Vendor"),
    billRef: billRefOf(r),
    total: r.plan?.total ?? 0,
    ledgers: r.plan?.ledgers ?? [],
    state: "queued",
    error: "",
  };
}

/** The post of one row, or nothing when it is not loaded far enough to post. */
export function jobOf(r: WorkbenchRow): PostJob | undefined {
  if (!r.plan || !r.form || !r.inv || !r.shown) return undefined;
  return {
    item: itemOf(r),
    shown: r.shown,
    saveBody: r.kind === "purchase" ? buildSaveBody(r.inv, r.form) : undefined,
    expenseLedger: primaryLedgerOf(r.plan, r.ledger),
    amounts: r.plan.amounts,
    legs: r.plan.legs,
    inventory: r.plan.inventory,
  };
}
