import { Loader2, PlugZap, RefreshCw, Unplug } from "lucide-react";
import { useConnection, useTallyActions } from "./useTally";

/** Shown in place of a Tally screen while Tally or the company is not ready; `action` names what waits. */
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
