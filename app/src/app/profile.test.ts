import { describe, expect, it } from "vitest";
import { emailInitials, financialYearLabel } from "./profile";

describe("profile footer", () => {
  it.each([
    ["priya@acme.in", "PR"],
    ["a@acme.in", "A"],
    ["@acme.in", "VQ"],
    [null, "VQ"],
    ["", "VQ"],
    ["\u{1D4D0}bc@acme.in", "\u{1D4D0}B"],
  ])("initials of %j are %j", (email, want) => expect(emailInitials(email)).toBe(want));

  it.each([
    [new Date(2026, 2, 10), "FY 25–26"],
    [new Date(2026, 2, 31, 23, 59), "FY 25–26"],
    [new Date(2026, 3, 1, 0, 0), "FY 26–27"],
    [new Date(2099, 11, 31), "FY 99–00"],
  ])("financial year of %s is %j", (day, want) => expect(financialYearLabel(day)).toBe(want));
});
