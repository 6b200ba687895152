import { describe, expect, it } from "vitest";
import { asArr, asObj, fmtValue, pick, toNum, toStr, type Fmt } from "./format";
import { changeOf } from "./widgets";

describe("fmtValue", () => {
  it.each<[unknown, Fmt, string]>([
    [1234567.891, "money", "₹12,34,567.89"],
    [0, "money", "₹0"],
    [1.5, "money", "₹1.5"],
    [-1234.5, "money", "₹-1,234.5"],
    [123456789, "money", "₹12,34,56,789"],
    [0.005, "money", "₹0.01"],
    [-0.005, "money", "₹-0.01"],
    ["1,23,456", "money", "₹1,23,456"],
    [" 2500 ", "money", "₹2,500"],
    [12.3456, "percent", "12.35%"],
    [12345.6, "percent", "12345.60%"],
    ["12.34%", "percent", "12.34%"],
    [2, "ratio", "2.00"],
    [45.6, "days", "46 days"],
    [1, "days", "1 days"],
    [2.5, "days", "3 days"],
    [-2.5, "days", "-3 days"],
    [3, "months", "3 months"],
    [1234567.125, "number", "12,34,567.13"],
    [1e21, "number", "1,00,00,00,00,00,00,00,00,00,000"],
    ["1.5e3", "money", "₹1,500"],
    [42, "text", "42"],
    ["A+", "text", "A+"],
    // Nothing to show.
    [null, "money", "—"],
    [undefined, "money", "—"],
    ["", "money", "—"],
    ["  -  ", "money", "—"],
    ["N/a", "percent", "—"],
    [Number.NaN, "money", "—"],
    [Number.POSITIVE_INFINITY, "ratio", "—"],
    ["Infinity", "money", "Infinity"],
    ["0x10", "money", "0x10"],
    [{ a: 1 }, "money", "—"],
  ])("%j as %s", (raw, kind, shown) => {
    expect(fmtValue(raw, kind)).toBe(shown);
  });

  it.each<[unknown, Fmt, string]>([
    [-0.001, "money", "₹0"],
    [-0, "money", "₹0"],
    [-0.004, "percent", "0.00%"],
    [-0.001, "ratio", "0.00"],
    [-0.4, "days", "0 days"],
    [-0.2, "months", "0 months"],
    [-0.001, "number", "0"],
    ["-0.001", "money", "₹0"],
    [-0, "text", "0"],
  ])("a value that rounds to zero has no sign: %j as %s", (raw, kind, shown) => {
    expect(fmtValue(raw, kind)).toBe(shown);
  });
});

describe("the safe accessors", () => {
  it.each<[unknown, number | null]>([
    [12.5, 12.5],
    ["1,23,456.5", 123456.5],
    ["  7 ", 7],
    ["", 0],
    ["   ", 0],
    ["abc", null],
    ["12%", null],
    [Number.NaN, null],
    [true, null],
    [null, null],
    [[1], null],
  ])("toNum(%j)", (v, n) => {
    expect(toNum(v)).toBe(n);
  });

  it("asObj, asArr, pick and toStr never throw on another shape", () => {
    expect(asObj([1, 2])).toEqual({});
    expect(asObj("x")).toEqual({});
    expect(asObj({ a: 1 })).toEqual({ a: 1 });
    expect(asArr({ length: 1 })).toEqual([]);
    expect(pick({ a: null, b: 0, c: 1 }, ["a", "b", "c"])).toBe(0);
    expect(pick({ a: null }, ["a", "z"])).toBeNull();
    expect(pick("not an object", ["a"])).toBeNull();
    expect([toStr(null), toStr(undefined), toStr(5), toStr("x")]).toEqual(["", "", "5", "x"]);
  });
});

describe("a tile's change line", () => {
  it.each<[unknown, { up: boolean; text: string } | null]>([
    [{ difference: 300, percentage_change: 4.5 }, { up: true, text: "4.50%" }],
    [{ difference: -300, percentage_change: -4.5 }, { up: false, text: "4.50%" }],
    [{ difference: 0, percentage_change: 5 }, null],
    [{ difference: 10, percentage_change: null }, null],
    [{ difference: "12", percentage_change: "1.239" }, { up: true, text: "1.24%" }],
    [{ difference: null, percentage_change: 5 }, null],
    ["garbage", null],
    [undefined, null],
  ])("%j", (change, line) => {
    expect(changeOf({ receivables_change: change }, "receivables_change")).toEqual(line);
  });
});
