/** Avatar initials: the first two characters of the e-mail's local part, in capitals; "VQ" when empty. */
export function emailInitials(email: string | null | undefined): string {
  const local = (email ?? "").split("@")[0] ?? "";
  // By code point, so a character outside the Basic Multilingual Plane is never cut in half.
  return local === "" ? "VQ" : Array.from(local).slice(0, 2).join("").toUpperCase();
}

/** The Indian financial year (April to March) of a day: "FY 25–26". */
export function financialYearLabel(now: Date = new Date()): string {
  const start = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const yy = (y: number) => String(((y % 100) + 100) % 100).padStart(2, "0");
  return `FY ${yy(start)}–${yy(start + 1)}`;
}
