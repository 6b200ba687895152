// Safe reading of the dashboard sections' JSON, whose shapes the cloud owns, and the values' formats.

export type Fmt = "money" | "percent" | "ratio" | "days" | "months" | "number" | "text";
type Obj = Record<string, unknown>;

export const DASH = "—";

export function asObj(v: unknown): Obj {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {};
}

export function asArr(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** The value of the first key present and not null, else null. */
export function pick(o: unknown, keys: readonly string[]): unknown {
  const obj = asObj(o);
  for (const k of keys) {
    const v = obj[k];
    if (v !== undefined && v !== null) return v;
  }
  return null;
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

function parseDecimal(text: string): number | null {
  const t = text.replace(/,/g, "").trim();
  if (!DECIMAL.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/** A finite number; a numeric text without its commas (blank text reads as 0); else null. */
export function toNum(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string") return v.trim() === "" ? 0 : parseDecimal(v);
  return null;
}

export function toStr(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

// en-IN groups the last three integer digits, then twos (12,34,56,789); Intl rounds half away from zero.
const INDIAN = new Intl.NumberFormat("en-IN", { maximumFractionDigits: 2 });
const INDIAN_WHOLE = new Intl.NumberFormat("en-IN", { maximumFractionDigits: 0 });
const TWO_DECIMALS = new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: false });

/** A value that rounds to zero is shown without a sign: never "-0" or "-0.00". */
function unsignedZero(text: string): string {
  return /^-[0.,]*$/.test(text) ? text.slice(1) : text;
}

export function formatPercentFigure(n: number): string {
  return unsignedZero(TWO_DECIMALS.format(n));
}

function byKind(n: number, kind: Fmt): string {
  switch (kind) {
    case "money":
      return `₹${unsignedZero(INDIAN.format(n))}`;
    case "percent":
      return `${formatPercentFigure(n)}%`;
    case "ratio":
      return formatPercentFigure(n);
    case "days":
      return `${unsignedZero(INDIAN_WHOLE.format(n))} days`;
    case "months":
      return `${unsignedZero(INDIAN_WHOLE.format(n))} months`;
    case "number":
      return unsignedZero(INDIAN.format(n));
    case "text":
      return Object.is(n, -0) ? "0" : String(n);
  }
}

/** A section value as the dashboard shows it: "—" for nothing; a text that is not a number as it stands. */
export function fmtValue(raw: unknown, kind: Fmt): string {
  if (raw === null || raw === undefined) return DASH;
  if (typeof raw === "number") return Number.isFinite(raw) ? byKind(raw, kind) : DASH;
  if (typeof raw === "string") {
    const t = raw.trim();
    if (t === "" || t === "-" || t.toLowerCase() === "n/a") return DASH;
    const n = parseDecimal(t);
    return n === null ? t : byKind(n, kind);
  }
  if (typeof raw === "boolean") return raw ? "Yes" : "No";
  return DASH;
}
