// The invoice form model and all voucher arithmetic, as pure functions. The review screen and the bulk
// workbench both derive what a posted voucher books from here, and the posting dialog shows exactly the plan
// that is sent, so the screen, the dialog and the voucher cannot disagree.
import type { ExpenseLeg, InventoryLine, Json, JsonObject, LedgerOption, VoucherAmounts } from "../../../shared/lib/types";

// ---- readers

export interface TaxObj {
  percentage?: number | string;
  amount?: number | string;
}

const num = (v: unknown): number => {
  if (typeof v === "number") return Number.isFinite(v) ? v : 0;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
};

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A tax object's percentage and amount as numbers, each 0 when unreadable. */
export function tax(v: unknown): { percentage: number; amount: number } {
  if (!isObj(v)) return { percentage: 0, amount: 0 };
  return { percentage: num(v.percentage), amount: num(v.amount) };
}

export const str = (v: unknown): string => (v === null || v === undefined ? "" : String(v));
export const numOr0 = (v: unknown): number => num(v);
export const amt = (v: unknown): number => tax(v).amount;

export function humanize(text: string): string {
  const t = text.replace(/[_-]+/g, " ").trim();
  return t.charAt(0).toUpperCase() + t.slice(1);
}

export function dateOnly(text: string): string {
  const m = /^\d{4}-\d{2}-\d{2}/.exec(text);
  return m ? m[0] : text;
}

const MONEY = new Intl.NumberFormat("en-IN", { maximumFractionDigits: 2 });

/** "—" for what is not a number, else en-IN grouping with at most two decimals. */
export function money(v: unknown): string {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? MONEY.format(n) : "—";
}

/**
 * Rounds to paise with halves away from zero, as the back end rounds what it posts: round(|x| × 100)
 * is the same double as |round(x × 100)|, so the two sides agree to the bit.
 */
export function round2(x: number): number {
  const r = (Math.sign(x) * Math.round(Math.abs(x) * 100)) / 100;
  return r === 0 ? 0 : r;
}

// ---- form model

export type LineClass = "expense" | "fixed_asset" | "stock_item";
export const LINE_CLASS_LABEL: Record<LineClass, string> = { expense: "Expense", fixed_asset: "Asset", stock_item: "Stock" };
const CLASSES: readonly LineClass[] = ["expense", "fixed_asset", "stock_item"];

export interface LineForm {
  id?: number | string;
  item_name: string;
  item_description: string;
  hsn: string;
  quantity: number | string;
  unit_price: number | string;
  amount: number | string;
  sub_total: number | string;
  gst: TaxObj;
  sgst: TaxObj;
  cgst: TaxObj;
  igst: TaxObj;
  cess: TaxObj;
  discount: TaxObj;
  other_tax: TaxObj;
  international_tax: TaxObj;
  classification: LineClass;
  target_ledger: string;
  stock_unit: string;
  classified_by: "auto" | "user";
}

export const EMPTY_LINE: LineForm = {
  item_name: "",
  item_description: "",
  hsn: "",
  quantity: 1,
  unit_price: 0,
  amount: 0,
  sub_total: 0,
  gst: {},
  sgst: {},
  cgst: {},
  igst: {},
  cess: {},
  discount: {},
  other_tax: {},
  international_tax: {},
  classification: "expense",
  target_ledger: "",
  stock_unit: "",
  classified_by: "auto",
};

export interface InvoiceForm {
  bill_number: string;
  issued_date: string;
  payment_date: string;
  place_of_supply: string;
  currency: string;
  exchange_rate: string;
  rcm_applicable: boolean;
  vendor_id: string;
  vendor_name: string;
  vendor_gst: string;
  reference_number: string;
  notes: string;
  terms_and_conditions: string;
  line_items: LineForm[];
}

export interface InvoiceSummary {
  count: number;
  qty: number;
  subtotal: number;
  discount: number;
  taxable: number;
  cgst: number;
  sgst: number;
  igst: number;
  gst: number;
  cess: number;
  total: number;
}

// ---- suggestions

export const HSN_LEDGER_HINTS: readonly (readonly [string, string])[] = [
  ["998313", "Software Subscriptions"],
  ["9983", "IT & Cloud Expenses"],
  ["9971", "Bank & Financial Charges"],
  ["9954", "Construction Expenses"],
  ["9982", "Professional & Legal Fees"],
  ["9985", "Support Services"],
  ["9965", "Freight & Transport Charges"],
  ["9963", "Travel & Accommodation"],
];

