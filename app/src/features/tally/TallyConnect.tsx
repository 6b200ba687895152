import { useState } from "react";
import { AlertTriangle, CheckCircle2, Link2, Loader2, PlugZap, RefreshCw, Stethoscope, X } from "lucide-react";
import tallyLogo from "../../assets/tally-logo.png";
import { cn } from "../../shared/lib/cn";
import { sanitizeIntegrationName } from "../../shared/lib/integration";
import { ipc } from "../../shared/lib/ipc";
import { toast, toastFailure } from "../../shared/lib/toast";
import type { AuthCompany, ConnectionStatus, TallyDiagnostics } from "../../shared/lib/types";
import { Select } from "../../shared/ui/Select";
import { CreateCompanyDialog, useActiveCompany, useAuthCompanies, useSetActiveCompany } from "../company";
import { diagnosticsText } from "./pushUi";
import { useConnection, useConnectTally, useDisconnectTally, useLinkStatus, usePush } from "./useTally";

const norm = (name: string | null | undefined) => (name ?? "").trim().toLowerCase();

const primaryBtn =
  "inline-flex h-9 items-center gap-2 rounded-lg bg-navy px-4 text-sm font-semibold text-white transition-colors hover:bg-[#223377] disabled:cursor-not-allowed disabled:opacity-60";
const secondaryBtn =
  "inline-flex h-9 items-center gap-2 rounded-lg border border-line bg-white px-3.5 text-sm font-medium text-navy transition-colors hover:bg-tint disabled:cursor-not-allowed disabled:opacity-60";
const linkBtn = "text-sm font-medium text-accent hover:underline disabled:opacity-60";

