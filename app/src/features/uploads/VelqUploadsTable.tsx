import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Columns3, RotateCcw, Trash2 } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { useDismiss } from "../../shared/ui/useDismiss";
import type { Json, UploadRow } from "../../shared/lib/types";
import { invoiceIdOf } from "./useUploads";
import {
  failedCardPosition,
  fileTypeTag,
  fmtAmount,
  fmtDateCell,
  fmtParsingTime,
  pushedAccounts,
  pushedChipText,
  reviewChip,
  statusChip,
  UPLOAD_COLUMNS,
  type PillTone,
  type UploadColumnKey,
} from "./uploadsUi";

const SOLID: Record<PillTone, string> = {
  info: "bg-[#2f6fed]",
  success: "bg-[#1e9e57]",
  error: "bg-danger",
  warning: "bg-[#e39b17]",
  green: "bg-[#14804a]",
  grey: "bg-dim",
};
const TINT: Record<PillTone, string> = {
  info: "bg-[#2f6fed]/10 text-[#2f6fed]",
  success: "bg-success/15 text-[#1e9e57]",
  error: "bg-danger/10 text-danger",
  warning: "bg-[#e39b17]/15 text-[#a86b00]",
  green: "bg-success/15 text-[#14804a]",
  grey: "bg-tint text-muted",
};

function Pill({ tone, children, title }: { tone: PillTone; children: React.ReactNode; title?: string }) {
  return (
    <span title={title} className={cn("inline-block rounded-md px-2 py-0.5 text-[10.5px] font-bold tracking-wide whitespace-nowrap text-white", SOLID[tone])}>
      {children}
    </span>
  );
}

export function FileTypeTag({ uploadType }: { uploadType: string | null | undefined }) {
  const t = fileTypeTag(uploadType);
  return <span className={cn("mt-1 inline-block rounded px-1.5 py-0.5 text-[10.5px] font-semibold whitespace-nowrap", TINT[t.tone])}>{t.text}</span>;
}

export function StatusChip({ status, duplicate, title }: { status: string | null | undefined; duplicate: boolean; title?: string }) {
  const c = statusChip(status, duplicate);
  return <Pill tone={c.tone} title={title}>{c.text}</Pill>;
}

export function ReviewChip({ review }: { review: string | null | undefined }) {
  const c = reviewChip(review);
  return <Pill tone={c.tone}>{c.text}</Pill>;
}

export function PushedChip({ accounts }: { accounts: string[] }) {
  const c = pushedChipText(accounts);
  const more = accounts.length > 1 ? ` +${accounts.length - 1}` : "";
  // The first account may be cut; the count of the others always shows.
  return (
    <span title={c.title} aria-label={c.text} className="mt-1 inline-flex max-w-[140px] rounded-md border border-[#14804a] px-1.5 py-0.5 text-[10.5px] font-semibold whitespace-nowrap text-[#14804a]">
      <span className="truncate">{more ? c.text.slice(0, c.text.length - more.length) : c.text}</span>
      {more && <span className="shrink-0">{more}</span>}
    </span>
  );
}

/** "FAILED", with a card of the reason and a retry on hover. */
export function FailedStatusCell({ row, onRetry, retryDisabled }: { row: UploadRow; onRetry: () => void; retryDisabled: boolean }) {
  const pill = useRef<HTMLSpanElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number } | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelClose = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  const show = () => {
    cancelClose();
    const r = pill.current?.getBoundingClientRect();
    if (r) setPos(failedCardPosition({ left: r.left, bottom: r.bottom }, { width: window.innerWidth, height: window.innerHeight }));
  };
  const hide = () => {
    cancelClose();
    closeTimer.current = setTimeout(() => setPos(null), 120);
  };
  useEffect(() => cancelClose, []);
  return (
    <>
      <span ref={pill} onMouseEnter={show} onMouseLeave={hide} className="cursor-default">
        <Pill tone="error">FAILED</Pill>
      </span>
      {pos &&
        createPortal(
          <div
            role="tooltip"
            onMouseEnter={cancelClose}
            onMouseLeave={hide}
            style={{ top: pos.top, left: pos.left }}
            className="fixed z-[950] w-72 rounded-xl border border-line bg-white p-3.5 text-left shadow-[0_18px_44px_-20px_rgba(25,39,95,0.5)]"
          >
            <p className="text-sm font-semibold text-navy">Couldn't process this file</p>
            <p className="mt-1 text-xs text-muted">{row.error_summary || "Something went wrong while processing this file."}</p>
            {row.error_code && <p className="mt-1 font-mono text-[11px] text-dim">code: {row.error_code}</p>}
            <button type="button" disabled={retryDisabled} onClick={onRetry} className="mt-2.5 inline-flex items-center gap-1.5 text-xs font-semibold text-accent hover:underline disabled:opacity-60">
              <RotateCcw aria-hidden className="size-3" /> Retry
            </button>
          </div>,
          document.body,
        )}
    </>
  );
}

