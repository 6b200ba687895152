import { CheckCircle2, XCircle } from "lucide-react";
import tallyLogo from "../../assets/tally-logo.png";
import { cn } from "../../shared/lib/cn";
import { useConnection, useLinkStatus } from "./useTally";

/** The Tally connection and binding card of the overview. */
export function TallyConnect() {
  const conn = useConnection();
  const link = useLinkStatus();
  const connected = conn.data?.connected === true;
  return (
    <section className="rounded-2xl border border-line bg-white p-6">
      <div className="flex items-start gap-4">
        <img src={tallyLogo} alt="Tally" className={cn("size-11 rounded-xl", !connected && "opacity-50 grayscale")} />
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-navy">{connected ? "Tally is connected" : "Tally is not connected"}</h2>
          <p className="mt-0.5 text-sm text-muted">
            {connected
              ? conn.data?.company
                ? <>Open company: <span className="font-medium text-navy">{conn.data.company}</span></>
                : "No company is open in Tally."
              : conn.data?.message ?? "Open Tally Prime with its XML gateway on port 9000."}
          </p>
        </div>
        {link.data && (
          <span className={cn("inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-xs font-medium", link.data.gate === "matched" ? "bg-success/15 text-[#1e9e57]" : "bg-tint text-muted")}>
            {link.data.gate === "matched" ? <CheckCircle2 className="size-3.5" /> : <XCircle className="size-3.5" />}
            {link.data.bound ? (link.data.bound_company_name ?? "Linked") : "Not linked"}
          </span>
        )}
      </div>
    </section>
  );
}
