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
