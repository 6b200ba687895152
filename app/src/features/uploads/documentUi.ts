// Pure rules of the document viewer, the split pane and the party picker.
import type { LedgerOption } from "../../shared/lib/types";

export type DocKind = "pdf" | "image" | "other";

/** The bytes decide first (storage often answers with a generic type), then the type, then the extension. */
export function sniffKind(bytes: Uint8Array, contentType: string, url: string): DocKind {
  if (bytes.length >= 4) {
    const [a, b, c, d] = bytes;
    if (a === 0x25 && b === 0x50 && c === 0x44 && d === 0x46) return "pdf";
    if (a === 0x89 && b === 0x50 && c === 0x4e && d === 0x47) return "image";
    if (a === 0xff && b === 0xd8 && c === 0xff) return "image";
    if (a === 0x47 && b === 0x49 && c === 0x46) return "image";
  }
  const ct = contentType.toLowerCase();
  if (ct.includes("pdf")) return "pdf";
  if (ct.startsWith("image/")) return "image";
  const path = url.split(/[?#]/, 1)[0];
  const dot = path.lastIndexOf(".");
  const ext = dot >= 0 ? path.slice(dot + 1).toLowerCase() : "";
  if (ext === "pdf") return "pdf";
  if (["png", "jpg", "jpeg", "gif", "webp", "bmp"].includes(ext)) return "image";
  return "other";
}

/** The Base64 text of a data URL: after the first ",", or the whole text when there is none. */
export const base64Of = (dataUrl: string): string => {
  const comma = dataUrl.indexOf(",");
  return comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl;
};

/**
 * Decodes the host's data URL in the page: the page policy allows no data: fetches, and the renderer takes
 * bytes. Text that is not Base64 gives no bytes.
 */
export function base64ToBytes(dataUrl: string): Uint8Array {
  let bin: string;
  try {
    bin = atob(base64Of(dataUrl).replace(/\s+/g, ""));
  } catch {
    return new Uint8Array(0);
  }
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function imageMime(first: number | undefined): string {
  if (first === 0xff) return "image/jpeg";
  if (first === 0x47) return "image/gif";
  return "image/png";
}

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.25;
export const clampZoom = (z: number): number => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

export const SPLIT_KEY = "vq.review.split-pct";
export const SPLIT_DEFAULT = 52;
export const clampSplit = (p: number): number => Math.min(75, Math.max(25, p));

/** The remembered split when it is a number within 25-75, else the default. */
export function initialSplit(stored: string | null): number {
  if (stored === null || stored.trim() === "") return SPLIT_DEFAULT;
  const n = Number(stored);
  return Number.isFinite(n) && n >= 25 && n <= 75 ? n : SPLIT_DEFAULT;
}

export type PartyKind = "vendor" | "client";

export const partyWords = (party: PartyKind) =>
  party === "client"
    ? { noun: "client", Noun: "Client", group: "Sundry Debtors" }
    : { noun: "vendor", Noun: "Vendor", group: "Sundry Creditors" };

export const PARTY_LIST_LIMIT = 200;

/** The party ledgers of the kind's group that match the term by name or GSTIN; the first 200. */
export function partyLedgers(ledgers: LedgerOption[], party: PartyKind, term: string): LedgerOption[] {
  const group = partyWords(party).group.toLowerCase();
  const t = term.trim().toLowerCase();
  return ledgers
    .filter((l) => (l.group ?? "").trim().toLowerCase() === group)
    .filter((l) => t === "" || l.name.toLowerCase().includes(t) || (l.gstin ?? "").toLowerCase().includes(t))
    .slice(0, PARTY_LIST_LIMIT);
}

/** The PAN inside a GSTIN: its characters 3 to 12 when it is 15 long, else empty. */
export function panFromGstin(gstin: string): string {
  const g = gstin.trim();
  return g.length === 15 ? g.slice(2, 12) : "";
}

export const titleCase = (s: string): string => s.trim().replace(/\S+/g, (w) => w.charAt(0).toUpperCase() + w.slice(1));
