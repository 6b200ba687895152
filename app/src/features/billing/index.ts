// What the rest of the front end may use of the billing feature.
export { PlanBadge } from "./PlanBadge";
export { planSummary, useCompanyUsage, usePlan, type PlanSummary } from "./usePlan";
