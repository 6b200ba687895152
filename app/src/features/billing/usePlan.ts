// The plan of the active company, from its usage report.
import { useQuery } from "@tanstack/react-query";
import { ipc } from "../../shared/lib/ipc";
import type { CompanyUsage } from "../../shared/lib/types";
import { useActiveCompanyId } from "../company";

export interface PlanSummary {
  planName: string;
  isPro: boolean;
  planLabel: string;
}

const PAID_PLANS = new Set(["pro", "firm"]);

/** The plan's name in lower case ("free" when missing), whether it is a paid one, and its label. */
export function planSummary(usage: CompanyUsage | null | undefined): PlanSummary {
  const plan = usage && typeof usage === "object" && !Array.isArray(usage) ? usage.plan : null;
  const fields = plan && typeof plan === "object" && !Array.isArray(plan) ? plan : {};
  const rawName = typeof fields.name === "string" ? fields.name.trim().toLowerCase() : "";
  const planName = rawName === "" ? "free" : rawName;
  const display = typeof fields.display_name === "string" ? fields.display_name.trim() : "";
  return {
    planName,
    isPro: PAID_PLANS.has(planName),
    planLabel: display !== "" ? display : planName.charAt(0).toUpperCase() + planName.slice(1),
  };
}

/** The active company's usage report; asked only once a company is active. */
export function useCompanyUsage() {
  const companyId = useActiveCompanyId();
  return useQuery({
    queryKey: ["company-usage", companyId],
    queryFn: () => ipc.uploadsCompanyUsage(),
    enabled: companyId !== null,
    staleTime: 30_000,
  });
}

export function usePlan(): PlanSummary & { loading: boolean } {
  const usage = useCompanyUsage();
  return { loading: usage.data === undefined, ...planSummary(usage.data) };
}

export type FeatureState = "loading" | "unlimited" | "ok" | "warning" | "reached" | "locked";

/** One metered feature of the usage report. */
export interface UsageFeature {
  key: string;
  label?: string | null;
  unit?: string | null;
  allowed?: boolean;
  used?: number | null;
  limit?: number | null;
  remaining?: number | null;
  percent?: number | null;
  metered?: boolean;
  upgradeRequired?: boolean;
  resetPolicy?: "never" | "monthly" | "unlimited" | string;
  resetAt?: string | null;
  resetLabel?: string | null;
}

export interface FeatureAccess extends PlanSummary {
  state: FeatureState;
  used: number | null;
  limit: number | null;
  remaining: number | null;
  percent: number | null;
  unit: string | null;
  resetLabel: string | null;
  feature: UsageFeature | null;
}

/** Share of the quota at which the access turns to "warning". */
export const WARNING_PERCENT = 80;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

function findFeature(usage: CompanyUsage | null | undefined, key: string): UsageFeature | null {
  const list = usage && typeof usage === "object" && !Array.isArray(usage) ? usage.features : null;
  if (!Array.isArray(list)) return null;
  const hit = list.find((f) => f !== null && typeof f === "object" && !Array.isArray(f) && f.key === key);
  return (hit as unknown as UsageFeature | undefined) ?? null;
}

/**
 * The access state of one feature: loading until the report arrives; a feature the report does not list,
 * or one without a limit, is unlimited; a feature not allowed is locked; nothing remaining is reached; from
 * 80 % used (the unrounded share) a warning; else ok.
 */
export function featureAccess(usage: CompanyUsage | null | undefined, key: string): FeatureAccess {
  const plan = planSummary(usage);
  const feature = usage === undefined ? null : findFeature(usage, key);
  const used = num(feature?.used);
  const limit = num(feature?.limit);
  const remaining = num(feature?.remaining);
  const percent = num(feature?.percent) ?? (used !== null && limit !== null && limit > 0 ? (used / limit) * 100 : null);
  let state: FeatureState;
  if (usage === undefined) state = "loading";
  else if (!feature) state = "unlimited";
  else if (feature.allowed === false) state = "locked";
  else if (limit === null || feature.resetPolicy === "unlimited") state = "unlimited";
  else if ((remaining !== null && remaining <= 0) || (used !== null && used >= limit)) state = "reached";
  else if (percent !== null && percent >= WARNING_PERCENT) state = "warning";
  else state = "ok";
  return {
    ...plan,
    state,
    used,
    limit,
    remaining,
    percent,
    unit: text(feature?.unit),
    resetLabel: text(feature?.resetLabel),
    feature,
  };
}

export function useFeatureAccess(key: string): FeatureAccess {
  return featureAccess(useCompanyUsage().data, key);
}
