// The sign-in forms' rules and the one-time-code boxes, as pure functions.
import { IpcError } from "../../shared/lib/errors";

export const OTP_LENGTH = 6;
export const OTP_AUTO_SUBMIT_MS = 1000;
export const RESEND_OTP_FREQUENCY = 60;
export const MIN_PASSWORD_LENGTH = 8;

// No white space anywhere, one at sign with something before it, and a dot after it that is neither the
// first nor the last character of the domain.
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The e-mail field's error, or false when it passes. */
export function emailError(email: string): string | false {
  if (email === "") return "Email is required";
  return EMAIL_RE.test(email) ? false : "Enter a valid email";
}

/** The password field's error, or false when it passes. */
export function passwordError(password: string): string | false {
  if (password === "") return "Password is required";
  // By code point, so a character outside the Basic Multilingual Plane counts once.
  return Array.from(password).length < MIN_PASSWORD_LENGTH ? "Password must be at least 8 characters" : false;
}

/** "priya@acme.in" as "pri***a@acme.in"; "ravi@x.in" as "r***@x.in"; anything odd unchanged. */
export function maskEmail(address: string): string {
  const at = address.indexOf("@");
  if (at <= 0 || at === address.length - 1) return address;
  const user = address.slice(0, at);
  const rest = address.slice(at + 1);
  const next = rest.indexOf("@");
  const domain = next === -1 ? rest : rest.slice(0, next);
  const chars = Array.from(user);
  const masked = chars.length <= 4 ? `${chars[0]}***` : `${chars.slice(0, 3).join("")}***${chars[chars.length - 1]}`;
  return `${masked}@${domain}`;
}

/**
 * What typing or pasting `text` into box `index` does: its ASCII digits fill that box and the following
 * ones (never past the last); no digit clears the box. `focus` is the box that takes the focus next.
 */
export function fillBoxes(boxes: readonly string[], index: number, text: string): { boxes: string[]; focus: number } {
  const digits = text.replace(/[^0-9]/g, "");
  const next = [...boxes];
  const last = boxes.length - 1;
  if (digits === "") {
    next[index] = "";
    return { boxes: next, focus: index };
  }
  let at = index;
  for (const d of digits) {
    if (at > last) break;
    next[at++] = d;
  }
  return { boxes: next, focus: Math.min(at, last) };
}

/** The action's own text unless the failure carries a specific message for the user. */
export function failureText(err: unknown, fallback: string): string {
  return err instanceof IpcError && err.detail && err.detail.trim() !== "" ? err.detail : fallback;
}
