import { useEffect, useRef, useState } from "react";
import {
  BotMessageSquare,
  ChevronLeft,
  ChevronRight,
  CloudUpload,
  LogOut,
  PieChart,
  RefreshCw,
  Search,
  Settings,
  type LucideIcon,
} from "lucide-react";
import logoUrl from "../assets/velquor-logo.svg";
import { useAuth } from "../features/auth";
import { useActiveCompany } from "../features/company";
import { DashboardPanel } from "../features/dashboard";
import { TallyPanel, useConnection, type TallyView } from "../features/tally";
import { UploadsPanel, useUploadsUi } from "../features/uploads";
import { cn } from "../shared/lib/cn";
import { openSettings } from "../shared/lib/web";
import { AuditorPanel } from "./auditor";
import { RAIL_SECTIONS, SECTION_DEFAULT_VIEW, sectionOfView, useNavigation, type DashboardView, type RailSection } from "./navigation";
import { emailInitials, financialYearLabel } from "./profile";

const RAIL_ICONS: Record<RailSection, LucideIcon> = {
  tally: RefreshCw,
  dashboard: PieChart,
  "velq-auditor": BotMessageSquare,
  "velq-uploads": CloudUpload,
};

function useTallyConnected(): boolean {
  return useConnection().data?.connected === true;
}

export function Sidebar() {
  const [expanded, setExpanded] = useState(true);
  const view = useNavigation((s) => s.view);
  const setView = useNavigation((s) => s.setView);
  const closeReview = useUploadsUi((s) => s.closeReview);
  const connected = useTallyConnected();
  const current = sectionOfView(view);

  const onRail = (section: RailSection) => {
    closeReview();
    if (section !== current) setView(SECTION_DEFAULT_VIEW[section]);
  };

  return (
    <aside
      aria-label="Sidebar"
      className="group/sidebar relative flex h-full shrink-0 flex-col overflow-hidden bg-rail text-white transition-[width] duration-[225ms] ease-out"
      style={{ width: expanded ? 329 : 105 }}
    >
      <div className="flex min-h-0 flex-1">
        <nav aria-label="Sections" className="flex w-[105px] shrink-0 flex-col items-center gap-1.5 bg-rail pt-4 pb-3">
          <div className="mb-4 grid size-12 place-items-center rounded-xl bg-white shadow-[0_6px_18px_-6px_rgba(0,0,0,0.45)]">
            <img src={logoUrl} alt="Velquor" className="size-8" />
          </div>
          {RAIL_SECTIONS.map(({ id, label }) => {
            const Icon = RAIL_ICONS[id];
            const active = id === current;
            return (
              <button
                key={id}
                type="button"
                onClick={() => onRail(id)}
                aria-current={active ? "page" : undefined}
                className={cn(
                  "relative flex w-[89px] flex-col items-center gap-1.5 rounded-xl px-1 py-2.5 text-[11px] leading-tight transition-colors duration-150",
                  active
                    ? "bg-accent font-semibold text-white shadow-[0_8px_20px_-8px_rgba(251,120,43,0.8)]"
                    : "text-white/75 hover:bg-white/[0.07] hover:text-white",
                )}
              >
                <Icon aria-hidden className="size-5" strokeWidth={active ? 2.2 : 1.8} />
                <span className="text-center">{label}</span>
                {id === "tally" && connected && (
                  <span aria-label="Tally connected" className="absolute top-2 right-5 flex size-2">
                    <span className="absolute inline-flex size-full animate-ping rounded-full bg-success opacity-70" />
                    <span className="relative inline-flex size-2 rounded-full bg-success" />
                  </span>
                )}
              </button>
            );
          })}
        </nav>
        <div
          className={cn(
            "flex w-[224px] shrink-0 flex-col bg-navy transition-opacity duration-[225ms]",
            expanded ? "opacity-100" : "pointer-events-none opacity-0",
          )}
          aria-hidden={!expanded}
        >
          <PanelHeader />
          <div className="flex min-h-0 flex-1 flex-col overflow-y-auto px-3 pb-3">
            <SidebarPanelBody section={current} />
            <div className="mt-auto pt-4">
              <TallyConnectionStatus />
            </div>
          </div>
        </div>
      </div>
      <ProfileFooter expanded={expanded} />
      <button
        type="button"
        aria-label={expanded ? "Collapse sidebar" : "Expand sidebar"}
        onClick={() => setExpanded((e) => !e)}
        className={cn(
          "absolute top-3 right-2 z-10 grid size-6 place-items-center rounded-full border border-white/15 bg-white/10 text-white/80 transition-opacity duration-150 hover:bg-white/20",
          expanded && "opacity-0 group-hover/sidebar:opacity-100 focus-visible:opacity-100",
        )}
      >
        {expanded ? <ChevronLeft className="size-3.5" /> : <ChevronRight className="size-3.5" />}
      </button>
    </aside>
  );
}