/** The column menu: a checkbox per column and a reset. */
export function ColumnsMenu({ visible, toggle, reset }: { visible: Set<UploadColumnKey>; toggle: (k: UploadColumnKey) => void; reset: () => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, open, () => setOpen(false), false);
  return (
    <div ref={box} className="relative">
      <button type="button" title="Manage Columns" aria-label="Manage Columns" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="grid size-9 place-items-center rounded-lg border border-line bg-white text-navy hover:bg-tint">
        <Columns3 aria-hidden className="size-4" />
      </button>
      {open && (
        <div className="absolute right-0 z-50 mt-1.5 w-56 rounded-xl border border-line bg-white p-2 shadow-lg">
          <div className="flex items-center justify-between px-2 py-1">
            <span className="text-xs font-semibold text-muted">Columns</span>
            <button type="button" onClick={reset} className="text-xs font-medium text-accent hover:underline">
              Reset
            </button>
          </div>
          {UPLOAD_COLUMNS.map((c) => (
            <label key={c.key} className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm text-navy hover:bg-tint">
              <input type="checkbox" checked={visible.has(c.key)} onChange={() => toggle(c.key)} className="accent-navy" />
              {c.label}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

export interface TableProps {
  rows: UploadRow[];
  page: number;
  perPage: number;
  visible: Set<UploadColumnKey>;
  selected: Set<number | string>;
  onSelect: (next: Set<number | string>) => void;
  pushed: Record<string, string>;
  lineMeta: Record<string, Json>;
  onOpen: (row: UploadRow) => void;
  onRetry: (id: string) => void;
  onDelete: (id: string) => void;
  actionRunning: boolean;
}

/** The uploads table of one loaded page. */
export function VelqUploadsTable(p: TableProps) {
  const [confirming, setConfirming] = useState<string | null>(null);
  const cols = UPLOAD_COLUMNS.filter((c) => p.visible.has(c.key));
  const ids = p.rows.map((r) => r.id);
  const all = ids.length > 0 && ids.every((id) => p.selected.has(id));
  const some = !all && ids.some((id) => p.selected.has(id));
  const head = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (head.current) head.current.indeterminate = some;
  }, [some]);

  if (p.rows.length === 0) {
    return <div className="rounded-2xl border border-line bg-white p-10 text-center text-sm text-muted">No results found.</div>;
  }

  const toggleAll = () => {
    const next = new Set(p.selected);
    for (const id of ids) {
      if (all) next.delete(id);
      else next.add(id);
    }
    p.onSelect(next);
  };
  const toggleOne = (id: number | string) => {
    const next = new Set(p.selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    p.onSelect(next);
  };

  const cell = (key: UploadColumnKey, r: UploadRow, index: number) => {
    switch (key) {
      case "serial":
        return <span className="tabular-nums text-muted">{(p.page - 1) * p.perPage + index + 1}</span>;
      case "file":
        return (
          <>
            <span className="block max-w-[170px] truncate font-medium text-navy" title={r.name ?? undefined}>{r.name || "Untitled"}</span>
            <FileTypeTag uploadType={r.upload_type} />
          </>
        );
      case "vendor":
        return <span className="block max-w-[130px] truncate">{r.vendor || "—"}</span>;
      case "doc_date":
        return fmtDateCell(r.document_date);
      case "amount":
        return <span className="tabular-nums">{fmtAmount(r.total_amount)}</span>;
      case "status": {
        const id = String(r.id);
        if (r.parser_status === "failed") return <FailedStatusCell row={r} onRetry={() => p.onRetry(id)} retryDisabled={p.actionRunning} />;
        const present = r.already_present === true || r.parser_status === "duplicate";
        const title = r.already_present === true && r.duplicate_bill_slug ? `Already in your books as bill ${r.duplicate_bill_slug}` : undefined;
        return <StatusChip status={r.parser_status} duplicate={present} title={title} />;
      }
      case "review": {
        const inv = invoiceIdOf(r);
        const posted = inv !== null && Object.hasOwn(p.pushed, inv);
        return (
          <span className="flex flex-col items-start">
            <ReviewChip review={r.review_status} />
            {posted && <PushedChip accounts={pushedAccounts(p.pushed[inv!], Object.hasOwn(p.lineMeta, inv!) ? p.lineMeta[inv!] : undefined)} />}
          </span>
        );
      }
      case "uploader":
        return (
          <>
            <span className="block max-w-[110px] truncate">{r.uploader || "—"}</span>
            <span className="block text-xs whitespace-nowrap text-muted">{fmtDateCell(r.added_at || r.updated_at)}</span>
          </>
        );
      case "updated":
        return fmtDateCell(r.updated_at);
      case "parsing":
        return fmtParsingTime(r.parsing_time);
    }
  };

  return (
    <div className="overflow-x-auto rounded-2xl border border-line bg-white">
      <table className="w-full text-left text-[13px]">
        <thead className="bg-tint/60 text-xs text-muted">
          <tr>
            <th className="w-8 px-2 py-2.5">
              <input ref={head} type="checkbox" aria-label="Select all" checked={all} onChange={toggleAll} className="accent-navy" />
            </th>
            {cols.map((c) => (
              <th key={c.key} className="px-2 py-2.5 font-medium whitespace-nowrap">{c.label}</th>
            ))}
            <th className="px-2 py-2.5 text-right font-medium">Actions</th>
          </tr>
        </thead>
        <tbody>
          {p.rows.map((r, i) => {
            const id = String(r.id);
            const openable = r.parser_status === "success" || r.parser_status === "duplicate";
            return (
              <tr
                key={id}
                data-testid="upload-row"
                onClick={() => openable && p.onOpen(r)}
                className={cn("border-t border-line text-navy", openable ? "cursor-pointer hover:bg-tint/50" : "")}
              >
                <td className="px-2 py-2.5" onClick={(e) => e.stopPropagation()}>
                  <input type="checkbox" aria-label={`Select ${r.name || id}`} checked={p.selected.has(r.id)} onChange={() => toggleOne(r.id)} className="accent-navy" />
                </td>
                {cols.map((c) => (
                  <td key={c.key} className="px-2 py-2.5 align-middle" onClick={c.key === "status" ? (e) => e.stopPropagation() : undefined}>
                    {cell(c.key, r, i)}
                  </td>
                ))}
                <td className="px-2 py-2.5 text-right whitespace-nowrap" onClick={(e) => e.stopPropagation()}>
                  {confirming === id ? (
                    <span className="inline-flex items-center gap-2 text-xs">
                      <button type="button" disabled={p.actionRunning} onClick={() => { p.onDelete(id); setConfirming(null); }} className="font-semibold text-danger hover:underline disabled:opacity-60">
                        Delete
                      </button>
                      <button type="button" onClick={() => setConfirming(null)} className="text-muted hover:underline">
                        Cancel
                      </button>
                    </span>
                  ) : (
                    <span className="inline-flex items-center gap-1">
                      {r.parser_status === "failed" && (
                        <button type="button" title="Retry parsing" aria-label="Retry parsing" disabled={p.actionRunning} onClick={() => p.onRetry(id)} className="rounded p-1.5 text-muted hover:bg-tint hover:text-navy disabled:opacity-50">
                          <RotateCcw aria-hidden className="size-4" />
                        </button>
                      )}
                      <button type="button" title="Delete upload" aria-label="Delete upload" onClick={() => setConfirming(id)} className="rounded p-1.5 text-muted hover:bg-tint hover:text-danger">
                        <Trash2 aria-hidden className="size-4" />
                      </button>
                    </span>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

