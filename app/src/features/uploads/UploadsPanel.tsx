import {
  CheckCheck,
  FileCheck2,
  FileClock,
  FileText,
  FileX2,
  Files,
  ListChecks,
  Plus,
  ShoppingCart,
  Tag,
  TriangleAlert,
  Upload,
  type LucideIcon,
} from "lucide-react";
import type { UploadRow } from "../../shared/lib/types";
import { PanelRow, PanelTitle } from "../../shared/ui/SidebarPanel";
import { useActiveCompany } from "../company";
import { invoiceIdOf, useUploadsList } from "./useUploads";
import { useUploadsUi, type UploadsStatusFilter, type WorkbenchCounts, type WorkbenchFilter } from "./useUploadsUi";

export const RECENT_UPLOADS_QUERY = { page: 1, per_page: 5, sort_by: "updated_at", direction: "desc" } as const;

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

/** The sidebar panel of the uploads section; `shown` says whether the uploads view is on show. */
export function UploadsPanel({ shown, onShow }: { shown: boolean; onShow: () => void }) {
  const ui = useUploadsUi();
  const active = useActiveCompany().data ?? null;
  const recent = useUploadsList(RECENT_UPLOADS_QUERY);
  const counts = recent.data?.filters_count ?? null;
  const rows = recent.data?.data ?? [];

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
    onShow();
  };

  return (
    <div className="flex flex-col gap-0.5">
      <PanelTitle>VelqUploads</PanelTitle>
      <button
        type="button"
        onClick={() => {
          ui.closeReview();
          onShow();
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
              active={shown && ui.workbenchFilter === r.filter}
              badge={ui.workbenchCounts ? ui.workbenchCounts[r.count] : null}
              onClick={() => {
                ui.closeReview();
                ui.setWorkbenchFilter(r.filter);
                onShow();
              }}
            />
          ))
        : STATUS_ROWS.map((r) => (
            <PanelRow
              key={r.label}
              icon={r.icon}
              label={r.label}
              active={shown && ui.status === r.status}
              badge={r.status && counts ? (counts[r.status] ?? null) : null}
              onClick={() => {
                ui.closeReview();
                ui.setStatus(r.status);
                onShow();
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