export function PanelHeader() {
  return (
    <div className="px-4 pt-5 pb-4">
      <div className="flex items-center gap-2">
        <span className="text-[19px] font-bold tracking-tight">Velquor</span>
        <span className="rounded-md bg-accent/20 px-1.5 py-0.5 text-[10px] font-semibold text-[#ffb585]">Beta v1.1</span>
      </div>
      <div className="mt-3.5 flex h-9 items-center gap-2 rounded-lg border border-white/10 bg-white/[0.06] px-2.5 text-[12px] text-white/55">
        <Search aria-hidden className="size-3.5" />
        <span className="flex-1">Jump to anything...</span>
        <kbd className="rounded border border-white/15 bg-white/10 px-1 font-sans text-[10px] text-white/70">⌘K</kbd>
      </div>
    </div>
  );
}

const TALLY_VIEWS: readonly DashboardView[] = ["overview", "import", "activity"] satisfies readonly TallyView[];

function isTallyView(view: DashboardView): view is TallyView {
  return TALLY_VIEWS.includes(view);
}

/** The section's own panel, drawn by its feature; the shell hands it the navigation it needs. */
export function SidebarPanelBody({ section }: { section: RailSection }) {
  const view = useNavigation((s) => s.view);
  const setView = useNavigation((s) => s.setView);
  switch (section) {
    case "dashboard":
      return <DashboardPanel />;
    case "velq-uploads":
      return <UploadsPanel shown={view === "uploads"} onShow={() => setView("uploads")} />;
    case "velq-auditor":
      return <AuditorPanel />;
    default:
      return <TallyPanel current={isTallyView(view) ? view : null} onShow={setView} />;
  }
}

export function TallyConnectionStatus() {
  const connected = useTallyConnected();
  return (
    <div className="rounded-xl border border-white/10 bg-white/[0.05] p-3">
      <div className="flex items-center gap-2 text-[12px] font-semibold">
        <span className="relative flex size-2">
          {connected && <span className="absolute inline-flex size-full animate-ping rounded-full bg-success opacity-70" />}
          <span className={cn("relative inline-flex size-2 rounded-full", connected ? "bg-success" : "animate-blink bg-danger")} />
        </span>
        {connected ? "Tally connected" : "Tally not connected"}
      </div>
      <p className="mt-1.5 text-[11px] leading-snug text-white/55">
        Velquor talks to Tally over its XML API on port 9000. Keep Tally open during import/export.
      </p>
    </div>
  );
}

export function ProfileFooter({ expanded }: { expanded: boolean }) {
  const email = useAuth((s) => s.userEmail);
  const signOut = useAuth((s) => s.signOut);
  const seo = useActiveCompany().data?.company_seo ?? null;
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  return (
    <div ref={ref} className="relative shrink-0 border-t border-white/10 bg-rail">
      {open && (
        <div role="menu" className="absolute right-3 bottom-full left-3 mb-2 overflow-hidden rounded-xl border border-line bg-white py-1 text-navy shadow-[0_16px_40px_-12px_rgba(16,26,69,0.6)]">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              void openSettings(seo);
            }}
            className="flex w-full items-center gap-2.5 px-3 py-2 text-left text-[13px] hover:bg-tint"
          >
            <Settings aria-hidden className="size-4 text-muted" /> Account Settings
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              void signOut();
            }}
            className="flex w-full items-center gap-2.5 px-3 py-2 text-left text-[13px] text-danger hover:bg-danger/5"
          >
            <LogOut aria-hidden className="size-4" /> Logout
          </button>
        </div>
      )}
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-3 px-[30px] py-3 text-left transition-colors hover:bg-white/[0.05]"
      >
        <span className="grid size-[45px] shrink-0 place-items-center rounded-full bg-avatar text-sm font-bold text-white ring-2 ring-white/15">
          {emailInitials(email)}
        </span>
        {expanded && (
          <span className="min-w-0 flex-1 pl-4">
            <span className="block truncate text-[13px] font-medium">{email ?? "Account"}</span>
            <span className="block text-[11px] text-white/55">{financialYearLabel()}</span>
          </span>
        )}
      </button>
    </div>
  );
}