/** The Tally binding card of the overview; `onSyncStarted` shows the sync view once "Sync now" is pressed. */
export function TallyConnect({ onSyncStarted }: { onSyncStarted?: () => void }) {
  const link = useLinkStatus();
  const active: AuthCompany | null = useActiveCompany().data ?? null;
  const companies = useAuthCompanies().data ?? [];
  const push = usePush();
  const connect = useConnectTally();
  const disconnect = useDisconnectTally();
  const setActive = useSetActiveCompany();

  const [typedName, setTypedName] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [creating, setCreating] = useState(false);
  const [pickedId, setPickedId] = useState<number | null>(null);

  const ls = link.data;
  if (!ls) return null;

  const boundToActive = ls.bound && active !== null && ls.bound_vq_company_id === active.id;
  const ready = boundToActive && ls.gate === "matched";
  const busy = connect.isPending || disconnect.isPending || setActive.isPending;
  const open = ls.open_company;
  const activeName = active?.name ?? "your company";
  const matching: AuthCompany | null =
    open === null
      ? null
      : active && norm(active.name) === norm(open)
        ? active
        : (companies.find((c) => norm(c.name) === norm(open)) ?? null);
  const openIsActive = matching !== null && active !== null && matching.id === active.id;
  const canBind = open !== null && ls.open_company_guid !== null && matching !== null && !busy;
  const picked = pickedId === null ? null : (companies.find((c) => c.id === pickedId) ?? null);
  const linkTarget = picked ?? active;
  const canLink = open !== null && ls.open_company_guid !== null && linkTarget !== null && !busy;
  const syncing = push.starting || push.snapshot?.state === "running";

  const connectCompany = async (target: AuthCompany | null) => {
    if (!target) return;
    const raw = [typedName, open, target.name].find((n) => n && n.trim() !== "") ?? "";
    const name = sanitizeIntegrationName(raw);
    if (name === "") return;
    try {
      if (ls.bound) await disconnect.mutateAsync();
      const result = await connect.mutateAsync({ name, companyId: target.id });
      if (!active || target.id !== active.id) await setActive.mutateAsync(target.id);
      toast.success(`Connected ${target.name || "company"} to ${result.tally_company_name}`);
    } catch (err) {
      toastFailure(err, "Could not connect Tally");
    }
  };

  const runDisconnect = async () => {
    try {
      await disconnect.mutateAsync();
      toast.success("Disconnected from Tally");
    } catch (err) {
      toastFailure(err, "Could not disconnect");
    } finally {
      setConfirming(false);
    }
  };

  const syncNow = async () => {
    if (syncing) return;
    onSyncStarted?.();
    try {
      await push.start();
    } catch (err) {
      toastFailure(err, "Could not start the sync");
    }
  };

  const confirmBox = (question: string) => (
    <span className="inline-flex flex-wrap items-center gap-2 text-sm text-navy">
      <span>{question}</span>
      <button type="button" className={linkBtn} disabled={disconnect.isPending} onClick={() => void runDisconnect()}>
        {disconnect.isPending ? "Removing…" : "Confirm"}
      </button>
      <button type="button" className="text-sm text-muted hover:underline" onClick={() => setConfirming(false)}>
        Cancel
      </button>
    </span>
  );

  let body;
  if (ready) {
    body = (
      <CardHead
        icon={<CheckCircle2 className="size-5 text-[#1e9e57]" />}
        title={
          <>
            Connected to {ls.bound_company_name ?? "Tally company"}
            <span className="ml-2 rounded-full bg-success/15 px-2 py-0.5 align-middle text-[11px] font-semibold text-[#1e9e57]">Active</span>
          </>
        }
        line="Open company matches — ready to sync."
      >
        <div className="mt-4 flex flex-wrap items-center gap-4">
          <button type="button" className={primaryBtn} disabled={syncing} onClick={() => void syncNow()}>
            <RefreshCw aria-hidden className={cn("size-4", syncing && "animate-spin")} />
            {syncing ? "Syncing…" : "Sync now"}
          </button>
          {confirming ? (
            confirmBox("Remove this connection?")
          ) : (
            <button type="button" className={linkBtn} onClick={() => setConfirming(true)}>
              Disconnect
            </button>
          )}
        </div>
      </CardHead>
    );
  } else if (open === null) {
    body = (
      <CardHead
        icon={<PlugZap className="size-5 text-navy" />}
        title={`Open ${activeName} in Tally`}
        line={`You’re working in ${activeName}. Open it in Tally Prime, then connect it here to sync masters & vouchers.`}
      />
    );
  } else if (openIsActive) {
    const otherBinding = ls.bound && ls.bound_vq_company_id !== matching!.id;
    body = (
      <CardHead icon={<Link2 className="size-5 text-navy" />} title={`Connect ${activeName} to Tally`} line="Bind the open company to sync masters & vouchers.">
        {otherBinding && (
          <p className="mt-3 flex items-center gap-2 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800">
            <AlertTriangle aria-hidden className="size-4 shrink-0" />
            Tally is currently linked to {ls.bound_company_name ?? "another company"}. Connecting switches the link.
          </p>
        )}
        <p className="mt-3 text-sm text-muted">
          Open in Tally: <span className="font-medium text-navy">{open}</span>
          {ls.open_company_guid === null && <span className="ml-2 text-danger">· no GUID exposed (cannot bind)</span>}
        </p>
        <div className="mt-3 flex flex-wrap items-end gap-3">
          <label className="block">
            <span className="mb-1 block text-[13px] font-medium text-navy">Integration name</span>
            <input
              value={typedName === "" ? sanitizeIntegrationName(open) : typedName}
              onChange={(e) => setTypedName(e.target.value)}
              placeholder="e.g. Acme Tally"
              className="h-9 w-64 rounded-lg border border-line px-3 text-sm text-navy outline-none focus:border-accent"
            />
          </label>
          <button type="button" className={primaryBtn} disabled={!canBind} onClick={() => void connectCompany(matching)}>
            {busy && <Loader2 aria-hidden className="size-4 animate-spin" />}
            {busy ? "Connecting…" : "Connect & bind"}
          </button>
        </div>
      </CardHead>
    );
  } else {
    body = (
      <CardHead
        icon={<AlertTriangle className="size-5 text-amber-600" />}
        title="A different company is open in Tally"
        line={`You’re working in ${activeName}, but ${open} is open in Tally. Pick how to continue:`}
      >
        <div className="mt-3 flex flex-wrap items-center gap-3">
          {matching ? (
            <button type="button" className={primaryBtn} disabled={!canBind} onClick={() => void connectCompany(matching)}>
              {busy ? "Switching…" : `Switch to ${open} & connect`}
            </button>
          ) : (
            <>
              <button type="button" className={primaryBtn} disabled={busy} onClick={() => setCreating(true)}>
                Create & connect {open}
              </button>
              {companies.length > 0 && (
                <>
                  <span className="text-sm text-muted">or</span>
                  <div className="w-56">
                    <Select
                      ariaLabel="Velquor company to connect"
                      value={linkTarget ? linkTarget.id : null}
                      onChange={(v) => setPickedId(Number(v))}
                      options={companies.map((c) => ({ value: c.id, label: c.name || `Company #${c.id}` }))}
                      placeholder="Choose a company…"
                      disabled={busy}
                    />
                  </div>
                  <button type="button" className={secondaryBtn} disabled={!canLink} onClick={() => void connectCompany(linkTarget)}>
                    Connect
                  </button>
                </>
              )}
            </>
          )}
        </div>
        {!matching && (
          <p className="mt-3 text-sm text-muted">
            {open} isn’t in your Velquor yet — Create adds it, then connects.
            {companies.length > 0 && " Already have it under a different name? Pick it and Connect — names don’t need to match."}
          </p>
        )}
        <p className="mt-2 text-sm text-muted">
          Prefer to keep working on {activeName}? Open {activeName} in Tally to continue.
        </p>
      </CardHead>
    );
  }

  return (
    <section data-testid="tally-connect" className="overflow-hidden rounded-2xl border border-line bg-white">
      <div className="p-6">{body}</div>
      {!ready && ls.bound && (
        <div data-testid="binding-strip" className="flex flex-wrap items-center gap-3 border-t border-line bg-tint/40 px-6 py-2.5 text-sm text-navy">
          {confirming ? (
            confirmBox(
              `Remove the link to ${ls.bound_company_name ?? "the bound Tally company"}? Your sync history and everything already in Velquor stay.`,
            )
          ) : (
            <>
              <span>Tally is currently linked to {ls.bound_company_name ?? "a Tally company"}.</span>
              <button type="button" className={linkBtn} onClick={() => setConfirming(true)}>
                Disconnect
              </button>
            </>
          )}
        </div>
      )}
      <TallyConnFooter />
      {creating && <CreateCompanyDialog fallbackName={open} onClose={() => setCreating(false)} />}
    </section>
  );
}

