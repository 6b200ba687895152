import { Sparkles } from "lucide-react";
import { BarChart, GaugeChart, LineChart } from "./charts";
import { accountsOf, agingData, cashFlowData, healthScore, incomeExpenseData, projectsOf } from "./chartData";
import { asObj, fmtValue } from "./format";
import { OVERVIEW_TILES, type KpiTabDef } from "./tiles";
import { useDashboardSection } from "./useDashboard";
import { DashError, DashLoading, KpiGrid, NoData, Panel } from "./widgets";

export function KpiTab({ def }: { def: KpiTabDef }) {
  const q = useDashboardSection(def.section);
  if (q.isPending) return <DashLoading />;
  if (q.isError || q.data === null || q.data === undefined) return <DashError error={q.error} />;
  return <KpiGrid tiles={def.tiles} data={asObj(q.data)} />;
}

export function OverviewTab() {
  const cards = useDashboardSection("overview_cards");
  const rp = useDashboardSection("overview_receivables_payables");
  const graphs = useDashboardSection("overview_graphs");
  const accountsQ = useDashboardSection("overview_accounts");
  const tables = useDashboardSection("overview_tables");

  // Only the cards decide the tab's state; the other sections count as empty while loading or failed.
  if (cards.isPending) return <DashLoading label="Loading your dashboard…" />;
  if (cards.isError || cards.data === null || cards.data === undefined) return <DashError error={cards.error} />;

  const score = healthScore(rp.data);
  const income = incomeExpenseData(graphs.data);
  const aging = agingData(rp.data);
  const cash = cashFlowData(graphs.data);
  const accounts = accountsOf(accountsQ.data);
  const projects = projectsOf(tables.data);

  return (
    <div className="flex flex-col gap-6">
      <KpiGrid tiles={OVERVIEW_TILES} data={asObj(cards.data)} />
      <div className="grid grid-cols-1 gap-6 lg:grid-cols-3">
        <Panel title="Company health">{score === null ? <NoData /> : <GaugeChart score={score} label="Health score" />}</Panel>
        <Panel title="Income vs expenses" className="lg:col-span-2">
          {income ? <BarChart data={income} label="Income vs expenses" /> : <NoData />}
        </Panel>
      </div>
      <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
        <Panel title="Receivables vs payables aging">
          {aging ? <BarChart data={aging} label="Receivables vs payables aging" /> : <NoData />}
        </Panel>
        <Panel title="Cash flow">{cash ? <LineChart data={cash} label="Cash flow" /> : <NoData />}</Panel>
      </div>
      <Panel title="Bank & cash balances">
        {accounts.length === 0 ? (
          <NoData text="No accounts to show." />
        ) : (
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
            {accounts.map((a, i) => (
              <div key={i} className="rounded-xl border border-line bg-[#fbfcff] px-4 py-3">
                <p className="truncate text-[13px] text-muted" title={a.name}>
                  {a.name}
                </p>
                <p className="mt-1 text-base font-semibold text-navy tabular-nums">{fmtValue(a.balance, "money")}</p>
              </div>
            ))}
          </div>
        )}
      </Panel>
      {projects.length > 0 && (
        <Panel title="Projects">
          <table className="w-full text-left text-sm">
            <thead className="text-xs text-muted">
              <tr>
                {["Project", "Client", "Status"].map((h) => (
                  <th key={h} className="pb-2 font-medium">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {projects.map((p, i) => (
                <tr key={i} className="border-t border-line text-navy">
                  <td className="py-2">{p.project}</td>
                  <td className="py-2">{p.client}</td>
                  <td className="py-2">{p.status}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Panel>
      )}
    </div>
  );
}

export function VelqInsightsTab() {
  return (
    <section className="rounded-2xl border border-dashed border-line bg-white p-10 text-center">
      <Sparkles aria-hidden className="mx-auto size-8 text-accent" />
      <h2 className="mt-3 text-base font-semibold text-navy">VelqInsights coming soon</h2>
      <p className="mx-auto mt-1 max-w-[480px] text-sm text-muted">
        AI insights, what-if scenarios and recommended actions are served by a separate service. View them in the Velquor
        web app for now — desktop support is on the way.
      </p>
    </section>
  );
}
