import { useState } from "react";
import { CheckCircle2, ChevronDown, ChevronUp, Clock, File, FileJson, FileSpreadsheet, FileText, Image, Loader2, RotateCcw, X, XCircle, type LucideIcon } from "lucide-react";
import { entryState, useUploadFlow } from "./uploadFlow";
import type { UploadFileStatus } from "./useUploadTray";

function iconFor(name: string): LucideIcon {
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "";
  if (ext === "pdf") return FileText;
  if (ext === "xls" || ext === "xlsx" || ext === "csv") return FileSpreadsheet;
  if (ext === "jpg" || ext === "jpeg" || ext === "png") return Image;
  if (ext === "json") return FileJson;
  return File;
}

export function trayTitle(files: UploadFileStatus[]): string {
  const running = files.some((f) => !f.completed && f.error === undefined);
  const done = files.filter((f) => f.completed).length;
  return running ? `Uploading ${files.length} ${files.length === 1 ? "file" : "files"}...` : `Uploaded ${done} of ${files.length}`;
}

/** The floating upload progress tray; hidden while there is nothing to show. */
export function UploadTray({ files, onDismiss }: { files: UploadFileStatus[]; onDismiss: () => void }) {
  const [collapsed, setCollapsed] = useState(false);
  const { retry, busy } = useUploadFlow();
  if (files.length === 0) return null;
  const unsubmitted = files.some((f) => entryState(f) === "not_submitted");
  return (
    <aside aria-label="Uploads" className="fixed right-6 bottom-12 z-[900] w-80 overflow-hidden rounded-2xl border border-line bg-white shadow-[0_20px_48px_-16px_rgba(25,39,95,0.4)]">
      <header className="flex items-center gap-2 bg-navy px-4 py-2.5 text-sm font-medium text-white">
        <span className="flex-1">{trayTitle(files)}</span>
        <button type="button" aria-label={collapsed ? "Expand" : "Collapse"} onClick={() => setCollapsed((c) => !c)} className="rounded p-0.5 hover:bg-white/10">
          {collapsed ? <ChevronUp className="size-4" /> : <ChevronDown className="size-4" />}
        </button>
        <button type="button" aria-label="Dismiss" onClick={onDismiss} className="rounded p-0.5 hover:bg-white/10">
          <X className="size-4" />
        </button>
      </header>
      {!collapsed && (
        <>
          <ul className="max-h-64 overflow-auto p-2">
            {files.map((f, i) => {
              const Icon = iconFor(f.name);
              const state = entryState(f);
              return (
                <li key={i} data-testid="tray-entry" data-state={state} className="flex items-center gap-2.5 rounded-lg px-2 py-2 text-sm text-navy">
                  <Icon aria-hidden className="size-4 shrink-0 text-dim" />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate">{f.name}</span>
                    {state === "uploading" && (
                      <span className="mt-1 block h-1 overflow-hidden rounded-full bg-tint">
                        <span data-testid="tray-bar" className="block h-full bg-accent transition-[width]" style={{ width: `${Math.round(f.progress)}%` }} />
                      </span>
                    )}
                    {state === "queued" && <span className="block text-xs text-muted">Queued</span>}
                    {state === "submitting" && <span className="block text-xs text-muted">Submitting…</span>}
                    {state === "ready" && <span className="block text-xs text-[#1e9e57]">Ready for review</span>}
                    {state === "failed" && <span className="block truncate text-xs text-danger" title={f.error}>{f.error || "Failed"}</span>}
                    {state === "not_submitted" && (
                      <span className="block text-xs text-danger" title={f.submitError}>
                        Not submitted: {f.submitError}
                      </span>
                    )}
                  </span>
                  {state === "ready" && <CheckCircle2 aria-hidden className="size-4 shrink-0 text-[#1e9e57]" />}
                  {(state === "failed" || state === "not_submitted") && <XCircle aria-hidden className="size-4 shrink-0 text-danger" />}
                  {state === "queued" && <Clock aria-hidden className="size-4 shrink-0 text-dim" />}
                  {state === "submitting" && <Loader2 aria-hidden className="size-4 shrink-0 animate-spin text-dim" />}
                </li>
              );
            })}
          </ul>
          {unsubmitted && (
            <div className="border-t border-line px-4 py-2.5">
              <button
                type="button"
                disabled={busy}
                onClick={() => void retry()}
                className="inline-flex items-center gap-1.5 text-sm font-semibold text-accent hover:underline disabled:opacity-60"
              >
                <RotateCcw aria-hidden className="size-3.5" /> Retry submitting
              </button>
            </div>
          )}
        </>
      )}
    </aside>
  );
}
