/** Avatar initials: the first two characters of the e-mail's local part, in capitals; "VQ" when empty. */
export function emailInitials(email: string | null | undefined): string {
  const local = (email ?? "").split("@")[0] ?? "";
  return local === "" ? "VQ" : local.slice(0, 2).toUpperCase();
}

/** The Indian financial year (April to March) of a day: "FY 25–26". */
export function financialYearLabel(now: Date = new Date()): string {
  const start = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const yy = (y: number) => String(((y % 100) + 100) % 100).padStart(2, "0");
  return `FY ${yy(start)}–${yy(start + 1)}`;
}
