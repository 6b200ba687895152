// The voucher model against the money cases the back end's posting tests read too, so that both sides
// compute the same legs, taxes and round-off, and refuse the same vouchers.
import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../shared/lib/types";
import { bookVoucher, buildVoucherPlan, invoiceFormDefaults, ROUND_OFF_ALLOWANCE, type BookInput } from "./invoiceLogic";

interface MoneyCase {
  name: string;
  kind: "purchase" | "sales";
  invoice: JsonObject;
  expense_ledger: string;
  amounts: BookInput["amounts"] | null;
  legs: BookInput["legs"] | null;
  inventory: BookInput["inventory"] | null;
  expect: {
    refused?: string;
    legs?: { ledger: string; group: string; amount: number }[];
    inventory?: { stock_item: string; unit: string; qty: number; amount: number; ledger: string }[];
    cgst?: number;
    sgst?: number;
    igst?: number;
    round_off?: number;
    total?: number;
    round_off_allowed?: number;
  };
}

const files = import.meta.glob<string>("../../../../../tests/fixtures/money/vouchers.json", { query: "?raw", import: "default", eager: true });
const text = Object.values(files)[0];
const present = text !== undefined;
const fixtures: { round_off_allowance: number; cases: MoneyCase[] } = present ? JSON.parse(text) : { round_off_allowance: 0, cases: [] };

describe.skipIf(!present)("the shared money cases", () => {
  it("allow the same round-off", () => {
    expect(ROUND_OFF_ALLOWANCE).toBe(fixtures.round_off_allowance);
  });

  const strip = <T extends object>(xs: T[], keys: (keyof T)[]) => xs.map((x) => Object.fromEntries(keys.map((k) => [k, x[k]])));
  const check = (got: ReturnType<typeof bookVoucher>, e: MoneyCase["expect"]) => {
    if (e.round_off_allowed !== undefined) expect(got.roundOffAllowed).toBe(e.round_off_allowed);
    if (e.refused) {
      expect(got.refusal?.code).toBe(e.refused);
      if (e.round_off !== undefined) expect(Math.abs(got.roundOff)).toBe(Math.abs(e.round_off));
      return;
    }
    expect(got.refusal).toBeUndefined();
    expect(strip(got.legs, ["ledger", "group", "amount"])).toEqual(e.legs);
    const inv = ["stock_item", "unit", "qty", "amount", "ledger"] as const;
    expect(strip(got.inventory, [...inv])).toEqual(strip(e.inventory ?? [], [...inv]));
    expect([got.cgst, got.sgst, got.igst, got.roundOff, got.total]).toEqual([e.cgst, e.sgst, e.igst, e.round_off, e.total]);
  };

  it.each(fixtures.cases.map((c) => [c.name, c] as const))("booked from the post's arguments: %s", (_n, c) => {
    check(
      bookVoucher({
        kind: c.kind,
        inv: c.invoice,
        expenseLedger: c.expense_ledger,
        ...(c.amounts ? { amounts: c.amounts } : {}),
        ...(c.legs ? { legs: c.legs } : {}),
        ...(c.inventory ? { inventory: c.inventory } : {}),
      }),
      c.expect,
    );
  });

  // Where the invoice's own lines (or its header alone) lead to the arguments the case sends, the plan the
  // dialog shows must book the case's voucher too.
  const fromInvoice = fixtures.cases.filter((c) => Array.isArray(c.invoice.line_items) || (!c.legs && !c.inventory));
  it.each(fromInvoice.map((c) => [c.name, c] as const))("the plan of the invoice: %s", (_n, c) => {
    const form = invoiceFormDefaults(c.invoice);
    const plan = buildVoucherPlan({
      kind: c.kind,
      inv: c.invoice,
      lines: form.line_items,
      expenseLedger: c.expense_ledger,
      ledgerOptions: [],
      exchangeRate: form.exchange_rate,
      partyName: "Party",
      partyGstin: "",
      partyPresent: true,
    });
    const booked = bookVoucher({ kind: c.kind, inv: c.invoice, expenseLedger: c.expense_ledger, amounts: plan.amounts, ...(plan.legs ? { legs: plan.legs } : {}), ...(plan.inventory ? { inventory: plan.inventory } : {}) });
    check(booked, c.expect);
    expect([plan.roundOff, plan.total, plan.refusal?.code]).toEqual([booked.roundOff, booked.total, booked.refusal?.code]);
  });
});
