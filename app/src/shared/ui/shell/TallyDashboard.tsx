import type { ReactNode } from "react";
import { Bot, Loader2, PlugZap, RefreshCw, Unplug } from "lucide-react";
import { useActiveCompany } from "../../../features/company/useCompany";
import { Dashboard } from "../../../features/dashboard/Dashboard";
import { ImportHistoryTable } from "../../../features/tally/ImportHistoryTable";
import { ImportView } from "../../../features/tally/ImportView";
import { TallyConnect } from "../../../features/tally/TallyConnect";
import { useConnection, useLinkStatus, useTallyActions, useTallyUi } from "../../../features/tally/useTally";
import { UploadsView } from "../../../features/uploads/UploadsView";

export function ViewHeader({ title, subtitle, actions }: { title: string; subtitle: string; actions?: ReactNode }) {
  return (
    <header className="flex shrink-0 items-end justify-between gap-4 px-8 pt-7 pb-5">
      <div>
        <h1 className="text-[22px] font-semibold tracking-tight text-navy">{title}</h1>
        <p className="mt-1 text-sm text-muted">{subtitle}</p>
      </div>
      {actions}
    </header>
  );
}

/** A view with the shared header over a body that scrolls by itself. */
function HeadedView({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <>
      <ViewHeader title={title} subtitle={subtitle} />
      <div className="min-h-0 flex-1 overflow-y-auto px-8 pb-8">{children}</div>
    </>
  );
}

/** Shown on the sync view while Tally or the company is not ready. */
export function TallyGate({ companyName, action }: { companyName: string | null; action: string }) {
  const conn = useConnection();
  const { refreshConnection } = useTallyActions();
  const connected = conn.data?.connected === true;
  const name = companyName || "your company";
  const probing = conn.isFetching;
  return (
    <section
      data-testid="tally-gate"
      className="mx-auto mt-6 max-w-[560px] rounded-2xl border border-line bg-white p-8 text-center shadow-[0_18px_44px_-28px_rgba(25,39,95,0.45)]"
    >
      <span className="mx-auto grid size-14 place-items-center rounded-2xl bg-tint text-navy">
        {connected ? <PlugZap aria-hidden className="size-6" /> : <Unplug aria-hidden className="size-6" />}
      </span>
      <h2 className="mt-4 text-lg font-semibold text-navy">
        {connected ? `Open ${name} in Tally to ${action}` : `Connect to Tally to ${action}`}
      </h2>
      <p className="mt-2 text-sm leading-relaxed text-muted">
        {connected ? (
          <>
            Tally is connected, but <strong className="font-semibold text-navy">{name}</strong> isn’t the open, linked
            company. Open it in Tally Prime, then connect it on the Overview tab.
          </>
        ) : (
          <>
            Velquor talks to Tally over its XML gateway on{" "}
            <code className="rounded bg-tint px-1 py-0.5 font-mono text-[13px] text-navy">127.0.0.1:9000</code>. Open{" "}
            {name} in Tally Prime, enable “Send/Receive over HTTP/XML” on port 9000, then test the connection.
          </>
        )}
      </p>
      <button
        type="button"
        disabled={probing}
        onClick={() => void refreshConnection()}
        className="mt-6 inline-flex h-10 items-center gap-2 rounded-lg bg-navy px-4 text-sm font-semibold text-white transition-colors hover:bg-[#223377] disabled:opacity-70"
      >
        {probing ? <Loader2 aria-hidden className="size-4 animate-spin" /> : <RefreshCw aria-hidden className="size-4" />}
        Test connection
      </button>
    </section>
  );
}

function ComingSoon() {
  return (
    <section className="rounded-2xl border border-line bg-gradient-to-br from-tint to-white p-10 text-center">
      <span className="mx-auto grid size-14 place-items-center rounded-2xl bg-white text-accent shadow-sm">
        <Bot aria-hidden className="size-7" />
      </span>
      <h2 className="mt-4 text-lg font-semibold text-navy">Velq Auditor is coming soon</h2>
      <p className="mt-1 text-sm text-muted">AI-assisted audit chat will land here in a future release.</p>
    </section>
  );
}

/** The content area: one view at a time; each view scrolls its own body. */
export function TallyDashboard() {
  const view = useTallyUi((s) => s.view);
  const historySessionId = useTallyUi((s) => s.historySessionId);
  const active = useActiveCompany().data ?? null;
  const conn = useConnection();
  const link = useLinkStatus();

  const ready =
    conn.data?.connected === true &&
    link.data?.gate === "matched" &&
    active !== null &&
    link.data.bound_vq_company_id === active.id;

  switch (view) {
    case "uploads":
      return <UploadsView />;
    case "dashboard":
      return (
        <HeadedView title="Dashboard" subtitle="Your financial picture, straight from Velquor.">
          <Dashboard />
        </HeadedView>
      );
    case "auditor":
      return (
        <HeadedView title="Velq Auditor" subtitle="AI-assisted audit chat.">
          <ComingSoon />
        </HeadedView>
      );
    case "import":
      if (ready || historySessionId !== null) return <ImportView />;
      return (
        <HeadedView title="Sync from Tally" subtitle="Pull your books into Velquor.">
          <TallyGate companyName={active?.name ?? null} action="sync" />
        </HeadedView>
      );
    case "activity":
      return (
        <HeadedView title="Sync history" subtitle="Past syncs into Velquor.">
          <ImportHistoryTable />
        </HeadedView>
      );
    default:
      return (
        <HeadedView title="Overview" subtitle="Connection status and recent activity.">
          <TallyConnect />
          <h2 className="mt-8 mb-3 text-sm font-semibold text-navy">Recent syncs</h2>
          <ImportHistoryTable limit={5} />
        </HeadedView>
      );
  }
}