function CardHead({ icon, title, line, children }: { icon: React.ReactNode; title: React.ReactNode; line: string; children?: React.ReactNode }) {
  return (
    <div className="flex items-start gap-4">
      <span className="relative shrink-0">
        <img src={tallyLogo} alt="" className="size-11 rounded-xl" />
        <span className="absolute -right-1.5 -bottom-1.5 grid size-6 place-items-center rounded-full bg-white shadow">{icon}</span>
      </span>
      <div className="min-w-0 flex-1">
        <h2 className="text-base font-semibold text-navy">{title}</h2>
        <p className="mt-0.5 text-sm text-muted">{line}</p>
        {children}
      </div>
    </div>
  );
}

/** One readiness flag of the connection status. */
export function Check({ label, ok }: { label: string; ok: boolean }) {
  return (
    <span className="inline-flex items-center gap-1.5 text-xs text-navy">
      <span className={cn("size-2 rounded-full", ok ? "bg-success" : "bg-dim")} />
      {label}
    </span>
  );
}

/** The connectivity strip: whether Tally answers, its readiness, a test and the diagnostics report. */
export function TallyConnFooter() {
  const conn = useConnection();
  const [details, setDetails] = useState(false);
  const [diagRunning, setDiagRunning] = useState(false);
  const [report, setReport] = useState<TallyDiagnostics | null>(null);
  const c: ConnectionStatus | undefined = conn.data;
  const connected = c?.connected === true;

  const runDiagnostics = async () => {
    setDiagRunning(true);
    try {
      setReport(await ipc.tallyDiagnostics());
    } catch (err) {
      toastFailure(err, "Could not run diagnostics");
    } finally {
      setDiagRunning(false);
    }
  };

  const test = async () => {
    const s = (await conn.refetch()).data ?? c;
    if (s?.connected && s.company) toast.success(`Tally connected · ${s.company}`);
    else if (s?.connected) toast.success("Tally connected — no company open");
    else toast.error("Tally not reachable on 127.0.0.1:9000");
  };

  return (
    <div data-testid="tally-conn-footer" className="border-t border-line px-6 py-2.5 text-sm">
      <div className="flex flex-wrap items-center gap-3">
        <span className={cn("size-2 rounded-full", connected ? "bg-success" : "bg-danger")} />
        <span className="font-medium text-navy">Tally</span>
        <span className="font-mono text-[13px] text-muted">127.0.0.1:9000</span>
        <span className="text-muted">· {connected ? "connected" : "offline"}</span>
        <span className="ml-auto flex items-center gap-3">
          <button type="button" className="text-sm text-muted hover:text-navy" onClick={() => setDetails((d) => !d)}>
            {details ? "Hide" : "Details"}
          </button>
          <button
            type="button"
            title="Run every Tally probe and get a copyable report"
            disabled={diagRunning}
            onClick={() => void runDiagnostics()}
            className="inline-flex items-center gap-1.5 text-sm text-muted hover:text-navy disabled:opacity-60"
          >
            {diagRunning ? <Loader2 aria-hidden className="size-3.5 animate-spin" /> : <Stethoscope aria-hidden className="size-3.5" />}
            Diagnostics
          </button>
          <button
            type="button"
            disabled={conn.isFetching}
            onClick={() => void test()}
            className="inline-flex items-center gap-1.5 text-sm text-muted hover:text-navy disabled:opacity-60"
          >
            <RefreshCw aria-hidden className={cn("size-3.5", conn.isFetching && "animate-spin")} />
            Test
          </button>
        </span>
      </div>
      {details && (
        <div className="mt-2 flex flex-wrap gap-4">
          <Check label="Installed" ok={c?.installed === true} />
          <Check label="Open" ok={c?.running === true} />
          <Check label="XML/ODBC" ok={c?.odbc_enabled === true} />
          <Check label="Port 9000" ok={c?.port_reachable === true} />
        </div>
      )}
      {c?.product === "erp9" && (
        <p className="mt-2 rounded-lg bg-amber-50 px-3 py-2 text-xs text-amber-800">
          Tally.ERP 9 detected — support is in beta. Connecting and syncing work in our testing. If anything looks off, run
          Diagnostics and share the report with support.
        </p>
      )}
      {report && <DiagnosticsDialog report={report} onClose={() => setReport(null)} />}
    </div>
  );
}