export const ASSET_HSN_LEDGER: readonly (readonly [string, string])[] = [
  ["8471", "Computers"],
  ["8528", "Computers"],
  ["8443", "Office Equipment"],
  ["8517", "Office Equipment"],
  ["9403", "Furniture & Fixtures"],
  ["9401", "Furniture & Fixtures"],
  ["8703", "Vehicles"],
  ["8704", "Vehicles"],
];

export const ASSET_NAME =
  /\b(laptop|computer|desktop|server|monitor|printer|scanner|furniture|chair|desk|cabinet|machine|machinery|equipment|vehicle|air\s?condition|projector)\b/i;
export const EXPENSE_NAME =
  /\b(subscription|licence|license|consult|service|fee|rent|maintenance|amc|support|hosting|cloud|software|insurance|electricity|internet|telephone|courier|freight|salary|wages|professional|advertis\w*)\b/i;

const firstPrefix = (table: readonly (readonly [string, string])[], code: string) =>
  code === "" ? undefined : table.find(([p]) => code.startsWith(p))?.[1];

export function suggestLedgerFromHsn(items: unknown): string | undefined {
  if (!Array.isArray(items)) return undefined;
  const counts = new Map<string, number>();
  for (const it of items) {
    const h = isObj(it) ? str(it.hsn).trim() : "";
    if (h !== "") counts.set(h, (counts.get(h) ?? 0) + 1);
  }
  let best: string | undefined;
  let bestCount = 0;
  for (const [h, c] of counts) if (c > bestCount) [best, bestCount] = [h, c];
  return best === undefined ? undefined : firstPrefix(HSN_LEDGER_HINTS, best);
}

export function assetLedgerFor(name: string): string {
  const n = name.toLowerCase();
  const has = (...w: string[]) => w.some((x) => n.includes(x));
  if (has("laptop", "computer", "desktop", "server", "monitor")) return "Computers";
  if (has("furniture", "chair", "desk", "cabinet")) return "Furniture & Fixtures";
  if (has("vehicle", "car", "truck", "bike")) return "Vehicles";
  return "Office Equipment";
}

export function suggestClass(hsnRaw: string, itemName: string, description: string): { classification: LineClass; ledger: string } {
  const hsn = hsnRaw.trim();
  const name = `${itemName} ${description}`;
  const hint = firstPrefix(HSN_LEDGER_HINTS, hsn);
  if (hsn.startsWith("99")) return { classification: "expense", ledger: hint ?? "Purchase" };
  const asset = firstPrefix(ASSET_HSN_LEDGER, hsn);
  if (ASSET_NAME.test(name) || asset !== undefined) {
    return { classification: "fixed_asset", ledger: asset ?? assetLedgerFor(`${itemName} ${description}`) };
  }
  if (EXPENSE_NAME.test(name)) return { classification: "expense", ledger: hint ?? "Purchase" };
  if (hsn !== "") return { classification: "stock_item", ledger: "Purchase" };
  return { classification: "expense", ledger: "Purchase" };
}

// ---- form from a stored invoice

const taxOf = (v: unknown): TaxObj => (isObj(v) ? (v as TaxObj) : {});

export function toLineForm(item: unknown): LineForm {
  const it = isObj(item) ? item : {};
  const line: LineForm = {
    ...(it.id !== undefined && it.id !== null ? { id: it.id as number | string } : {}),
    item_name: str(it.item_name),
    item_description: str(it.item_description),
    hsn: str(it.hsn),
    quantity: numOr0(it.quantity),
    unit_price: numOr0(it.unit_price),
    amount: numOr0(it.amount),
    sub_total: numOr0(it.sub_total),
    gst: taxOf(it.gst),
    sgst: taxOf(it.sgst),
    cgst: taxOf(it.cgst),
    igst: taxOf(it.igst),
    cess: taxOf(it.cess),
    discount: taxOf(it.discount),
    other_tax: taxOf(it.other_tax),
    international_tax: taxOf(it.international_tax),
    classification: "expense",
    target_ledger: "",
    stock_unit: str(it.unit) || str(it.uom),
    classified_by: "auto",
  };
  const s = suggestClass(line.hsn, line.item_name, line.item_description);
  line.classification = s.classification;
  line.target_ledger = s.ledger;
  return line;
}

