// Durations and short times of the sync screens.

/** "45s", "2m 05s", "1h 04m"; empty text for a negative or non-finite value. */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "";
  const s = Math.round(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
  return `${Math.floor(s / 3600)}h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}m`;
}

function instant(text: string | null | undefined): number | null {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

/** Seconds from start to end; null when either is missing or invalid, or the end is before the start. */
export function secondsBetween(start: string | null | undefined, end: string | null | undefined): number | null {
  const a = instant(start);
  const b = instant(end);
  if (a === null || b === null || b < a) return null;
  return (b - a) / 1000;
}

// Fixed to the month-first form whatever the machine's locale; `hourCycle` rather than `hour12: false`,
// which picks the 1-24 cycle in some locales and writes the first hour after midnight as "24:05".
const SHORT = new Intl.DateTimeFormat("en-US", {
  month: "short",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

/** A short local month, day, hour and minute ("Jun 5, 14:22"); empty text for an invalid time. */
export function shortDateTime(text: string | null | undefined): string {
  const t = instant(text);
  return t === null ? "" : SHORT.format(t);
}
