// What the rest of the front end may use of the billing feature.
export { PlanBadge } from "./PlanBadge";
export { QuotaBanner } from "./QuotaBanner";
export {
  featureAccess,
  planSummary,
  useCompanyUsage,
  useFeatureAccess,
  usePlan,
  type FeatureAccess,
  type FeatureState,
  type PlanSummary,
  type UsageFeature,
} from "./usePlan";