const hasId = (id: unknown) => id !== undefined && id !== null && String(id).trim() !== "";

export function classFromMeta(line: LineForm, meta: unknown, index: number): LineForm {
  if (!Array.isArray(meta)) return line;
  const entry = meta.find(
    (m) =>
      isObj(m) &&
      ((hasId(line.id) && hasId(m.id) && Number(m.id) === Number(line.id)) || m.line_index === index),
  ) as Record<string, unknown> | undefined;
  if (!entry || !CLASSES.includes(entry.classification as LineClass)) return line;
  return {
    ...line,
    classification: entry.classification as LineClass,
    target_ledger: str(entry.target_ledger) !== "" ? str(entry.target_ledger) : line.target_ledger,
    stock_unit: str(entry.unit) !== "" ? str(entry.unit) : line.stock_unit,
    classified_by: "user",
  };
}

const currencyOf = (inv: JsonObject): string => (str(inv.currency).trim() || "INR").toUpperCase();

export function invoiceFormDefaults(inv: JsonObject): InvoiceForm {
  const items = Array.isArray(inv.line_items) ? inv.line_items : [];
  const meta = Array.isArray(inv.tally_line_meta) ? inv.tally_line_meta : [];
  let rate = num(inv.exchange_rate);
  if (!(rate > 0)) rate = num(inv.total_amount) > 0 ? num(inv.total_amount_in_inr) / num(inv.total_amount) : 0;
  const shown = Math.round(rate * 10000) / 10000;
  return {
    bill_number: str(inv.bill_number),
    issued_date: dateOnly(str(inv.issued_date)),
    payment_date: dateOnly(str(inv.payment_date)),
    place_of_supply: str(inv.place_of_supply),
    currency: str(inv.currency) || "INR",
    exchange_rate: shown ? String(shown) : "",
    rcm_applicable: typeof inv.rcm_applicable === "boolean" ? inv.rcm_applicable : currencyOf(inv) !== "INR",
    vendor_id: str(inv.vendor_id),
    vendor_name: "",
    vendor_gst: "",
    reference_number: str(inv.reference_number),
    notes: str(inv.notes),
    terms_and_conditions: str(inv.terms_and_conditions),
    line_items: items.map((it, i) => classFromMeta(toLineForm(it), meta, i)),
  };
}

// ---- line arithmetic

const lineNet = (l: LineForm) => numOr0(l.quantity) * numOr0(l.unit_price);

export function lineTaxable(l: LineForm): number {
  return Math.max(0, lineNet(l) - amt(l.discount));
}

export function lineGstAmount(l: LineForm): number {
  const heads = amt(l.cgst) + amt(l.sgst) + amt(l.igst);
  if (heads > 0) return heads;
  const agg = amt(l.gst);
  if (agg > 0) return agg;
  return (lineTaxable(l) * tax(l.gst).percentage) / 100;
}

export function lineGross(l: LineForm): number {
  return lineTaxable(l) + lineGstAmount(l) + amt(l.cess);
}

/**
 * The invoice's totals from its lines. A line's discount counts only up to the line's value (the part that
 * takes its taxable value to 0), so the taxable value shown here is the sum of the lines' taxable values,
 * the same figure the voucher books.
 */
export function computeSummary(lines: LineForm[], interState: boolean): InvoiceSummary {
  let qty = 0, subtotal = 0, discount = 0, cgst = 0, sgst = 0, igst = 0, cess = 0;
  for (const l of lines) {
    const net = lineNet(l);
    const taxable = lineTaxable(l);
    subtotal += net;
    discount += net - taxable;
    qty += numOr0(l.quantity);
    cess += amt(l.cess);
    const c = amt(l.cgst), s = amt(l.sgst), i = amt(l.igst);
    if (c + s + i > 0) {
      cgst += c;
      sgst += s;
      igst += i;
    } else {
      const agg = amt(l.gst);
      const g = agg > 0 ? agg : (taxable * tax(l.gst).percentage) / 100;
      if (interState) igst += g;
      else {
        cgst += g / 2;
        sgst += g / 2;
      }
    }
  }
  return {
    count: lines.length,
    qty: round2(qty),
    subtotal: round2(subtotal),
    discount: round2(discount),
    taxable: round2(subtotal - discount),
    cgst: round2(cgst),
    sgst: round2(sgst),
    igst: round2(igst),
    gst: round2(cgst + sgst + igst),
    cess: round2(cess),
    total: round2(subtotal - discount + cgst + sgst + igst + cess),
  };
}

