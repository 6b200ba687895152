import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  BotMessageSquare,
  ChevronLeft,
  ChevronRight,
  Clock,
  FileCheck2,
  FileClock,
  FileText,
  FileX2,
  Files,
  ListChecks,
  LogOut,
  MessageSquarePlus,
  Plus,
  RefreshCw,
  Search,
  Settings,
  ShoppingCart,
  Tag,
  TriangleAlert,
  Upload,
  CloudUpload,
  PieChart,
  Gauge,
  CheckCheck,
  type LucideIcon,
} from "lucide-react";
import logoUrl from "../../../assets/velquor-logo.svg";
import { cn } from "../../lib/cn";
import { openSettings } from "../../lib/web";
import type { UploadRow } from "../../lib/types";
import { useAuth } from "../../../features/auth/useAuth";
import { useActiveCompany } from "../../../features/company/useCompany";
import { DASHBOARD_TABS, useDashboardTab } from "../../../features/dashboard/tabs";
import {
  RAIL_SECTIONS,
  SECTION_DEFAULT_VIEW,
  sectionOfView,
  useConnection,
  useTallyUi,
  type DashboardView,
  type RailSection,
} from "../../../features/tally/useTally";
import { invoiceIdOf, useUploadsList } from "../../../features/uploads/useUploads";
import {
  useUploadsUi,
  type UploadsStatusFilter,
  type WorkbenchCounts,
  type WorkbenchFilter,
} from "../../../features/uploads/useUploadsUi";
import { emailInitials, financialYearLabel } from "./profile";

const RAIL_ICONS: Record<RailSection, LucideIcon> = {
  tally: RefreshCw,
  dashboard: PieChart,
  "velq-auditor": BotMessageSquare,
  "velq-uploads": CloudUpload,
};

export const RECENT_UPLOADS_QUERY = { page: 1, per_page: 5, sort_by: "updated_at", direction: "desc" } as const;

function useTallyConnected(): boolean {
  return useConnection().data?.connected === true;
}

export function Sidebar() {
  const [expanded, setExpanded] = useState(true);
  const view = useTallyUi((s) => s.view);
  const setView = useTallyUi((s) => s.setView);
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

function PanelTitle({ children }: { children: ReactNode }) {
  return <h2 className="px-2 pt-1 pb-2 text-[11px] font-semibold tracking-wider text-white/45 uppercase">{children}</h2>;
}

function PanelRow({
  icon: Icon,
  label,
  active,
  onClick,
  badge,
}: {
  icon: LucideIcon;
  label: string;
  active?: boolean;
  onClick: () => void;
  badge?: number | null;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? "true" : undefined}
      className={cn(
        "flex w-full items-center gap-2.5 rounded-lg px-2.5 py-2 text-left text-[13px] font-medium transition-colors duration-150",
        active ? "bg-accent font-bold text-white" : "text-white/85 hover:bg-white/[0.07]",
      )}
    >
      <Icon aria-hidden className="size-4 shrink-0" />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {badge ? (
        <span className={cn("rounded-full px-1.5 text-[10px] font-semibold tabular-nums", active ? "bg-white/25" : "bg-white/10")}>
          {badge}
        </span>
      ) : null}
    </button>
  );
}

export function SidebarPanelBody({ section }: { section: RailSection }) {
  switch (section) {
    case "dashboard":
      return <DashboardPanel />;
    case "velq-uploads":
      return <UploadsPanel />;
    case "velq-auditor":
      return <AuditorPanel />;
    default:
      return <TallyPanel />;
  }
}

function TallyPanel() {
  const view = useTallyUi((s) => s.view);
  const setView = useTallyUi((s) => s.setView);
  const rows: { label: string; view: DashboardView; icon: LucideIcon }[] = [
    { label: "Overview", view: "overview", icon: Gauge },
    { label: "Sync", view: "import", icon: RefreshCw },
    { label: "Activity", view: "activity", icon: Clock },
  ];
  return (
    <div className="flex flex-col gap-0.5">
      <PanelTitle>Tally</PanelTitle>
      {rows.map((r) => (
        <PanelRow key={r.view} icon={r.icon} label={r.label} active={view === r.view} onClick={() => setView(r.view)} />
      ))}
    </div>
  );
}

function DashboardPanel() {
  const tab = useDashboardTab((s) => s.tab);
  const setTab = useDashboardTab((s) => s.setTab);
  return (
    <div className="flex flex-col gap-0.5">
      <PanelTitle>Dashboard</PanelTitle>
      {DASHBOARD_TABS.map((t) => (
        <PanelRow key={t.id} icon={t.icon} label={t.label} active={tab === t.id} onClick={() => setTab(t.id)} />
      ))}
    </div>
  );
}

