// Calendar dates are "YYYY-MM-DD" text naming a day, never an instant: they are always read as local
// dates, so a machine west of UTC does not show them a day early.

export type DateAnchor = "start" | "end";

const MONTHS: Readonly<Record<string, number>> = {
  jan: 1, january: 1, feb: 2, february: 2, mar: 3, march: 3, apr: 4, april: 4, may: 5,
  jun: 6, june: 6, jul: 7, july: 7, aug: 8, august: 8, sep: 9, sept: 9, september: 9,
  oct: 10, october: 10, nov: 11, november: 11, dec: 12, december: 12,
};

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function isLeap(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

export function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeap(year) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Writes a year, month (1-12) and day as "YYYY-MM-DD". */
export function isoDate(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, "0")}-${pad2(month)}-${pad2(day)}`;
}

/** The local calendar date of a Date. */
export function toIsoDate(d: Date): string {
  return isoDate(d.getFullYear(), d.getMonth() + 1, d.getDate());
}

/** Today as a local calendar date. */
export function todayIso(now: Date = new Date()): string {
  return toIsoDate(now);
}

/** Reads "YYYY-MM-DD" into its parts; null unless it names a real day. */
export function splitIsoDate(text: string): { year: number; month: number; day: number } | null {
  const m = ISO_DATE.exec(text);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  return { year, month, day };
}

/**
 * Two-digit years are widened as Tally does: 70-99 are 1970-1999, 0-69 are 2000-2069; three or four
 * digits are the year itself. Longer runs name no year a calendar date can hold: null.
 */
function widenYear(digits: string): number | null {
  const y = Number(digits);
  if (digits.length > 4) return null;
  if (digits.length > 2) return y;
  return y >= 70 ? 1900 + y : 2000 + y;
}

function clampDay(year: number, month: number, day: number): number {
  return Math.min(Math.max(day, 1), daysInMonth(year, month));
}

function snap(year: number, month: number, anchor: DateAnchor): string {
  return isoDate(year, month, anchor === "end" ? daysInMonth(year, month) : 1);
}

function dayOf(year: number, month: number, day: number): string {
  return isoDate(year, month, clampDay(year, month, day));
}

const YMD = /^(\d{4})-(\d{1,2})-(\d{1,2})$/;
const SEP = "[-\\s/.]";
const BY_NAME = new RegExp(`^(?:(\\d{1,2})${SEP}+)?([a-z]+)\\.?(?:${SEP}*(\\d{1,4}))?$`);

/**
 * Reads a date typed the way Tally users type it: "2026-04-01", "1 apr 2026", "apr 2026", "april-22",
 * "1-4-26", "4-2026", "2026". A missing day snaps to the first (anchor "start") or last ("end") day of
 * the month; a day past the month's end is clamped. Gives null for anything else.
 */
export function parseVelqDate(text: string, anchor: DateAnchor = "start", now: Date = new Date()): string | null {
  const t = text.trim().toLowerCase();
  if (t === "") return null;
  const thisYear = now.getFullYear();

  const ymd = YMD.exec(t);
  if (ymd) {
    const year = Number(ymd[1]);
    const month = Number(ymd[2]);
    if (month < 1 || month > 12) return null;
    return dayOf(year, month, Number(ymd[3]));
  }

  const byName = BY_NAME.exec(t);
  if (byName && Object.prototype.hasOwnProperty.call(MONTHS, byName[2])) {
    const month = MONTHS[byName[2]];
    // The pattern allows at most four year digits, so widening always gives a year here.
    const year = byName[3] !== undefined ? widenYear(byName[3])! : thisYear;
    if (byName[1] === undefined) return snap(year, month, anchor);
    return dayOf(year, month, Number(byName[1]));
  }

  const parts = t.split(/[/\-.\s]+/);
  if (!parts.every((p) => /^\d+$/.test(p))) return null;

  if (parts.length === 3) {
    const [a, b, c] = parts;
    let year: number | null, month: number, day: number;
    if (a.length === 4) {
      year = Number(a);
      month = Number(b);
      day = Number(c);
    } else {
      day = Number(a);
      month = Number(b);
      year = widenYear(c);
    }
    if (year === null || month < 1 || month > 12) return null;
    return dayOf(year, month, day);
  }

  if (parts.length === 2) {
    const [a, b] = parts;
    let yearDigits: string, monthDigits: string;
    if (b.length === 4 || Number(b) > 31) {
      yearDigits = b;
      monthDigits = a;
    } else if (a.length === 4 || Number(a) > 31) {
      yearDigits = a;
      monthDigits = b;
    } else {
      monthDigits = a;
      yearDigits = b;
    }
    const month = Number(monthDigits);
    const year = widenYear(yearDigits);
    if (year === null || month < 1 || month > 12) return null;
    return snap(year, month, anchor);
  }

  if (parts.length === 1 && parts[0].length === 4) {
    const year = Number(parts[0]);
    return anchor === "end" ? isoDate(year, 12, 31) : isoDate(year, 1, 1);
  }

  return null;
}

/**
 * A bare "YYYY-MM-DD" (after trimming) becomes that local date (an invalid one gives an invalid Date);
 * anything else, such as a text with a time of day, is read as an instant.
 */
export function parseDisplayDate(text: string): Date {
  const t = text.trim();
  if (ISO_DATE.test(t)) {
    const parts = splitIsoDate(t);
    if (!parts) return new Date(NaN);
    const d = new Date(2000, 0, 1);
    d.setFullYear(parts.year, parts.month - 1, parts.day);
    return d;
  }
  return new Date(t);
}

const VOUCHER_FORMAT = new Intl.DateTimeFormat("en-IN", {
  day: "2-digit",
  month: "short",
  year: "numeric",
});

/** A voucher date as the posting dialogs show it: "27 May 2026"; empty stays empty, unreadable unchanged. */
export function fmtVoucherDate(text: string | null | undefined): string {
  if (!text) return "";
  const d = parseDisplayDate(text);
  if (Number.isNaN(d.getTime())) return text;
  return VOUCHER_FORMAT.format(d);
}