// ---- the voucher plan

export interface VoucherLine {
  ledger: string;
  group: string;
  dr?: number;
  cr?: number;
}

export interface VoucherPreview {
  company: string;
  voucherType: "Purchase" | "Sales";
  billRef: string;
  date: string;
  lines: VoucherLine[];
  total: number;
  rateNote?: string;
  partyGstin?: string;
  placeOfSupply?: string;
  rcm?: boolean;
  warnNoGstin?: boolean;
  tdsNote?: string;
  stockNote?: string;
  /** Why the back end would refuse this voucher; posting is then offered only after a correction. */
  refusal?: string;
}

export interface VoucherPlanInput {
  kind: "purchase" | "sales";
  inv: JsonObject;
  lines: LineForm[];
  expenseLedger: string;
  ledgerOptions: LedgerOption[];
  exchangeRate: string;
  partyName: string;
  partyGstin: string;
  partyPresent: boolean;
}

export interface VoucherPlan {
  amounts: VoucherAmounts;
  legs?: ExpenseLeg[];
  inventory?: InventoryLine[];
  lines: VoucherLine[];
  total: number;
  taxable: number;
  roundOff: number;
  gst: number;
  classified: boolean;
  ledgers: string[];
  rateNote?: string;
  warnNoGstin: boolean;
  tdsNote?: string;
  stockNote?: string;
  missingRate: boolean;
  /** The largest round-off the back end books: a rounding difference plus the cess the invoice states. */
  roundOffAllowed: number;
  /** Set when the back end would refuse this voucher; the dialog then does not post it. */
  refusal?: BookedVoucher["refusal"];
}

/** Rupees of always-allowed round-off: anything beyond a rounding difference is an error in the figures. */
export const ROUND_OFF_ALLOWANCE = 1;

/** The cess the invoice states: the header's amount, else the sum of its lines' amounts. */
function statedCess(inv: JsonObject): number {
  const header = amt(inv.cess);
  if (header > 0) return header;
  const items = Array.isArray(inv.line_items) ? inv.line_items : [];
  const lines = items.reduce<number>((s, it) => s + (isObj(it) ? amt(it.cess) : 0), 0);
  return lines > 0 ? lines : 0;
}

const paise = (x: number) => Math.sign(x) * Math.round(Math.abs(x) * 100);

const groupOf = (options: LedgerOption[], name: string): string | undefined => {
  const n = name.toLowerCase();
  return options.find((o) => o.name.toLowerCase() === n)?.group ?? undefined;
};

export interface BookInput {
  kind: "purchase" | "sales";
  inv: JsonObject;
  expenseLedger: string;
  amounts?: VoucherAmounts;
  legs?: ExpenseLeg[];
  inventory?: InventoryLine[];
}

export interface BookedVoucher {
  legs: ExpenseLeg[];
  inventory: InventoryLine[];
  taxable: number;
  cgst: number;
  sgst: number;
  igst: number;
  total: number;
  roundOff: number;
  roundOffAllowed: number;
  refusal?: { code: "VQ-UPLOAD-FX-RATE" | "VQ-UPLOAD-ROUND-OFF"; message: string };
}

/**
 * The voucher the back end books from a post's arguments and the stored invoice: its legs, stock lines,
 * taxes and round-off, each at its paise, or the refusal it answers. The dialog shows this.
 */
