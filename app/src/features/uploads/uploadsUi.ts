// The pure rules of the uploads screen: columns, pills, cell texts, the search and paging.
import { fmtVoucherDate } from "../../shared/lib/dates";
import type { Json, UploadRow, UploadsListResult } from "../../shared/lib/types";

export type UploadColumnKey = "serial" | "file" | "vendor" | "doc_date" | "amount" | "status" | "review" | "uploader" | "updated" | "parsing";

export const UPLOAD_COLUMNS: readonly { key: UploadColumnKey; label: string; byDefault: boolean }[] = [
  { key: "serial", label: "No.", byDefault: true },
  { key: "file", label: "File", byDefault: true },
  { key: "vendor", label: "Vendor/Client", byDefault: true },
  { key: "doc_date", label: "Document Date", byDefault: true },
  { key: "amount", label: "Total Amount", byDefault: true },
  { key: "status", label: "Status", byDefault: true },
  { key: "review", label: "Review", byDefault: true },
  { key: "uploader", label: "Uploaded By", byDefault: true },
  { key: "updated", label: "Updated", byDefault: false },
  { key: "parsing", label: "Parsing Time", byDefault: false },
];

export const COLUMNS_STORAGE_KEY = "vq:upload-columns:v2";
export const DEFAULT_COLUMNS: readonly UploadColumnKey[] = UPLOAD_COLUMNS.filter((c) => c.byDefault).map((c) => c.key);
export const PAGE_SIZES = [10, 25, 50, 100] as const;

const KNOWN = new Set<string>(UPLOAD_COLUMNS.map((c) => c.key));

/** The stored column choice: unknown keys dropped; a missing or unreadable entry gives the defaults. */
export function parseStoredColumns(raw: string | null): Set<UploadColumnKey> {
  if (raw === null) return new Set(DEFAULT_COLUMNS);
  try {
    const v: unknown = JSON.parse(raw);
    if (!Array.isArray(v)) return new Set(DEFAULT_COLUMNS);
    return new Set(v.filter((k): k is UploadColumnKey => typeof k === "string" && KNOWN.has(k)));
  } catch {
    return new Set(DEFAULT_COLUMNS);
  }
}

const toNumber = (v: unknown): number | null => {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v.replace(/,/g, ""));
    return Number.isFinite(n) ? n : null;
  }
  return null;
};

const INR = new Intl.NumberFormat("en-IN", { maximumFractionDigits: 2 });
const INT = new Intl.NumberFormat("en-IN");

export const fmtInt = (n: number): string => INT.format(n);

/** "₹" and the amount with Indian grouping and at most two decimals; "—" when missing or not a number. */
export function fmtAmount(v: unknown): string {
  const n = toNumber(v);
  return n === null ? "—" : `₹${INR.format(n)}`;
}

/** A date cell: "05 May 2026"; an unreadable text as it is; "—" when missing. */
export function fmtDateCell(v: string | null | undefined): string {
  if (v === null || v === undefined || v === "") return "—";
  return fmtVoucherDate(v);
}

/** Seconds with one decimal below 10, whole from 10 up, then " sec"; "-" when missing or not above 0. */
export function fmtParsingTime(v: unknown): string {
  const n = toNumber(v);
  if (n === null || !(n > 0)) return "-";
  return `${n < 10 ? n.toFixed(1) : Math.round(n)} sec`;
}

/** A stat card's value: "-" for a missing or empty value, zero as 0. */
export function statValue(v: unknown): string {
  if (v === null || v === undefined || v === "") return "-";
  const n = toNumber(v);
  return n === null ? String(v) : fmtInt(n);
}

export function fmtAverageParsing(v: unknown): string {
  const n = toNumber(v);
  return n === null || n === 0 ? "-" : `${n.toFixed(2)}s`;
}

export type PillTone = "info" | "success" | "error" | "warning" | "green" | "grey";

export function fileTypeTag(uploadType: string | null | undefined): { text: string; tone: PillTone } {
  if (uploadType === "purchase_invoices") return { text: "Purchase Invoice", tone: "info" };
  if (uploadType === "sales_invoices") return { text: "Sales Invoice", tone: "info" };
  if (uploadType === "bank_details") return { text: "Statements", tone: "warning" };
  return { text: "Unknown", tone: "grey" };
}

const STATUS_TONE: Record<string, PillTone> = { in_queue: "info", success: "success", failed: "error", duplicate: "warning", pushed: "green" };

export function statusChip(status: string | null | undefined, duplicate: boolean): { text: string; tone: PillTone } {
  if (duplicate) return { text: "DUPLICATE", tone: "warning" };
  if (!status) return { text: "UNKNOWN", tone: "grey" };
  return { text: status.replace(/_/g, " ").toUpperCase(), tone: Object.hasOwn(STATUS_TONE, status) ? STATUS_TONE[status] : "grey" };
}

export function reviewChip(review: string | null | undefined): { text: string; tone: PillTone } {
  if (review === "approved") return { text: "APPROVED", tone: "success" };
  if (review === "denied") return { text: "DENIED", tone: "error" };
  return { text: "REVIEW PENDING", tone: "warning" };
}

