import { describe, expect, it } from "vitest";
import { featureAccess } from "./usePlan";
import { quotaBannerText } from "./QuotaBanner";

const usage = (f: Record<string, unknown> | null, plan = "free") => ({
  plan: { name: plan, display_name: null, resets: null },
  features: f ? [{ key: "other", limit: 1, used: 1 }, { key: "velq_uploads", allowed: true, ...f }] : [],
});

describe("featureAccess", () => {
  it.each([
    [undefined, "loading"],
    [usage(null), "unlimited"],
    [usage({ limit: null, used: 3 }), "unlimited"],
    [usage({ limit: 50, resetPolicy: "unlimited" }), "unlimited"],
    [usage({ allowed: false, limit: 50 }), "locked"],
    [usage({ limit: 50, used: 50, remaining: 0, percent: 100 }), "reached"],
    [usage({ limit: 50, used: 52, remaining: -2 }), "reached"],
    [usage({ limit: 50, used: 40, remaining: 10, percent: 80 }), "warning"],
    [usage({ limit: 50, used: 39, remaining: 11, percent: 79.6 }), "ok"],
    [usage({ limit: 50, used: 41 }), "warning"],
    [{ features: "not a list" }, "unlimited"],
  ])("%j -> %s", (u, state) => {
    expect(featureAccess(u as never, "velq_uploads").state).toBe(state);
  });

  it("copies the feature's numbers and the plan", () => {
    const a = featureAccess(usage({ limit: 50, used: 10, remaining: 40, percent: 20, unit: "uploads", resetLabel: "Resets on 1 Jul" }, "pro") as never, "velq_uploads");
    expect(a).toMatchObject({ isPro: true, planName: "pro", used: 10, limit: 50, remaining: 40, percent: 20, unit: "uploads", resetLabel: "Resets on 1 Jul" });
  });
});

describe("quota banner", () => {
  const text = (f: Record<string, unknown>) => quotaBannerText(featureAccess(usage(f) as never, "velq_uploads"));
  it("hidden while loading, unlimited or without a limit", () => {
    expect(quotaBannerText(featureAccess(undefined, "velq_uploads"))).toBeNull();
    expect(text({ limit: null })).toBeNull();
  });
  it.each([
    [{ limit: 50, used: 50, remaining: 0, percent: 100, resetPolicy: "monthly" }, "You've used all 50 free Velq Uploads for this month.", "0 / 50 left this month"],
    [{ limit: 50, used: 50, remaining: 0, percent: 100, resetPolicy: "never" }, "Free Velq Uploads limit reached. No free uploads left.", "0 / 50 left"],
    [{ limit: 50, used: 40, remaining: 10, percent: 80 }, "Your free Velq Uploads quota is almost full at 80%.", "10 / 50 left"],
    [{ limit: 50, used: 39, remaining: 11, percent: 79.6, resetPolicy: "monthly" }, "You have 11 of 50 free Velq Uploads left this month.", "11 / 50 left this month"],
    [{ limit: 1000, used: 1, remaining: null, percent: 0.1 }, "You have 0 of 1,000 free Velq Uploads left.", "0 / 1,000 left"],
  ])("%j", (f, title, counter) => {
    expect(text(f)).toMatchObject({ title, counter });
  });
  it("bar at 79.6 % shows 80", () => {
    expect(text({ limit: 50, used: 39, remaining: 11, percent: 79.6 })?.percent).toBe(80);
  });
});