export function bookVoucher(b: BookInput): BookedVoucher {
  const sales = b.kind === "sales";
  const currency = currencyOf(b.inv);
  const foreign = currency !== "INR";
  const stored = numOr0(b.inv.exchange_rate);
  const rate = foreign ? (stored > 0 ? stored : 1) : 1;
  let cgst = round2(amt(b.inv.cgst) * rate);
  let sgst = round2(amt(b.inv.sgst) * rate);
  let igst = round2(amt(b.inv.igst) * rate);
  const printedTotal = round2(numOr0(b.inv.total_amount) * rate);
  let taxable = round2(numOr0(sales ? b.inv.invoice_amount : b.inv.sub_total) * rate);
  if (!(taxable > 0)) {
    const t = printedTotal - cgst - sgst - igst;
    if (t > 0) taxable = round2(t);
  }
  let total = printedTotal > 0 ? printedTotal : round2(cgst + taxable + sgst + igst);
  if (b.amounts) {
    const a = { taxable: 0, cgst: 0, sgst: 0, igst: 0, total: 0, ...b.amounts };
    taxable = round2(a.taxable);
    cgst = round2(a.cgst);
    sgst = round2(a.sgst);
    igst = round2(a.igst);
    total = a.total > 0 ? round2(a.total) : round2(a.taxable + a.cgst + a.sgst + a.igst);
  }
  let legs: ExpenseLeg[] = [{ ledger: b.expenseLedger.trim(), group: sales ? "Sales Accounts" : "Purchase Accounts", amount: taxable }];
  let inventory: InventoryLine[] = [];
  if (b.legs || b.inventory) {
    inventory = (b.inventory ?? []).map((l) => ({ ...l, amount: round2(l.amount) }));
    if (b.legs && b.legs.length > 0) legs = b.legs.map((l) => ({ ...l, amount: round2(l.amount) }));
    else if (inventory.length > 0) legs = [];
    const s = round2(legs.reduce((x, l) => x + l.amount, 0) + inventory.reduce((x, l) => x + l.amount, 0));
    if (s > 0) taxable = s;
  }
  // What is printed is what is summed, in paise, so the voucher balances to the paisa.
  const printed =
    legs.reduce((x, l) => x + paise(l.amount), 0) +
    inventory.reduce((x, l) => x + paise(l.amount), 0) +
    [cgst, sgst, igst].reduce((x, t) => x + (t > 0 ? paise(t) : 0), 0);
  const roundOff = round2((paise(total) - printed) / 100);
  const roundOffAllowed = round2(ROUND_OFF_ALLOWANCE + round2(statedCess(b.inv) * rate));
  let refusal: BookedVoucher["refusal"];
  if (foreign && !(stored > 0)) {
    refusal = {
      code: "VQ-UPLOAD-FX-RATE",
      message: `This invoice is in ${currency} and has no exchange rate to rupees. Enter the rate in the review, save, and post again.`,
    };
  } else if (Math.abs(paise(roundOff)) > paise(roundOffAllowed)) {
    refusal = {
      code: "VQ-UPLOAD-ROUND-OFF",
      message: `The invoice total differs from its lines and taxes by ₹${Math.abs(roundOff).toFixed(2)}, more than a rounding difference (at most ₹${roundOffAllowed.toFixed(2)} here). Check the line amounts and the GST in the review, save, and post again.`,
    };
  }
  return { legs, inventory, taxable, cgst, sgst, igst, total, roundOff, roundOffAllowed, ...(refusal ? { refusal } : {}) };
}

/**
 * What posting this invoice books. The figures are always sent as `amounts`, also for an invoice without
 * line items, so that the back end books the very figures the dialog shows instead of deriving its own.
 */