/** The accounts a posted invoice was booked to: the posted ledger, then the saved lines' other ledgers. */
export function pushedAccounts(posted: string | undefined, lineMeta: Json | undefined): string[] {
  const out: string[] = [];
  const first = (posted ?? "").trim();
  if (first !== "") out.push(first);
  const lines = Array.isArray(lineMeta) ? lineMeta : lineMeta && typeof lineMeta === "object" ? Object.values(lineMeta) : [];
  for (const l of lines) {
    if (!l || typeof l !== "object" || Array.isArray(l)) continue;
    if (l.classification === "stock_item") continue;
    const t = typeof l.target_ledger === "string" ? l.target_ledger.trim() : "";
    if (t !== "" && !out.includes(t)) out.push(t);
  }
  return out;
}

export function pushedChipText(accounts: string[]): { text: string; title?: string } {
  if (accounts.length === 0) return { text: "Pushed to Tally" };
  const more = accounts.length - 1;
  return { text: `Tally · ${accounts[0]}${more > 0 ? ` +${more}` : ""}`, title: `Pushed to Tally — booked to: ${accounts.join(", ")}` };
}

/** The rows of the loaded page that contain the search text in their name, vendor, date or amount. */
export function searchRows(rows: UploadRow[], search: string): UploadRow[] {
  const term = search.trim().toLowerCase();
  if (term === "") return rows;
  return rows.filter((r) =>
    [r.name, r.vendor, r.document_date, r.total_amount].some((v) => v !== null && v !== undefined && String(v).toLowerCase().includes(term)),
  );
}

/** The pagination line and the last page. */
export function paging(page: number, perPage: number, total: number): { from: number; to: number; lastPage: number } {
  return { from: (page - 1) * perPage + 1, to: Math.min(page * perPage, total), lastPage: Math.max(1, Math.ceil(total / perPage)) };
}

export type RowKind = "purchase" | "sales" | "bank" | null;

export function kindOfRow(uploadType: string | null | undefined): RowKind {
  if (uploadType === "purchase_invoices") return "purchase";
  if (uploadType === "sales_invoices") return "sales";
  if (uploadType === "bank_details") return "bank";
  return null;
}

/** The floating card's position under the pill, kept inside the window. */
export function failedCardPosition(pill: { left: number; bottom: number }, win: { width: number; height: number }): { top: number; left: number } {
  return { top: Math.min(pill.bottom + 6, win.height - 170), left: Math.min(Math.max(pill.left, 8), win.width - 296) };
}

/**
 * The uploads page as the screens can read it. The cloud's answer is passed through as it came, so
 * a page that is no object, a list that is no array, or entries that are no rows (null, a number, a
 * list) would break every table reading it: such entries are left out and the rest is shown. The counts
 * and the members of each row that are drawn are checked the same way.
 */
export function readableUploadsPage(raw: unknown): UploadsListResult {
  if (!isRecordLike(raw)) return { data: [] };
  const data = Array.isArray(raw.data) ? raw.data.filter(isRecordLike).map(readableRow) : [];
  const page: UploadsListResult = { ...raw, data };
  for (const key of ["total_count", "all_filter_count"] as const) {
    if (Object.hasOwn(raw, key)) page[key] = countOrNull(raw[key]);
  }
  if (Object.hasOwn(raw, "filters_count")) page.filters_count = readableMembers(raw.filters_count, ["pending", "approved", "denied"]);
  if (Object.hasOwn(raw, "overview")) {
    page.overview = readableMembers(raw.overview, ["total_uploads", "total_push", "total_inqueue", "average_parsing_time", "credit_balance"]);
  }
  return page;
}

/** A count as the cloud sent it when it is a number or a text; anything else is no count. */
function countOrNull(v: unknown): number | null {
  return (typeof v === "number" && Number.isFinite(v)) || typeof v === "string" ? (v as number) : null;
}

/** The object with each named member that is no count left out (the rest as it came); null when it is no object. */
function readableMembers<K extends string>(v: unknown, keys: readonly K[]): Partial<Record<K, number>> | null {
  if (!isRecordLike(v)) return null;
  const out: Record<string, unknown> = { ...v };
  for (const key of keys) {
    if (Object.hasOwn(out, key) && countOrNull(out[key]) === null) delete out[key];
  }
  return out as Partial<Record<K, number>>;
}

// The members the screens show or compare as text. A number is shown as its digits; anything else that is
// no text (an object, a list, a flag) is treated as missing, since drawing it or calling text methods on it
// would take the whole window down.
const TEXT_MEMBERS = [
  "name",
  "upload_type",
  "resource_slug",
  "parser_status",
  "duplicate_bill_slug",
  "updated_at",
  "added_at",
  "document_date",
  "vendor",
  "uploader",
  "review_status",
  "error_summary",
  "error_code",
] as const;
const NUMBER_OR_TEXT_MEMBERS = ["resource_id", "total_amount", "parsing_time"] as const;

function readableRow(row: UploadRow & Record<string, unknown>): UploadRow {
  const out: UploadRow & Record<string, unknown> = { ...row };
  for (const key of TEXT_MEMBERS) {
    if (!Object.hasOwn(row, key)) continue;
    const v: unknown = row[key];
    out[key] = typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : null;
  }
  for (const key of NUMBER_OR_TEXT_MEMBERS) {
    if (!Object.hasOwn(row, key)) continue;
    const v: unknown = row[key];
    out[key] = typeof v === "string" || (typeof v === "number" && Number.isFinite(v)) ? v : null;
  }
  return out;
}

/** Whether an entry of the cloud's answer is an object that can be read as a row (not null, not a list). */
export function isRecordLike(entry: unknown): entry is UploadRow & Record<string, unknown> {
  return typeof entry === "object" && entry !== null && !Array.isArray(entry);
}
