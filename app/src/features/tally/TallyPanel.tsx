import { Clock, Gauge, RefreshCw, type LucideIcon } from "lucide-react";
import { PanelRow, PanelTitle } from "../../shared/ui/SidebarPanel";
import type { TallyView } from "./useTally";

const ROWS: readonly { label: string; view: TallyView; icon: LucideIcon }[] = [
  { label: "Overview", view: "overview", icon: Gauge },
  { label: "Sync", view: "import", icon: RefreshCw },
  { label: "Activity", view: "activity", icon: Clock },
];

/** The sidebar panel of the Tally section; `current` is the Tally view on show, if any. */
export function TallyPanel({ current, onShow }: { current: TallyView | null; onShow: (view: TallyView) => void }) {
  return (
    <div className="flex flex-col gap-0.5">
      <PanelTitle>Tally</PanelTitle>
      {ROWS.map((r) => (
        <PanelRow key={r.view} icon={r.icon} label={r.label} active={current === r.view} onClick={() => onShow(r.view)} />
      ))}
    </div>
  );
}