export function buildVoucherPlan(p: VoucherPlanInput): VoucherPlan {
  const sales = p.kind === "sales";
  const defaultLedger = sales ? "Sales" : "Purchase";
  const partyNoun = sales ? "Client" : "Vendor";
  const expenseLedger = p.expenseLedger.trim() || defaultLedger;
  const expenseGroup = groupOf(p.ledgerOptions, expenseLedger) || (sales ? "Sales Accounts" : "Purchase Accounts");

  const currency = currencyOf(p.inv);
  const foreign = currency !== "INR";
  const parsedRate = Number(p.exchangeRate);
  const formRate = p.exchangeRate.trim() !== "" && Number.isFinite(parsedRate) ? parsedRate : 0;
  const rate = foreign && formRate > 0 ? formRate : 1;

  const interState = amt(p.inv.igst) > 0;
  const summary = computeSummary(p.lines, interState);
  const lineBased = summary.count > 0;
  const classify = !sales && lineBased;

  const legs: ExpenseLeg[] = [];
  const inventory: InventoryLine[] = [];
  if (classify) {
    const byLedger = new Map<string, ExpenseLeg>();
    for (const l of p.lines) {
      const taxable = lineTaxable(l);
      if (!(taxable > 0)) continue;
      if (l.classification === "stock_item") {
        const q = numOr0(l.quantity);
        const hsn = l.hsn.trim();
        inventory.push({
          stock_item: l.item_name.trim() || "Item",
          unit: l.stock_unit.trim() || "Nos",
          ...(hsn !== "" ? { hsn } : {}),
          qty: q === 0 ? 1 : q,
          amount: round2(taxable * rate),
          ledger: l.target_ledger.trim() || "Purchase",
        });
        continue;
      }
      const ledger = l.target_ledger.trim() || expenseLedger;
      const leg = byLedger.get(ledger);
      const hsn = l.hsn.trim();
      if (leg) {
        leg.amount += taxable * rate;
        if (!leg.hsn && hsn !== "") leg.hsn = hsn;
      } else {
        const group =
          l.classification === "fixed_asset" ? "Fixed Assets" : groupOf(p.ledgerOptions, ledger) || "Purchase Accounts";
        const fresh: ExpenseLeg = { ledger, group, amount: taxable * rate };
        if (hsn !== "") fresh.hsn = hsn;
        byLedger.set(ledger, fresh);
        legs.push(fresh);
      }
    }
    for (const leg of legs) leg.amount = round2(leg.amount);
  }

  // The figures sent: from the lines when there are any, else from the header as the back end reads it.
  // The purchase's form rate is saved before the post, so the back end converts at it too.
  const booked0 = { ...p.inv, exchange_rate: foreign ? formRate : numOr0(p.inv.exchange_rate) };
  let amounts: VoucherAmounts;
  if (lineBased) {
    const cg = round2(summary.cgst * rate), sg = round2(summary.sgst * rate), ig = round2(summary.igst * rate);
    const tx =
      legs.length > 0 || inventory.length > 0
        ? round2(legs.reduce((s, l) => s + l.amount, 0) + inventory.reduce((s, l) => s + l.amount, 0))
        : round2(summary.taxable * rate);
    const printed = round2(numOr0(p.inv.total_amount) * rate);
    amounts = { taxable: tx, cgst: cg, sgst: sg, igst: ig, total: printed > 0 ? printed : round2(tx + cg + sg + ig) };
  } else {
    const h = bookVoucher({ kind: p.kind, inv: booked0, expenseLedger });
    amounts = { taxable: h.taxable, cgst: h.cgst, sgst: h.sgst, igst: h.igst, total: h.total };
  }
  const booked = bookVoucher({
    kind: p.kind,
    inv: booked0,
    expenseLedger,
    amounts,
    ...(legs.length > 0 || inventory.length > 0 ? { legs, inventory } : {}),
  });
  const { taxable, cgst, sgst, igst, total, roundOff } = booked;

  // Preview: debit and credit sides as a purchase books them; a sale swaps the two.
  const near: VoucherLine[] = [];
  const push = (ledger: string, group: string, amount: number, side: "near" | "far") => {
    const purchaseSide = side === "near" ? "dr" : "cr";
    const key = sales ? (purchaseSide === "dr" ? "cr" : "dr") : purchaseSide;
    near.push({ ledger, group, [key]: amount });
  };
  if (classify) for (const leg of legs) push(leg.ledger, leg.group, leg.amount, "near");
  else push(expenseLedger, expenseGroup, taxable, "near");
  for (const s of inventory) {
    const unitRate = s.qty > 0 ? s.amount / s.qty : s.amount;
    push(s.stock_item, `Stock · ${s.qty} ${s.unit} @ ₹${money(round2(unitRate))} → ${s.ledger}`, s.amount, "near");
  }
  const taxWord = sales ? "Output" : "Input";
  if (cgst > 0) push(`${taxWord} CGST`, "Duties & Taxes", cgst, "near");
  if (sgst > 0) push(`${taxWord} SGST`, "Duties & Taxes", sgst, "near");
  if (igst > 0) push(`${taxWord} IGST`, "Duties & Taxes", igst, "near");
  if (Math.abs(roundOff) >= 0.01) push("Round Off", "Indirect Expenses", Math.abs(roundOff), roundOff > 0 ? "near" : "far");
  push(p.partyName.trim() || partyNoun, sales ? "Sundry Debtors" : "Sundry Creditors", total, "far");

  const { roundOffAllowed, refusal } = booked;
  const missingRate = foreign && !(formRate > 0);

  const tdsApplies = Boolean(p.inv.tds_applicable);
  const ledgers: string[] = [];
  if (legs.length > 0 || inventory.length > 0) {
    for (const x of [...legs.map((l) => l.ledger), ...inventory.map((s) => s.ledger)]) if (!ledgers.includes(x)) ledgers.push(x);
  } else ledgers.push(expenseLedger);

  return {
    amounts,
    ...(legs.length > 0 ? { legs } : {}),
    ...(inventory.length > 0 ? { inventory } : {}),
    lines: near,
    total,
    taxable,
    roundOff,
    gst: round2(cgst + sgst + igst),
    classified: legs.length > 0 || inventory.length > 0,
    ledgers,
    ...(foreign && formRate > 0 ? { rateNote: `Converted at 1 ${currency} = ₹${money(formRate)}` } : {}),
    warnNoGstin: !foreign && p.partyPresent && p.partyGstin.trim() === "",
    ...(tdsApplies
      ? {
          tdsNote: `TDS of ${currency} ${money(numOr0(p.inv.tds_total_amount))} isn't deducted in this voucher — book the TDS entry separately in Tally.`,
        }
      : {}),
    ...(inventory.length > 0
      ? {
          stockNote: `Includes ${inventory.length} ${inventory.length > 1 ? "stock items" : "stock item"} — this company must maintain inventory in Tally (F11 › Inventory) for the stock voucher to post.`,
        }
      : {}),
    missingRate,
    roundOffAllowed,
    ...(refusal ? { refusal } : {}),
  };
}

