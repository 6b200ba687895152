// The command error as the page sees it, and the one error class that every command function throws.

export type AppErrorType =
  | "tally_unreachable"
  | "tally_protocol"
  | "unauthenticated"
  | "cloud_unavailable"
  | "invalid_input"
  | "internal";

/** The back end's command error object. `type` is kept as text: an unknown kind must still be shown. */
export interface AppErrorPayload {
  type: AppErrorType | (string & {});
  code: string;
  correlation_id: string;
  detail?: string;
}

/** Code made by the page itself for every failure that is not a command error object. */
export const IPC_FAILURE_CODE = "VQ-UI-IPC-001";

export const MESSAGES: Readonly<Record<string, string>> = {
  "VQ-TALLY-NET-001": "Can't reach Tally. Open Tally Prime and try again.",
  "VQ-INT-NET": "Could not reach Velquor services. Check your connection and try again.",
  "VQ-INT-401": "Your session expired. Please sign in again.",
};

export const TYPE_MESSAGES: Readonly<Record<string, string>> = {
  tally_unreachable:
    "Can't reach Tally. Open Tally Prime and ensure port 9000 is enabled, then try again.",
  tally_protocol: "Tally returned an unexpected response. Please try again.",
  unauthenticated: "Please sign in to Velquor to continue.",
  cloud_unavailable:
    "Velquor services are temporarily unreachable. Check your connection and try again.",
  invalid_input: "The request was rejected.",
  internal: "Something went wrong. Please try again.",
};

export const FALLBACK_MESSAGE = "Something went wrong.";

const own = (table: Readonly<Record<string, string>>, key: string): string | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

/**
 * The user-facing text of a command error: detail, else its code's text, else its type's, else a fallback.
 * A blank detail counts as none, so that no notice ever shows an empty text.
 */
export function messageFor(payload: AppErrorPayload): string {
  if (typeof payload.detail === "string" && payload.detail.trim() !== "") return payload.detail;
  return own(MESSAGES, payload.code) ?? own(TYPE_MESSAGES, payload.type) ?? FALLBACK_MESSAGE;
}

export class IpcError extends Error {
  readonly code: string;
  readonly correlationId: string;
  readonly type: string;
  readonly detail?: string;

  constructor(payload: AppErrorPayload) {
    super(messageFor(payload));
    this.name = "IpcError";
    this.code = payload.code;
    this.correlationId = payload.correlation_id;
    this.type = payload.type;
    if (typeof payload.detail === "string") this.detail = payload.detail;
  }
}

/** A failure value is a command error when it is a non-null object with a text `code`. */
export function isAppErrorPayload(value: unknown): value is AppErrorPayload {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { code?: unknown }).code === "string"
  );
}

/**
 * Classifies a failure value of the bridge. Command errors keep their fields (a missing `type` stays
 * empty, so its message falls through to the general one; a missing `correlation_id` reads "unknown");
 * anything else becomes the page's own IPC failure.
 */
export function toIpcError(failure: unknown): IpcError {
  if (failure instanceof IpcError) return failure;
  if (isAppErrorPayload(failure)) {
    const raw = failure as unknown as Record<string, unknown>;
    return new IpcError({
      type: typeof raw.type === "string" ? raw.type : "",
      code: failure.code,
      correlation_id: typeof raw.correlation_id === "string" ? raw.correlation_id : "unknown",
      ...(typeof raw.detail === "string" ? { detail: raw.detail } : {}),
    });
  }
  return new IpcError({
    type: "internal",
    code: IPC_FAILURE_CODE,
    correlation_id: "unknown",
    detail: typeof failure === "string" ? failure : "IPC failure",
  });
}

/** The message to show for any thrown value, or `fallback` when it carries none. */
export function errorMessage(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === "string" && err) return err;
  return fallback;
}
