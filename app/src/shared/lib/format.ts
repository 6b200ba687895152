import { parseDisplayDate } from "./dates";

const DATE_FORMAT = new Intl.DateTimeFormat("en-IN", {
  day: "numeric",
  month: "short",
  year: "numeric",
});

/** A calendar date in the Indian style, "5 May 2026"; "—" for nothing; an unreadable input unchanged. */
export function formatDate(text: string | null | undefined): string {
  if (text === null || text === undefined || text === "") return "—";
  const d = parseDisplayDate(text);
  if (Number.isNaN(d.getTime())) return text;
  return DATE_FORMAT.format(d);
}