const PRODUCT_LINE: Record<string, string> = {
  prime: "TallyPrime detected.",
  erp9: "Tally.ERP 9 detected — support is in beta.",
};

/** The diagnostics report over the page, with a copy of it as text. */
export function DiagnosticsDialog({ report, onClose }: { report: TallyDiagnostics; onClose: () => void }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(diagnosticsText(report));
      toast.success("Report copied");
    } catch {
      toast.error("Could not copy — select the text manually");
    }
  };
  return (
    <div className="fixed inset-0 z-[1000] grid place-items-center bg-navy/40 p-6" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Tally diagnostics"
        onClick={(e) => e.stopPropagation()}
        className="max-h-[80vh] w-full max-w-[560px] overflow-auto rounded-2xl bg-white p-6 shadow-xl"
      >
        <div className="flex items-start justify-between gap-4">
          <div>
            <h2 className="text-lg font-semibold text-navy">Tally diagnostics</h2>
            <p className="mt-1 text-sm text-muted">
              {PRODUCT_LINE[report.product] ?? "Product not identified from the port banner."} Copy this report when contacting
              support.
            </p>
          </div>
          <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 text-muted hover:bg-tint">
            <X className="size-4" />
          </button>
        </div>
        {report.banner && (
          <p className="mt-3 text-sm text-navy">
            banner: <span className="font-mono text-[13px]">{report.banner}</span>
          </p>
        )}
        <ul className="mt-4 flex flex-col gap-2.5">
          {report.steps.map((s, i) => (
            <li key={i} className="flex gap-3 text-sm">
              <span className={cn("font-bold", s.ok ? "text-[#1e9e57]" : "text-danger")}>{s.ok ? "✓" : "✗"}</span>
              <span>
                <span className="block font-semibold text-navy">{s.name}</span>
                <span className="block text-muted">{s.detail}</span>
              </span>
            </li>
          ))}
        </ul>
        <div className="mt-6 flex justify-end gap-3">
          <button type="button" className={secondaryBtn} onClick={onClose}>
            Close
          </button>
          <button type="button" className={primaryBtn} onClick={() => void copy()}>
            Copy report
          </button>
        </div>
      </div>
    </div>
  );
}
