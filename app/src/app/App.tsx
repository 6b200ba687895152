import { useEffect, useRef } from "react";
import { AuthScreen, useAuth } from "../features/auth";
import { CompanySelect, useActiveCompany, useAuthCompanies, useSetActiveCompany } from "../features/company";
import { useSyncEventBridge } from "../features/tally";
import { setUnauthorizedHandler } from "../shared/lib/ipc";
import { toastFailure } from "../shared/lib/toast";
import { Spinner } from "../shared/ui/Spinner";
import { ToastContainer } from "../shared/ui/ToastContainer";
import { Shell } from "./Shell";
import { TallyDashboard } from "./TallyDashboard";

export function AuthSplash() {
  return (
    <div className="grid h-full place-items-center">
      <Spinner size={28} label="Loading" />
    </div>
  );
}

/** The company-first gate: nothing of the workspace shows before a company is active. */
export function AuthedApp() {
  const companies = useAuthCompanies();
  const active = useActiveCompany();
  const select = useSetActiveCompany();
  useSyncEventBridge();

  // The single company is chosen automatically, once per company: when that selection fails (or leaves
  // no active company) the picker shows instead of trying again in a loop.
  const autoTried = useRef<number | null>(null);
  const list = companies.data ?? [];
  const only = list.length === 1 ? list[0] : null;
  const activeCompany = active.data ?? null;
  const autoSettled = only !== null && autoTried.current === only.id && !select.isPending;

  useEffect(() => {
    if (!only || activeCompany || active.isPending || select.isPending) return;
    if (autoTried.current === only.id) return;
    autoTried.current = only.id;
    select.mutate(only.id, {
      onError: (err) => toastFailure(err, "Could not select that company"),
    });
  }, [only, activeCompany, active.isPending, select]);

  if (companies.isPending || active.isPending) return <AuthSplash />;
  if (activeCompany) {
    return (
      <Shell>
        <TallyDashboard />
      </Shell>
    );
  }
  if (only && !autoSettled) return <AuthSplash />;
  return <CompanySelect />;
}

/** The session switch. */
export function App() {
  const status = useAuth((s) => s.status);

  useEffect(() => {
    setUnauthorizedHandler(() => useAuth.getState().expireSession());
    void useAuth.getState().init();
  }, []);

  return (
    <>
      {status === "loading" ? <AuthSplash /> : status === "authenticated" ? <AuthedApp /> : <AuthScreen />}
      <ToastContainer />
    </>
  );
}