function AuditorPanel() {
  return (
    <div className="flex flex-col gap-3">
      <PanelTitle>Velq Auditor</PanelTitle>
      <button
        type="button"
        disabled
        title="Coming soon"
        className="flex h-9 items-center justify-center gap-2 rounded-lg bg-accent text-[13px] font-semibold text-white opacity-60"
      >
        <MessageSquarePlus aria-hidden className="size-4" /> New chat
      </button>
      <div className="rounded-xl border border-dashed border-white/15 p-4 text-center">
        <BotMessageSquare aria-hidden className="mx-auto size-6 text-white/40" />
        <p className="mt-2 text-[13px] font-semibold text-white/85">Velq Auditor</p>
        <p className="mt-1 text-[12px] text-white/55">AI audit chat is coming soon to the desktop app.</p>
      </div>
    </div>
  );
}

const WORKBENCH_ROWS: { label: string; filter: WorkbenchFilter; icon: LucideIcon; count: keyof WorkbenchCounts }[] = [
  { label: "All ready", filter: "all", icon: ListChecks, count: "ready" },
  { label: "Purchase", filter: "purchase", icon: ShoppingCart, count: "purchase" },
  { label: "Sales", filter: "sales", icon: Tag, count: "sales" },
  { label: "Needs attention", filter: "attention", icon: TriangleAlert, count: "attention" },
  { label: "Pushed", filter: "pushed", icon: CheckCheck, count: "pushed" },
];

const STATUS_ROWS: { label: string; status: UploadsStatusFilter; icon: LucideIcon }[] = [
  { label: "Needs Review", status: "pending", icon: FileClock },
  { label: "Approved", status: "approved", icon: FileCheck2 },
  { label: "Rejected", status: "denied", icon: FileX2 },
  { label: "All Documents", status: "", icon: Files },
];

function UploadsPanel() {
  const view = useTallyUi((s) => s.view);
  const setView = useTallyUi((s) => s.setView);
  const ui = useUploadsUi();
  const active = useActiveCompany().data ?? null;
  const recent = useUploadsList(RECENT_UPLOADS_QUERY);
  const counts = recent.data?.filters_count ?? null;
  const rows = recent.data?.data ?? [];

  const show = () => setView("uploads");

  const openRecent = (row: UploadRow) => {
    const id = invoiceIdOf(row);
    const kind = row.upload_type === "purchase_invoices" ? "purchase" : row.upload_type === "sales_invoices" ? "sales" : null;
    if (kind && id) {
      ui.openReview({
        kind,
        id,
        uploadId: String(row.id),
        companyId: active?.id ?? null,
        alreadyPresent: row.already_present === true || row.parser_status === "duplicate",
        duplicateBillSlug: row.duplicate_bill_slug ?? null,
        name: row.name ?? null,
      });
    } else {
      ui.closeReview();
    }
    show();
  };

  return (
    <div className="flex flex-col gap-0.5">
      <PanelTitle>VelqUploads</PanelTitle>
      <button
        type="button"
        onClick={() => {
          ui.closeReview();
          show();
        }}
        className="mb-2 flex h-9 items-center justify-center gap-2 rounded-lg bg-accent text-[13px] font-semibold text-white shadow-[0_8px_20px_-10px_rgba(251,120,43,0.9)] transition-colors hover:bg-accent-hover"
      >
        <Plus aria-hidden className="size-4" /> New Velq Upload
      </button>
      {ui.view === "post"
        ? WORKBENCH_ROWS.map((r) => (
            <PanelRow
              key={r.filter}
              icon={r.icon}
              label={r.label}
              active={view === "uploads" && ui.workbenchFilter === r.filter}
              badge={ui.workbenchCounts ? ui.workbenchCounts[r.count] : null}
              onClick={() => {
                ui.closeReview();
                ui.setWorkbenchFilter(r.filter);
                show();
              }}
            />
          ))
        : STATUS_ROWS.map((r) => (
            <PanelRow
              key={r.label}
              icon={r.icon}
              label={r.label}
              active={view === "uploads" && ui.status === r.status}
              badge={r.status && counts ? (counts[r.status] ?? null) : null}
              onClick={() => {
                ui.closeReview();
                ui.setStatus(r.status);
                show();
              }}
            />
          ))}
      <div className="my-3 h-px bg-white/10" />
      <PanelTitle>Recent Uploads</PanelTitle>
      {rows.length === 0 ? (
        <p className="px-2.5 text-[12px] text-white/50">No recent uploads yet</p>
      ) : (
        rows.slice(0, 5).map((row) => (
          <PanelRow key={String(row.id)} icon={row.upload_type ? FileText : Upload} label={row.name || "Untitled"} onClick={() => openRecent(row)} />
        ))
      )}
    </div>
  );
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

