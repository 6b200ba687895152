import type { DashboardTabId } from "./tabs";
import type { Fmt } from "./format";

export interface TileSpec {
  title: string;
  key: string;
  fmt: Fmt;
  note?: string;
  changeKey?: string;
}

export interface KpiTabDef {
  section: string;
  tiles: readonly TileSpec[];
}

const t = (title: string, key: string, fmt: Fmt, note?: string): TileSpec => ({ title, key, fmt, ...(note ? { note } : {}) });

export const OVERVIEW_TILES: readonly TileSpec[] = [
  t("Total Bank Balance", "total_bank_balance", "money", "Current bank balance"),
  { title: "Total Receivables", key: "total_receivables", fmt: "money", changeKey: "receivables_change" },
  { title: "Total Payables", key: "total_payables", fmt: "money", changeKey: "payables_change" },
  { title: "Net Profit Margin", key: "net_profit_margin", fmt: "percent", changeKey: "net_profit_margin_change" },
  t("Revenue Growth", "revenue_growth", "percent", "YoY growth"),
  t("GST Payable", "gst_payable", "money", "Current GST liability"),
  t("Tax Liability (YTD)", "tax_liability_ytd", "money", "For current FY"),
  t("Cash Runway", "cash_runway_months", "months", "Monthly net cash outflow"),
];

export const KPI_TABS: Readonly<Record<Exclude<DashboardTabId, "overview" | "velq_insights">, KpiTabDef>> = {
  profitability: {
    section: "profitability",
    tiles: [
      t("Gross Profit Margin", "gross_profit_margin", "percent", "Direct profitability"),
      t("Operating Margin", "operating_margin", "percent", "Core business profit"),
      // The cloud spells this key without the D.
      t("EBITDA Margin", "ebita_margin", "percent", "Cash flow profitability"),
      t("Net Profit Margin", "net_profit_margin", "percent", "Final profitability"),
      t("Return on Equity (ROE)", "roe", "percent", "Shareholder return"),
      t("Return on Assets (ROA)", "roa", "percent", "Asset efficiency"),
      t("Return on Invested Capital (ROIC)", "roic", "percent", "Capital efficiency"),
      t("Average Returns", "average_returns", "percent", "Average returns"),
    ],
  },
  liquidity: {
    section: "liquidity",
    tiles: [
      t("Working Capital", "working_capital", "money", "Cash available for operations"),
      t("Current Ratio", "current_ratio", "ratio", "Healthy short-term position"),
      t("Quick Ratio", "quick_ratio", "ratio", "Immediate liquidity"),
      t("Cash Flow Ratio", "cash_flow_ratio", "ratio", "Operating cash vs liabilities"),
      t("Days Sales Outstanding", "days_sales_outstanding", "days", "Average collection period"),
      t("Days Payable Outstanding", "days_payable_outstanding", "days", "Average payment period"),
      t("Cash Conversion Cycle", "cash_conversion_cycle", "days", "Days to convert to cash"),
      t("Cash Realization Rate", "cash_realization_rate", "percent", "Revenue realized as cash"),
    ],
  },
  efficiency: {
    section: "efficiency",
    tiles: [
      t("Cash Conversion Cycle", "cash_conversion_cycle", "number", "Resources → cash"),
      t("Asset Turnover Ratio", "asset_turnover_ratio", "ratio", "Asset use for sales"),
      t("Fixed Asset Turnover", "fixed_asset_turnover", "ratio", "Fixed asset utilization"),
      t("Inventory Turnover", "inventory_turnover", "ratio", "Times inventory sold"),
      t("Revenue per Employee", "revenue_per_employee", "money", "Employee productivity"),
      t("Profit per Employee", "profit_per_employee", "money", "Employee profitability"),
      t("Customer Acquisition Cost", "customer_acquisition_cost", "money", "Cost per new customer"),
      t("Return on Resources", "return_on_resources", "text", "Return per resource"),
    ],
  },
  taxation: {
    section: "taxation",
    tiles: [
      t("Total Tax Liability", "total_tax_liability", "money", "Current FY total"),
      t("Tax Paid (YTD)", "tax_paid_ytd", "money", "Advance tax paid"),
      t("Tax Due", "tax_due", "money", "Remaining liability"),
      t("Tax Credits", "tax_credits", "money", "Available credits"),
      t("GST Payable", "gst_payable", "money", "Due next month"),
      t("GST Receivable", "gst_receivable", "money", "Input tax credit"),
      t("Net GST", "net_gst", "money", "Net payable"),
      t("GST Compliance Score", "gst_compliance_score", "text", "Filing compliance"),
    ],
  },
  growth_performance: {
    section: "growth_performance",
    tiles: [
      t("Revenue Growth (YoY)", "revenue_growth_yoy", "percent", "Year-over-year growth"),
      t("Revenue Growth (QoQ)", "revenue_growth_qoq", "percent", "Quarter-over-quarter growth"),
      t("Customer Growth", "customer_growth_percentage", "percent", "New customer acquisition"),
      t("Market Share", "market_share", "text", "Industry market position"),
      t("Customer Lifetime Value", "customer_lifecycle_value", "money", "Long-term customer value"),
      t("Customer Retention Rate", "retention_rate", "percent", "Customer loyalty"),
      t("Churn Rate", "churn_rate", "percent", "Customer loss rate"),
      t("Add-On Revenue Growth", "addon_revenue_growth", "percent", "Revenue from add-ons"),
    ],
  },
  risk_compliance: {
    section: "risk_compliance",
    tiles: [
      t("Debt-to-Equity Ratio", "debt_to_equity_ratio", "ratio", "Conservative leverage"),
      t("Interest Coverage Ratio", "interest_coverage_ratio", "ratio", "Ability to pay interest"),
      t("Debt Service Coverage", "debt_service_coverage", "ratio", "Cash flow for debt"),
      t("Total Debt Ratio", "total_debt_ratio", "ratio", "Overall debt burden"),
      t("Bad Debt Ratio", "bad_debt_ratio", "ratio", "Uncollectible receivables"),
      t("Credit Risk Score", "credit_risk_score", "text", "Overall creditworthiness"),
    ],
  },
};
