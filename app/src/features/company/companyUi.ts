// The company lists' order, search, initials and avatar colours, as pure functions.
import type { AuthCompany } from "../../shared/lib/types";

export const SEARCH_THRESHOLD = 6;
export const AVATAR_COLORS = [
  "#D32F2F",
  "#E65100",
  "#C2185B",
  "#7B1FA2",
  "#512DA8",
  "#303F9F",
  "#1976D2",
  "#0277BD",
  "#00695C",
  "#2E7D32",
  "#5D4037",
  "#455A64",
] as const;
export const FALLBACK_AVATAR_COLOR = "#455A64";

/** The company's name, or "Company 7" when it has none. */
export function companyLabel(c: Pick<AuthCompany, "id" | "name">): string {
  return c.name ?? `Company ${c.id}`;
}

/** Default companies first, then by name in the page's collation (a missing name as empty text). */
export function sortCompanies(list: readonly AuthCompany[], collator = new Intl.Collator()): AuthCompany[] {
  return [...list].sort((a, b) => {
    if (a.is_default !== b.is_default) return a.is_default ? -1 : 1;
    return collator.compare(a.name ?? "", b.name ?? "");
  });
}

/** The picker's search: every white-space separated term occurs in the name, handle and GSTIN together. */
export function pickerMatches(c: AuthCompany, query: string): boolean {
  const terms = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const text = [c.name ?? "", c.company_seo ?? "", c.gst ?? ""].join(" ").toLowerCase();
  return terms.every((t) => text.includes(t));
}

/** The switcher's search: the whole query occurs in the name or in the GSTIN. */
export function switcherMatches(c: AuthCompany, query: string): boolean {
  const q = query.trim().toLowerCase();
  return (c.name ?? "").toLowerCase().includes(q) || (c.gst ?? "").toLowerCase().includes(q);
}

const words = (name: string | null | undefined) => (name ?? "").trim().split(/\s+/).filter(Boolean);
const first = (word: string) => Array.from(word)[0] ?? "";

/** The picker's initials: the first letters of the first two words; one word gives one letter. */
export function pickerInitials(name: string | null | undefined): string {
  const w = words(name);
  return w.length === 0 ? "VQ" : w.slice(0, 2).map(first).join("").toUpperCase();
}

/** The switcher's initials: one word gives its first two characters, more the first letters of two. */
export function switcherInitials(name: string | null | undefined): string {
  const w = words(name);
  if (w.length === 0) return "?";
  if (w.length === 1) return Array.from(w[0]).slice(0, 2).join("").toUpperCase();
  return (first(w[0]) + first(w[1])).toUpperCase();
}

/**
 * The avatar colour of a name, the same wherever it is drawn. The running sum is shifted as a 32-bit
 * integer but itself kept whole (a JavaScript number holds it exactly), as the web application does.
 */
export function avatarColor(name: string | null | undefined): string {
  if (!name) return AVATAR_COLORS[0];
  let h = 0;
  for (let i = 0; i < name.length; i++) h = ((h | 0) << 5) - h + name.charCodeAt(i);
  return AVATAR_COLORS[Math.abs(h) % AVATAR_COLORS.length] ?? FALLBACK_AVATAR_COLOR;
}

/** Each word with a capital first letter: "acme traders" as "Acme Traders". */
export function titleCase(name: string): string {
  return name.replace(/(^|\s)(\S)/gu, (_m, space: string, ch: string) => space + ch.toUpperCase());
}
