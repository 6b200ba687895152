// The typed command wrapper: one function per back-end command, so no screen spells a command name.
// Every function resolves with the command's result or rejects with an IpcError.

import { call, Channel } from "./bridge";
import { IpcError, toIpcError } from "./errors";
import type {
  AppInfo,
  ApprovalStatus,
  AuthCompany,
  AuthStatus,
  CompanyUsage,
  ConnectionStatus,
  DocumentData,
  ExpenseLeg,
  ForceType,
  InventoryLine,
  JsonObject,
  LedgerOption,
  LinkResult,
  LinkStatus,
  LoginResult,
  NewCompanyInput,
  NewVendorLedger,
  OpenCompanyProfile,
  OtpSendResult,
  PushHistoryItem,
  PushSnapshot,
  ReviewKind,
  TallyDiagnostics,
  UploadProgress,
  UploadsListResult,
  UploadsQuery,
  VelqUploadItem,
  VoucherAmounts,
  Json,
} from "./types";

type UnauthorizedHandler = () => void;
let unauthorizedHandler: UnauthorizedHandler | null = null;

/** Sets the one handler run whenever a command fails with type "unauthenticated" (a later call replaces it). */
export function setUnauthorizedHandler(handler: UnauthorizedHandler | null): void {
  unauthorizedHandler = handler;
}

/** Calls a command by name. Only the functions of `ipc` below call it. */
export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await call(cmd, args)) as T;
  } catch (failure) {
    const err = toIpcError(failure);
    if (err.type === "unauthenticated" && unauthorizedHandler) {
      try {
        unauthorizedHandler();
      } catch (handlerErr) {
        console.error("[ipc] unauthorized handler failed", handlerErr);
      }
    }
    throw err;
  }
}

/** Drops the keys whose value is undefined, so an omitted optional argument is an absent key. */
function args(values: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(values)) if (v !== undefined) out[k] = v;
  return out;
}

export { IpcError };

