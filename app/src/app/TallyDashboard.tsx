import { Suspense, type ReactNode } from "react";
import { useActiveCompany } from "../features/company";
import { Dashboard } from "../features/dashboard";
import { ImportHistoryTable, ImportView, TallyConnect, TallyGate, useConnection, useLinkStatus } from "../features/tally";
import { UploadsView } from "../features/uploads";
import { Spinner } from "../shared/ui/Spinner";
import { ViewHeader } from "../shared/ui/ViewHeader";
import { AuditorComingSoon } from "./auditor";
import { useNavigation } from "./navigation";

/** A view with the shared header over a body that scrolls by itself. */
function HeadedView({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <>
      <ViewHeader title={title} subtitle={subtitle} />
      <div className="min-h-0 flex-1 overflow-y-auto px-8 pb-8">{children}</div>
    </>
  );
}

/** The content area: one view at a time; each view scrolls its own body. */
export function TallyDashboard() {
  const view = useNavigation((s) => s.view);
  const historySessionId = useNavigation((s) => s.historySessionId);
  const openHistory = useNavigation((s) => s.openHistory);
  const setView = useNavigation((s) => s.setView);
  const active = useActiveCompany().data ?? null;
  const conn = useConnection();
  const link = useLinkStatus();

  // Tally reachable with another company open is not enough: the open company must be the linked one.
  const ready =
    conn.data?.connected === true &&
    link.data?.gate === "matched" &&
    active !== null &&
    link.data.bound_vq_company_id === active.id;

  switch (view) {
    case "uploads":
      return (
        <Suspense
          fallback={
            <div className="grid place-items-center py-16">
              <Spinner size={28} label="Loading uploads" />
            </div>
          }
        >
          <UploadsView />
        </Suspense>
      );
    case "dashboard":
      return (
        <HeadedView title="Dashboard" subtitle="Your financial picture, straight from Velquor.">
          <Suspense
            fallback={
              <div className="grid place-items-center py-16">
                <Spinner size={28} label="Loading the dashboard" />
              </div>
            }
          >
            <Dashboard />
          </Suspense>
        </HeadedView>
      );
    case "auditor":
      return (
        <HeadedView title="Velq Auditor" subtitle="AI-assisted audit chat.">
          <AuditorComingSoon />
        </HeadedView>
      );
    case "import":
      if (ready || historySessionId !== null) return <ImportView historySessionId={historySessionId} onBack={() => setView("activity")} />;
      return (
        <HeadedView title="Sync from Tally" subtitle="Pull your books into Velquor.">
          <TallyGate companyName={active?.name ?? null} action="sync" />
        </HeadedView>
      );
    case "activity":
      return (
        <HeadedView title="Sync history" subtitle="Past syncs into Velquor.">
          <ImportHistoryTable openId={historySessionId} onOpen={openHistory} />
        </HeadedView>
      );
    default:
      return (
        <HeadedView title="Overview" subtitle="Connection status and recent activity.">
          <TallyConnect onSyncStarted={() => setView("import")} />
          <h2 className="mt-8 mb-3 text-sm font-semibold text-navy">Recent syncs</h2>
          <ImportHistoryTable limit={5} openId={historySessionId} onOpen={openHistory} />
        </HeadedView>
      );
  }
}
