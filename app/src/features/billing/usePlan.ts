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
