import { CheckCircle2, Info, XCircle } from "lucide-react";
import { useToast, type ToastType } from "../lib/toast";

const COLORS: Record<ToastType, string> = {
  success: "#02754A",
  error: "#df2f4a",
  info: "#19275F",
};

const ICONS = { success: CheckCircle2, error: XCircle, info: Info } as const;

/** The notices, stacked at the bottom centre above everything; a click removes one at once. */
export function ToastContainer() {
  const toasts = useToast((s) => s.toasts);
  const dismiss = useToast((s) => s.dismiss);
  if (toasts.length === 0) return null;
  return (
    <div
      aria-live="polite"
      className="pointer-events-none fixed inset-x-0 bottom-6 z-[2000] flex flex-col items-center gap-2 px-4"
    >
      {toasts.map((t) => {
        const Icon = ICONS[t.type];
        return (
          <button
            key={t.id}
            type="button"
            role={t.type === "error" ? "alert" : "status"}
            data-toast={t.type}
            onClick={() => dismiss(t.id)}
            style={{ backgroundColor: COLORS[t.type] }}
            className="vq-toast pointer-events-auto flex max-w-[420px] items-start gap-2.5 rounded-xl px-4 py-3 text-left text-sm font-medium text-white shadow-[0_12px_28px_-10px_rgba(16,26,69,0.55)]"
          >
            <Icon aria-hidden className="mt-px size-4 shrink-0 opacity-90" />
            <span className="break-words">{t.message}</span>
          </button>
        );
      })}
    </div>
  );
}
