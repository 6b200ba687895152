// Records that cross the command bridge, declared to match the back end's JSON (snake_case members).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

// ---- desktop frame

export interface AppInfo {
  name: string;
  version: string;
  build_profile: "debug" | "release";
}

// ---- sign-in, companies, dashboard

export interface LoginResult {
  user_email: string | null;
  company_id: number | null;
  company_name: string | null;
  multi_company: boolean;
  message: string | null;
}

export interface OtpSendResult {
  message: string | null;
}

export interface AuthStatus {
  signed_in: boolean;
  tenant_id: string | null;
  user_email: string | null;
  company_name: string | null;
}

export interface AuthCompany {
  id: number;
  name: string | null;
  company_seo: string | null;
  is_default: boolean;
  gst: string | null;
}

/** The particulars of a company to create (`NewCompany` on the back end). */
export interface NewCompanyInput {
  name: string;
  gstin?: string | null;
  address_1?: string | null;
  city?: string | null;
  state?: string | null;
  postal_code?: string | null;
  country?: string | null;
}

// ---- Tally

export type TallyProduct = "prime" | "erp9" | "unknown";

export interface ConnectionStatus {
  connected: boolean;
  installed: boolean;
  running: boolean;
  odbc_enabled: boolean;
  port_reachable: boolean;
  product: TallyProduct;
  version: string | null;
  company: string | null;
  companies: string[];
  message: string | null;
}

export interface DiagStep {
  name: string;
  ok: boolean;
  detail: string;
}

export interface TallyDiagnostics {
  product: TallyProduct;
  banner: string | null;
  steps: DiagStep[];
}

export interface LinkResult {
  integration_id: number;
  tally_company_guid: string;
  tally_company_name: string;
}

export type GateState = "unbound" | "no_company_open" | "no_company_guid" | "matched" | "mismatch";

export interface LinkStatus {
  integration_id: number | null;
  tally_reachable: boolean;
  open_company: string | null;
  open_company_guid: string | null;
  bound: boolean;
  bound_company_name: string | null;
  bound_company_guid: string | null;
  bound_vq_company_id: number | null;
  gate: GateState;
  message: string | null;
}

export interface OpenCompanyProfile {
  name: string | null;
  guid: string | null;
  gstin: string | null;
  address: string | null;
  city: string | null;
  state: string | null;
  pincode: string | null;
  country: string | null;
}

export interface LedgerOption {
  name: string;
  gstin: string | null;
  group: string | null;
  recommended: boolean;
}

// ---- push reports

export type PushState = "idle" | "running" | "done" | "done_with_errors";

export interface BatchCounts {
  created: number;
  updated: number;
  skipped: number;
  failed: number;
  deleted: number;
}

export interface RecordErr {
  external_id?: string;
  message: string;
  name?: string;
  gstin?: string;
  voucher_number?: string;
  party?: string;
  date?: string;
}

export interface RecordWarning {
  resource_type: string | null;
  external_id: string | null;
  name: string | null;
  code: string | null;
  registration_type: string | null;
  message: string;
}

export interface PushGroup {
  resource_type: string;
  subtype: string;
  label: string;
  state: string;
  total: number;
  batches_total: number;
  batches_done: number;
  counts: BatchCounts;
  message?: string;
  errors: RecordErr[];
  warnings: RecordWarning[];
}

export interface PushSnapshot {
  session_id?: string;
  state: PushState;
  groups: PushGroup[];
  total: number;
  applied: number;
  failed: number;
  skipped: number;
  in_progress: number;
  coming_soon: number;
  last_synced_at?: string;
  started_at?: string;
  finished_at?: string;
}

export interface PushHistoryItem {
  session_id: string;
  started_at: string;
  finished_at?: string;
  state: Exclude<PushState, "idle">;
  total: number;
  applied: number;
  failed: number;
  skipped: number;
  in_progress: number;
}

// ---- uploads

export type ReviewKind = "purchase" | "sales" | "bank";
export type ForceType = "purchase_invoices" | "sales_invoices";
export type ApprovalStatus = "approved" | "denied" | "pending";

export interface UploadsQuery {
  page?: number;
  per_page?: number;
  term?: string;
  review_status?: string;
  start_date?: string;
  end_date?: string;
  date_filter?: string;
  direction?: "asc" | "desc";
  sort_by?: string;
}

/** One row of the uploads list; the cloud owns the shape, these are the members the front end reads. */
export interface UploadRow {
  id: number | string;
  name?: string | null;
  upload_type?: string | null;
  resource_slug?: string | null;
  resource_id?: number | string | null;
  already_present?: boolean | null;
  parser_status?: string | null;
  duplicate_bill_slug?: string | null;
  updated_at?: string | null;
  added_at?: string | null;
  document_date?: string | null;
  vendor?: string | null;
  uploader?: string | null;
  review_status?: string | null;
  error_summary?: string | null;
  error_code?: string | null;
  total_amount?: number | string | null;
  parsing_time?: number | string | null;
  [key: string]: unknown;
}

export interface UploadsOverview {
  total_uploads?: number | string | null;
  total_push?: number | string | null;
  total_inqueue?: number | string | null;
  average_parsing_time?: number | string | null;
  credit_balance?: number | string | null;
}

export interface UploadsListResult {
  data: UploadRow[];
  page?: number;
  per_page?: number;
  total_count?: number | null;
  all_filter_count?: number | null;
  filters_count?: { pending?: number; approved?: number; denied?: number } | null;
  overview?: UploadsOverview | null;
  [key: string]: unknown;
}

/** The company's plan and quota as the cloud sends it. */
export type CompanyUsage = JsonObject;

export interface VelqUploadItem {
  name: string;
  file_path: string;
  s3_key: string;
}

export interface UploadProgress {
  sent: number;
  total: number;
}

export interface DocumentData {
  content_type: string;
  data_url: string;
}

/** A party ledger to create in Tally (`PartyLedgerDraft` on the back end). */
export interface NewVendorLedger {
  name: string;
  gstin?: string | null;
  pan?: string | null;
  address?: string | null;
  state?: string | null;
  pincode?: string | null;
  country?: string | null;
  phone?: string | null;
  email?: string | null;
  group: string;
}

export interface VoucherAmounts {
  taxable?: number;
  cgst?: number;
  sgst?: number;
  igst?: number;
  total?: number;
}

export interface ExpenseLeg {
  ledger: string;
  group: string;
  amount: number;
  hsn?: string | null;
}

export interface InventoryLine {
  stock_item: string;
  unit: string;
  hsn?: string | null;
  qty: number;
  amount: number;
  ledger: string;
}

// ---- events

export type AppEvent =
  | { type: "tally_health_changed"; reachable: boolean }
  | { type: "sync_started"; operation_id: string; kind: string }
  | { type: "sync_progressed"; operation_id: string; done: number; total: number }
  | { type: "sync_completed"; operation_id: string }
  | { type: "sync_failed"; operation_id: string; error_code: string }
  | { type: "auth_changed"; signed_in: boolean };

export interface UpdateAvailable {
  version: string;
}
