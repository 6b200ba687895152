import { describe, expect, it } from "vitest";
import { shortDateTime } from "./jobUi";

// Instants built from local clock readings, so the expected text holds in every zone the tests run in.
const local = (...parts: [number, number, number, number, number]) => new Date(...parts).toISOString();

describe("shortDateTime", () => {
  it.each([
    [local(2026, 5, 5, 14, 22), "Jun 5, 14:22"],
    [local(2026, 5, 5, 0, 5), "Jun 5, 00:05"],
    [local(2026, 11, 31, 23, 59), "Dec 31, 23:59"],
    [local(2026, 8, 5, 9, 7), "Sep 5, 09:07"],
    ["", ""],
    [null, ""],
    ["not a time", ""],
  ])("%j -> %j", (text, want) => {
    expect(shortDateTime(text)).toBe(want);
  });
});
