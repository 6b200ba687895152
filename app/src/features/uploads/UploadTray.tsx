import { CheckCircle2, FileText, X, XCircle } from "lucide-react";
import type { UploadFileStatus } from "./useUploadTray";

/** The floating upload progress tray; hidden while there is nothing to show. */
export function UploadTray({ files, onDismiss }: { files: UploadFileStatus[]; onDismiss: () => void }) {
  if (files.length === 0) return null;
  const running = files.some((f) => !f.completed && !f.error);
  const done = files.filter((f) => f.completed).length;
  const title = running
    ? `Uploading ${files.length} ${files.length === 1 ? "file" : "files"}...`
    : `Uploaded ${done} of ${files.length}`;
  return (
    <aside aria-label="Uploads" className="fixed right-6 bottom-12 z-[900] w-80 overflow-hidden rounded-2xl border border-line bg-white shadow-[0_20px_48px_-16px_rgba(25,39,95,0.4)]">
      <header className="flex items-center justify-between bg-navy px-4 py-2.5 text-sm font-medium text-white">
        <span>{title}</span>
        <button type="button" aria-label="Dismiss" onClick={onDismiss} className="rounded p-0.5 hover:bg-white/10">
          <X className="size-4" />
        </button>
      </header>
      <ul className="max-h-64 overflow-auto p-2">
        {files.map((f, i) => (
          <li key={i} className="flex items-center gap-2.5 rounded-lg px-2 py-2 text-sm text-navy">
            <FileText aria-hidden className="size-4 shrink-0 text-dim" />
            <span className="min-w-0 flex-1">
              <span className="block truncate">{f.name}</span>
              {!f.completed && !f.error && (
                <span className="mt-1 block h-1 overflow-hidden rounded-full bg-tint">
                  <span className="block h-full bg-accent transition-[width]" style={{ width: `${f.progress}%` }} />
                </span>
              )}
              {f.error && <span className="block truncate text-xs text-danger">{f.error}</span>}
            </span>
            {f.completed && <CheckCircle2 aria-label="Ready for review" className="size-4 text-[#1e9e57]" />}
            {f.error && <XCircle aria-hidden className="size-4 text-danger" />}
          </li>
        ))}
      </ul>
    </aside>
  );
}
