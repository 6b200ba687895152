import { describe, expect, it } from "vitest";
import { planSummary } from "./usePlan";

describe("planSummary", () => {
  it.each([
    [{ plan: { name: "Pro", display_name: "Pro plan" } }, { planName: "pro", isPro: true, planLabel: "Pro plan" }],
    [{ plan: { name: "firm", display_name: null } }, { planName: "firm", isPro: true, planLabel: "Firm" }],
    [{ plan: { name: "free", display_name: "Free" } }, { planName: "free", isPro: false, planLabel: "Free" }],
    [{ plan: { name: "professional" } }, { planName: "professional", isPro: false, planLabel: "Professional" }],
    [{ plan: { name: "  " } }, { planName: "free", isPro: false, planLabel: "Free" }],
    [{ plan: null }, { planName: "free", isPro: false, planLabel: "Free" }],
    [{ plan: ["pro"] }, { planName: "free", isPro: false, planLabel: "Free" }],
    [{}, { planName: "free", isPro: false, planLabel: "Free" }],
    [null, { planName: "free", isPro: false, planLabel: "Free" }],
    [undefined, { planName: "free", isPro: false, planLabel: "Free" }],
  ])("%j", (usage, summary) => {
    expect(planSummary(usage as never)).toEqual(summary);
  });
});
