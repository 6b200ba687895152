import { describe, expect, it } from "vitest";
import type { AuthCompany } from "../../shared/lib/types";
import { avatarColor, pickerInitials, pickerMatches, sortCompanies, switcherInitials, switcherMatches, titleCase } from "./companyUi";
import { prefillForm, toNewCompanyInput } from "./CreateCompanyDialog";

const co = (id: number, name: string | null, extra: Partial<AuthCompany> = {}): AuthCompany => ({
  id,
  name,
  company_seo: null,
  is_default: false,
  gst: null,
  ...extra,
});

describe("avatarColor", () => {
  it.each([
    [null, "#D32F2F"],
    ["", "#D32F2F"],
    ["A", "#303F9F"],
    ["ab", "#2E7D32"],
    // The running sum leaves the 32-bit range here; reducing it would give another colour.
    ["Select company", "#0277BD"],
  ])("%j", (name, colour) => {
    expect(avatarColor(name)).toBe(colour);
  });

  it("is one of the twelve for long and unusual names", () => {
    for (const name of ["x".repeat(5000), "भारत स्टील", "😀😀", "Acme Traders Pvt Ltd (Pune) 2024"]) {
      expect(avatarColor(name)).toMatch(/^#[0-9A-F]{6}$/);
    }
  });
});

describe("initials", () => {
  it.each([
    ["Acme", "A", "AC"],
    ["acme traders pvt", "AT", "AT"],
    ["  Bharat   Steel ", "BS", "BS"],
    ["", "VQ", "?"],
    ["   ", "VQ", "?"],
    [null, "VQ", "?"],
    ["😀x", "😀", "😀X"],
  ])("%j", (name, picker, switcher) => {
    expect(pickerInitials(name)).toBe(picker);
    expect(switcherInitials(name)).toBe(switcher);
  });
});

describe("sortCompanies", () => {
  it("lists default companies first, then by name, a missing name as empty", () => {
    const list = [co(1, "Zeta"), co(2, "alpha"), co(3, null), co(4, "Yak", { is_default: true }), co(5, "Beta")];
    expect(sortCompanies(list, new Intl.Collator("en")).map((c) => c.id)).toEqual([4, 3, 2, 5, 1]);
  });
});

describe("search", () => {
  const acme = co(1, "Acme Traders", { company_seo: "acme-pune", gst: "27AAACA1234A1Z5" });
  it.each([
    ["acme", true, true],
    ["ACME traders", true, true],
    ["traders acme", true, false],
    ["acme 27aaaca", true, false],
    ["pune", true, false],
    ["27aaaca", true, true],
    ["acme steel", false, false],
    ["", true, true],
  ])("%j: picker %s, switcher %s", (query, picker, switcher) => {
    expect(pickerMatches(acme, query)).toBe(picker);
    expect(switcherMatches(acme, query)).toBe(switcher);
  });
});

describe("titleCase", () => {
  it.each([
    ["acme traders", "Acme Traders"],
    ["ACME", "ACME"],
    ["select company", "Select Company"],
  ])("%j", (name, shown) => {
    expect(titleCase(name)).toBe(shown);
  });
});

describe("the create-company form", () => {
  it.each([
    [
      "from the profile",
      { name: "Acme", guid: "g", gstin: "27A", address: "MG Road", city: null, state: "MH", pincode: "411001", country: null },
      "Fallback",
      { name: "Acme", gstin: "27A", address_1: "MG Road", city: "", state: "MH", postal_code: "411001", country: "India" },
    ],
    ["no profile", null, "Fallback", { name: "Fallback", gstin: "", address_1: "", city: "", state: "", postal_code: "", country: "India" }],
    ["no profile, no fallback", null, undefined, { name: "", gstin: "", address_1: "", city: "", state: "", postal_code: "", country: "India" }],
  ])("prefill %s", (_name, profile, fallback, form) => {
    expect(prefillForm(profile, fallback)).toEqual(form);
  });

  it("sends trimmed fields and the empty ones as null", () => {
    expect(
      toNewCompanyInput({ name: "  Acme  ", gstin: " ", address_1: " MG Road ", city: "", state: "MH", postal_code: "", country: "India" }),
    ).toEqual({ name: "Acme", gstin: null, address_1: "MG Road", city: null, state: "MH", postal_code: null, country: "India" });
  });
});
