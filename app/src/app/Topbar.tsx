import { PlanBadge } from "../features/billing";
import { CompanySwitcher } from "../features/company";
import { useConnection } from "../features/tally";
import { cn } from "../shared/lib/cn";
import { useNavigation } from "./navigation";

export function Topbar() {
  const conn = useConnection();
  const pending = conn.isPending;
  const connected = conn.data?.connected === true;
  const setView = useNavigation((s) => s.setView);
  return (
    <header className="flex h-[52px] shrink-0 items-center justify-end gap-3 border-b border-line bg-white px-5">
      <span
        data-testid="tally-pill"
        className={cn(
          "inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-xs font-medium",
          pending ? "bg-slate-100 text-muted" : connected ? "bg-success/15 text-[#1a8f4f]" : "bg-danger/10 text-danger",
        )}
      >
        <span className={cn("size-1.5 rounded-full", pending ? "bg-dim" : connected ? "bg-success" : "bg-danger")} />
        {pending ? "Checking…" : connected ? "Tally connected" : "Tally not connected"}
      </span>
      {/* Back to the overview first, so the new company's connection and gate state is what shows. */}
      <CompanySwitcher onBeforeSwitch={() => setView("overview")} badge={<PlanBadge />} />
    </header>
  );
}
