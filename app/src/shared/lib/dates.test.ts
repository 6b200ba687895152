import { describe, expect, it } from "vitest";
import { fmtVoucherDate, parseDisplayDate, parseVelqDate } from "./dates";
import { formatDate } from "./format";

// A fixed "now" late in the local day, where a UTC-based reading would already be on another date in
// the zones the test script runs under.
const NOW = new Date(2026, 6, 15, 23, 30);

describe("time zone of this run", () => {
  it("is the one the test script asked for", () => {
    const tz = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env.TZ;
    if (tz) expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(tz);
  });
});

describe("parseVelqDate", () => {
  it.each([
    // year-month-day
    ["2026-04-01", "start", "2026-04-01"],
    ["2026-4-1", "start", "2026-04-01"],
    ["2024-02-31", "start", "2024-02-29"],
    ["2026-13-01", "start", null],
    ["2026-00-10", "start", null],
    // month by name
    ["1 apr 2026", "start", "2026-04-01"],
    ["  1 APR 2026 ", "start", "2026-04-01"],
    ["apr 2026", "start", "2026-04-01"],
    ["apr 2026", "end", "2026-04-30"],
    ["april-22", "start", "2022-04-01"],
    ["1-apr-26", "start", "2026-04-01"],
    ["30 feb 2025", "start", "2025-02-28"],
    ["29 feb 2024", "start", "2024-02-29"],
    ["0 mar 2026", "start", "2026-03-01"],
    ["apr", "start", "2026-04-01"],
    ["apr", "end", "2026-04-30"],
    ["Sept. 2025", "end", "2025-09-30"],
    ["15 sept.", "start", "2026-09-15"],
    ["feb 2024", "end", "2024-02-29"],
    ["1/jan/99", "start", "1999-01-01"],
    ["dec-5", "end", "2005-12-31"],
    ["foo 2026", "start", null],
    ["1 smarch 2026", "start", null],
    // numbers only, three parts
    ["1-4-26", "start", "2026-04-01"],
    ["1.4.26", "start", "2026-04-01"],
    ["1 4 26", "start", "2026-04-01"],
    ["31/2/2024", "start", "2024-02-29"],
    ["0/3/2026", "start", "2026-03-01"],
    ["2026/4/9", "start", "2026-04-09"],
    ["5-13-2026", "start", null],
    ["1-1-69", "start", "2069-01-01"],
    ["1-1-70", "start", "1970-01-01"],
    ["1-1-202", "start", "0202-01-01"],
    // a year of five or more digits is no calendar date
    ["1-4-20266", "start", null],
    ["4-20266", "start", null],
    ["20266-4", "end", null],
    // numbers only, two parts
    ["4-2026", "start", "2026-04-01"],
    ["4-2026", "end", "2026-04-30"],
    ["12 2026", "end", "2026-12-31"],
    ["2026-4", "start", "2026-04-01"],
    ["2-24", "end", "2024-02-29"],
    ["4-45", "start", "2045-04-01"],
    ["26-4", "start", null],
    ["15/4", "start", null],
    // one part
    ["2026", "start", "2026-01-01"],
    ["2026", "end", "2026-12-31"],
    ["26", "start", null],
    // nothing
    ["", "start", null],
    ["   ", "start", null],
    ["1/4/", "start", null],
    ["yesterday", "start", null],
    ["1-2-3-4", "start", null],
  ] as const)("%j (%s) -> %j", (text, anchor, want) => {
    expect(parseVelqDate(text, anchor, NOW)).toBe(want);
  });

  it("defaults to the start anchor and to this year", () => {
    expect(parseVelqDate("jun")).toBe(`${new Date().getFullYear()}-06-01`);
  });
});

describe("formatDate", () => {
  it.each([
    [null, "—"],
    [undefined, "—"],
    ["", "—"],
    ["2026-05-05", "5 May 2026"],
    ["2026-06-02", "2 Jun 2026"],
    ["2026-01-01", "1 Jan 2026"],
    ["2026-12-31", "31 Dec 2026"],
    ["not a date", "not a date"],
    ["2026-02-30", "2026-02-30"],
  ])("%j -> %j", (input, want) => {
    expect(formatDate(input)).toBe(want);
  });
});

describe("voucher dates", () => {
  it.each([
    ["", ""],
    ["2026-05-27", "27 May 2026"],
    ["2026-06-02", "02 Jun 2026"],
    ["garbage", "garbage"],
  ])("%j -> %j", (input, want) => {
    expect(fmtVoucherDate(input)).toBe(want);
  });

  it("reads a bare date as a local day and a time as an instant", () => {
    const d = parseDisplayDate(" 2026-06-02 ");
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([2026, 5, 2, 0]);
    const instant = parseDisplayDate("2026-06-02T00:30:00Z");
    expect(instant.getTime()).toBe(Date.UTC(2026, 5, 2, 0, 30));
  });
});
