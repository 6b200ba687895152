// Links into the cloud's web application, opened in the user's browser.
import { openUrl } from "./bridge";

export const WEB_APP_URL = "https://app.velquor.in";

/** The web application's list page for each synced record kind (receipts and payments have none). */
export const WEB_MODULE_ROUTE: Readonly<Record<string, string>> = {
  account: "/chart-of-accounts",
  client: "/clients",
  vendor: "/vendors",
  inventory: "/inventory",
  sales_invoice: "/sales-invoices",
  purchase_invoice: "/purchase-invoices",
  journal_entry: "/journals",
  credit_note: "/credit-notes",
  debit_note: "/debit-notes",
};

/** base + "/" + seo + path, or base + path when the company has no seo name. */
export function companyWebUrl(seo: string | null | undefined, path: string): string {
  // The slug is one path segment, whatever it contains.
  return seo ? `${WEB_APP_URL}/${encodeURIComponent(seo)}${path}` : `${WEB_APP_URL}${path}`;
}

/** Opens an address in the browser; a refusal or launcher failure is ignored. */
export async function openExternal(url: string): Promise<boolean> {
  try {
    await openUrl(url);
    return true;
  } catch {
    return false;
  }
}

export function openSettings(seo: string | null | undefined): Promise<boolean> {
  return openExternal(companyWebUrl(seo, "/settings"));
}

export function openUpgrade(seo: string | null | undefined): Promise<boolean> {
  return openExternal(companyWebUrl(seo, "/billings-and-payments"));
}