export const ipc = {
  // desktop frame
  appInfo: () => invoke<AppInfo>("app_info"),
  updateCheck: () => invoke<null>("update_check"),
  updateCheckNow: () => invoke<string | null>("update_check_now"),
  updatePending: () => invoke<string | null>("update_pending"),
  updateInstall: () => invoke<null>("update_install"),

  // uploads, review and posting
  uploadsList: (query: UploadsQuery) => invoke<UploadsListResult>("uploads_list", { query }),
  uploadsCompanyUsage: () => invoke<CompanyUsage>("uploads_company_usage"),
  uploadsPushed: () => invoke<Record<string, string>>("uploads_pushed"),
  uploadsLineMetaMap: () => invoke<Record<string, Json>>("uploads_line_meta_map"),
  uploadsReconcilePushed: (kind: ReviewKind, id: string) =>
    invoke<boolean>("uploads_reconcile_pushed", { kind, id }),
  uploadsVendorLedgers: () => invoke<Record<string, string>>("uploads_vendor_ledgers"),
  uploadsUploadFile: async (
    path: string,
    onProgress?: (sent: number, total: number) => void,
  ): Promise<VelqUploadItem> => {
    const channel = new Channel<UploadProgress>((m) => onProgress?.(m.sent, m.total));
    try {
      return await invoke<VelqUploadItem>("uploads_upload_file", { path, onProgress: channel });
    } finally {
      channel.close();
    }
  },
  uploadsCreate: (items: VelqUploadItem[]) => invoke<Json>("uploads_create", { items }),
  uploadsRetry: (id: string, forceType?: ForceType) =>
    invoke<null>("uploads_retry", args({ id, forceType })),
  uploadsDelete: (id: string) => invoke<null>("uploads_delete", { id }),
  uploadsBulkDelete: (ids: number[]) => invoke<null>("uploads_bulk_destroy", { ids }),
  uploadsReplaceExisting: (id: string) => invoke<null>("uploads_replace_existing", { id }),
  uploadsInvoice: (kind: ReviewKind, id: string) =>
    invoke<JsonObject>("uploads_invoice", { kind, id }),
  uploadsSaveInvoice: (kind: ReviewKind, id: string, body: JsonObject) =>
    invoke<JsonObject>("uploads_save_invoice", { kind, id, body }),
  uploadsApprove: (kind: ReviewKind, id: string, status: ApprovalStatus) =>
    invoke<JsonObject>("uploads_approve", { kind, id, status }),
  uploadsDocument: (url: string) => invoke<DocumentData>("uploads_document", { url }),
  uploadsVendor: (id: string) => invoke<JsonObject>("uploads_vendor", { id }),
  uploadsClient: (id: string) => invoke<JsonObject>("uploads_client", { id }),
  uploadsVendors: (term: string) =>
    invoke<JsonObject & { data: Json[] }>("uploads_vendors", { term }),
  uploadsCreateVendorLedger: (draft: NewVendorLedger, party?: "vendor" | "client") =>
    invoke<null>("uploads_create_vendor_ledger", args({ draft, party })),
  uploadsSetClient: (id: string, clientName: string, clientGst?: string) =>
    invoke<JsonObject>(
      "uploads_set_client",
      args({ id, clientName, clientGst: clientGst ? clientGst : undefined }),
    ),
  uploadsPushToTally: (
    kind: ReviewKind,
    id: string,
    expenseLedger: string,
    amounts?: VoucherAmounts,
    legs?: ExpenseLeg[],
    inventory?: InventoryLine[],
  ) =>
    invoke<null>(
      "uploads_push_to_tally",
      args({ kind, id, expenseLedger, amounts, legs, inventory }),
    ).then(() => undefined),
  uploadsDeletePosted: (kind: ReviewKind, id: string) =>
    invoke<null>("uploads_delete_posted", { kind, id }),

  // Tally
  tallyConnection: () => invoke<ConnectionStatus>("tally_connection"),
  tallyDiagnostics: () => invoke<TallyDiagnostics>("tally_diagnostics"),
  tallyConnect: (name: string, companyId: number) =>
    invoke<LinkResult>("tally_connect", { name, companyId }),
  authCompanies: () => invoke<AuthCompany[]>("auth_companies"),
  authCreateCompany: (input: NewCompanyInput) =>
    invoke<AuthCompany>("auth_create_company", { input }),
  tallyActiveCompany: () => invoke<AuthCompany | null>("tally_active_company"),
  tallySetActiveCompany: (companyId: number) =>
    invoke<AuthCompany>("tally_set_active_company", { companyId }),
  tallyOpenCompanyProfile: () => invoke<OpenCompanyProfile | null>("tally_open_company_profile"),
  tallyDisconnect: () => invoke<null>("tally_disconnect"),
  tallyLedgers: () => invoke<LedgerOption[]>("tally_ledgers"),
  tallyPushStart: () => invoke<string | null>("tally_push_start"),
  tallyPushReimportAll: () => invoke<string | null>("tally_push_reimport_all"),
  tallyPushStatus: () => invoke<PushSnapshot>("tally_push_status"),
  tallyPushHistory: () => invoke<PushHistoryItem[]>("tally_push_history"),
  tallyPushSession: (sessionId: string) =>
    invoke<PushSnapshot>("tally_push_session", { sessionId }),
  tallyPushRetryFailed: () => invoke<null>("tally_push_retry_failed"),
  tallyPushCancel: () => invoke<null>("tally_push_cancel"),
  tallyLinkStatus: () => invoke<LinkStatus>("tally_link_status"),
  tallyCheckGate: () => invoke<null>("tally_check_gate"),
  tallyHeartbeat: () => invoke<null>("tally_heartbeat"),

  // sign-in and dashboard
  authSignInPassword: (email: string, password: string) =>
    invoke<LoginResult>("auth_sign_in_password", { email, password }),
  authSendOtp: (email: string) => invoke<OtpSendResult>("auth_send_otp", { email }),
  authVerifyOtp: (email: string, otpCode: string) =>
    invoke<LoginResult>("auth_verify_otp", { email, otpCode }),
  authSession: () => invoke<AuthStatus>("auth_session"),
  authSignOut: () => invoke<null>("auth_sign_out"),
  dashboardSection: <T = Json>(section: string) => invoke<T>("dashboard_section", { section }),
};
