import { describe, expect, it } from "vitest";
import { base64ToBytes, imageMime, initialSplit, panFromGstin, partyLedgers, sniffKind, titleCase } from "./documentUi";

const b = (...xs: number[]) => new Uint8Array(xs);

describe("sniffKind", () => {
  it.each([
    [b(0x25, 0x50, 0x44, 0x46), "application/octet-stream", "https://s/x.bin", "pdf"],
    [b(0xff, 0xd8, 0xff, 0xe0), "application/pdf", "https://s/x.pdf", "image"],
    [b(0x89, 0x50, 0x4e, 0x47), "", "", "image"],
    [b(0x47, 0x49, 0x46, 0x38), "", "", "image"],
    [b(1, 2, 3, 4), "application/PDF", "", "pdf"],
    [b(1, 2, 3, 4), "image/webp", "", "image"],
    [b(1, 2), "", "https://s/a.b/scan.JPEG?sig=x.pdf#p.pdf", "image"],
    [b(), "", "https://s/doc.pdf?x", "pdf"],
    [b(), "text/csv", "https://s/sheet.csv", "other"],
    [b(), "", "https://s/noext", "other"],
  ])("%j %s %s -> %s", (bytes, ct, url, want) => {
    expect(sniffKind(bytes, ct, url)).toBe(want);
  });
});

describe("bytes of the host's data URL", () => {
  it.each([
    ["data:application/pdf;base64,JVBERi0=", [0x25, 0x50, 0x44, 0x46, 0x2d]],
    ["JVBERi0=", [0x25, 0x50, 0x44, 0x46, 0x2d]],
    ["data:application/octet-stream;base64,", []],
    ["data:x;base64,@@not base64@@", []],
  ])("%s", (url, want) => {
    expect([...base64ToBytes(url)]).toEqual(want);
  });

  it("image types by the first byte", () => {
    expect([imageMime(0x89), imageMime(0xff), imageMime(0x47), imageMime(0), imageMime(undefined)]).toEqual(["image/png", "image/jpeg", "image/gif", "image/png", "image/png"]);
  });
});

describe("split and party rules", () => {
  it.each([
    [null, 52],
    ["80", 52],
    ["abc", 52],
    ["", 52],
    ["25", 25],
    ["75", 75],
    ["40", 40],
  ])("stored %j -> %d", (s, want) => {
    expect(initialSplit(s)).toBe(want);
  });

  it("PAN from a 15-character GSTIN only", () => {
    expect(panFromGstin(" 27AAACA1234A1Z5 ")).toBe("AAACA1234A");
    expect(panFromGstin("27AAACA1234A1Z")).toBe("");
  });

  it("title case of the place of supply", () => {
    expect(titleCase("  tamil nadu ")).toBe("Tamil Nadu");
  });

  it("lists only the party group, searched by name or GSTIN", () => {
    const l = (name: string, group: string | null, gstin: string | null = null) => ({ name, group, gstin, recommended: false });
    const ledgers = [l("Zenith Foods", " Sundry Creditors ", "27ZEN"), l("Zenith Sales", "Sundry Debtors"), l("Zenith Rent", "Indirect Expenses"), l("Acme", "sundry creditors", "29ACME")];
    expect(partyLedgers(ledgers, "vendor", "").map((x) => x.name)).toEqual(["Zenith Foods", "Acme"]);
    expect(partyLedgers(ledgers, "vendor", " zen").map((x) => x.name)).toEqual(["Zenith Foods"]);
    expect(partyLedgers(ledgers, "vendor", "29acme").map((x) => x.name)).toEqual(["Acme"]);
    expect(partyLedgers(ledgers, "client", "zenith").map((x) => x.name)).toEqual(["Zenith Sales"]);
    const many = Array.from({ length: 300 }, (_, i) => l(`V${i}`, "Sundry Creditors"));
    expect(partyLedgers(many, "vendor", "")).toHaveLength(200);
  });
});
