// Names sent to the integrations service when a Tally company is bound.

/**
 * Used when cleaning leaves nothing (a company named only in another script, or only punctuation): the
 * service refuses an empty name, and binding must still work.
 */
export const FALLBACK_INTEGRATION_NAME = "Tally Company";

/**
 * Replaces every run of characters other than ASCII letters, digits, space, "_" and "-" by one space,
 * collapses white space and trims. "ABC Traders (Pune)" becomes "ABC Traders Pune".
 */
export function sanitizeIntegrationName(raw: string | null | undefined): string {
  const cleaned = (raw ?? "")
    .replace(/[^A-Za-z0-9 _-]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  return cleaned === "" ? FALLBACK_INTEGRATION_NAME : cleaned;
}