/** The ledger that carries most of the booking (the earlier leg wins a tie), else the fallback. */
export function primaryLedgerOf(plan: Pick<VoucherPlan, "legs">, fallback: string): string {
  if (!plan.legs || plan.legs.length === 0) return fallback;
  let best = plan.legs[0];
  for (const l of plan.legs) if (l.amount > best.amount) best = l;
  return best.ledger;
}

// ---- the cloud update body

const idNumber = (id: unknown): number | undefined => (hasId(id) && Number.isFinite(Number(id)) ? Number(id) : undefined);

export function buildSaveBody(inv: JsonObject, form: InvoiceForm): JsonObject {
  const t = (v: unknown): Json => tax(v);
  const body: JsonObject = {
    bill_number: form.bill_number,
    issued_date: form.issued_date,
    payment_date: form.payment_date,
    place_of_supply: form.place_of_supply,
    currency: form.currency,
    reference_number: form.reference_number,
    notes: form.notes,
    terms_and_conditions: form.terms_and_conditions,
    vendor_id: form.vendor_id,
  };
  if (form.vendor_name.trim() !== "") {
    body.vendor_name = form.vendor_name.trim();
    body.vendor_gst = form.vendor_gst.trim();
  }
  body.exchange_rate = form.exchange_rate || "1";
  body.rcm_applicable = form.rcm_applicable;
  for (const k of ["sgst", "cgst", "igst", "cess", "discount", "extra_discount"]) body[k] = t(inv[k]);
  body.line_items = form.line_items.map((l) => {
    const id = idNumber(l.id);
    return {
      ...(id !== undefined ? { id } : {}),
      item_name: l.item_name,
      item_description: l.item_description,
      hsn: l.hsn ?? "",
      quantity: numOr0(l.quantity),
      unit_price: numOr0(l.unit_price),
      amount: numOr0(l.amount),
      sub_total: numOr0(l.sub_total),
      gst: t(l.gst),
      sgst: t(l.sgst),
      cgst: t(l.cgst),
      igst: t(l.igst),
      cess: t(l.cess),
      discount: t(l.discount),
      other_tax: t(l.other_tax),
      international_tax: t(l.international_tax),
    };
  });
  body.tally_line_meta = form.line_items.map((l, i) => {
    const id = idNumber(l.id);
    return {
      line_index: i,
      ...(id !== undefined ? { id } : {}),
      classification: l.classification,
      target_ledger: l.target_ledger.trim(),
      classified_by: l.classified_by,
      ...(l.classification === "stock_item" ? { stock_item: l.item_name, unit: l.stock_unit.trim() } : {}),
    };
  });
  return body;
}
