import { describe, expect, it } from "vitest";
import { readableUploadsPage } from "./uploadsUi";

describe("readableUploadsPage", () => {
  const row = { id: 7, file_name: "a.pdf", parser_status: "completed" };
  it.each([
    ["no object", null, []],
    ["a list for a page", [row], []],
    ["a text for a page", "oops", []],
    ["no data member", { page: 1 }, []],
    ["data that is no list", { data: { 0: row } }, []],
    ["data null", { data: null }, []],
    ["entries that are no rows", { data: [null, 3, "x", [row], row, true] }, [row]],
    ["rows kept in order", { data: [row, { ...row, id: 8 }] }, [row, { ...row, id: 8 }]],
  ])("%s", (_name, raw, rows) => {
    expect(readableUploadsPage(raw).data).toEqual(rows);
  });

  it("keeps the page's other members", () => {
    const page = readableUploadsPage({ data: [null, row], page: 2, total_count: 41, filters_count: { pending: 3 } });
    expect(page).toEqual({ data: [row], page: 2, total_count: 41, filters_count: { pending: 3 } });
  });
});

describe("readableUploadsPage: members of the wrong type", () => {
  const page = (member: string, value: unknown) => readableUploadsPage({ data: [{ id: 7, [member]: value }] }).data[0];
  it.each([
    ["name", { first: "a" }, null],
    ["name", ["a.pdf"], null],
    ["name", 42, "42"],
    ["name", "a.pdf", "a.pdf"],
    ["parser_status", 3, "3"],
    ["parser_status", true, null],
    ["document_date", 1743811200, "1743811200"],
    ["document_date", { y: 2026 }, null],
    ["vendor", ["Zenith"], null],
    ["uploader", { email: "p@x.in" }, null],
    ["review_status", null, null],
    ["error_summary", { text: "blurry" }, null],
    ["resource_slug", { slug: "pi-1" }, null],
    ["resource_id", 17, 17],
    ["resource_id", "17", "17"],
    ["resource_id", [17], null],
    ["total_amount", "8,45,000", "8,45,000"],
    ["total_amount", Number.NaN, null],
    ["parsing_time", { s: 4 }, null],
  ])("%s = %j reads as %j", (member, value, expected) => {
    expect(page(member, value)[member]).toEqual(expected);
  });

  it("leaves absent members absent and other members as they came", () => {
    const row = readableUploadsPage({ data: [{ id: "u-1", extra: { deep: [1] }, already_present: true }] }).data[0];
    expect(row).toEqual({ id: "u-1", extra: { deep: [1] }, already_present: true });
  });
});

describe("readableUploadsPage: counts of the wrong type", () => {
  it.each([
    ["total_count", 57, 57],
    ["total_count", "57", "57"],
    ["total_count", { n: 57 }, null],
    ["all_filter_count", [57], null],
    ["all_filter_count", Number.POSITIVE_INFINITY, null],
  ])("%s = %j reads as %j", (member, value, expected) => {
    expect((readableUploadsPage({ data: [], [member]: value }) as Record<string, unknown>)[member]).toEqual(expected);
  });

  it.each([
    ["no object", "12", null],
    ["a list", [12], null],
    ["members that are no counts left out", { pending: { n: 12 }, approved: 40, denied: [5], other: { kept: true } }, { approved: 40, other: { kept: true } }],
  ])("filters_count: %s", (_name, value, expected) => {
    expect(readableUploadsPage({ data: [], filters_count: value }).filters_count).toEqual(expected);
  });

  it("overview: members that are no counts left out, the rest kept", () => {
    const page = readableUploadsPage({ data: [], overview: { total_uploads: { n: 1 }, total_inqueue: 2, credit_balance: "9", note: "x" } });
    expect(page.overview).toEqual({ total_inqueue: 2, credit_balance: "9", note: "x" });
  });

  it("leaves counts absent when the page has none", () => {
    expect(readableUploadsPage({ data: [] })).toEqual({ data: [] });
  });
});
