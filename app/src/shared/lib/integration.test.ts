import { describe, expect, it } from "vitest";
import { FALLBACK_INTEGRATION_NAME, sanitizeIntegrationName } from "./integration";

describe("sanitizeIntegrationName", () => {
  it.each([
    ["ABC Traders (Pune)", "ABC Traders Pune"],
    ["  Sharma & Sons -- Ltd.  ", "Sharma Sons -- Ltd"],
    ["a\t\tb\nc", "a b c"],
    ["Café_Mumbai-2", "Caf _Mumbai-2"],
    ["M/s. R.K. Enterprises", "M s R K Enterprises"],
    ["(((", FALLBACK_INTEGRATION_NAME],
    ["   ", FALLBACK_INTEGRATION_NAME],
    ["शर्मा", FALLBACK_INTEGRATION_NAME],
    ["", FALLBACK_INTEGRATION_NAME],
  ])("%j -> %j", (raw, want) => {
    expect(sanitizeIntegrationName(raw)).toBe(want);
  });
});
