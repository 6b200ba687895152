// The Velq Auditor section: not in the desktop app yet, so it is only a placeholder in the shell.
import { Bot, BotMessageSquare, MessageSquarePlus } from "lucide-react";
import { PanelTitle } from "../shared/ui/SidebarPanel";

export function AuditorPanel() {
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

export function AuditorComingSoon() {
  return (
    <section className="rounded-2xl border border-line bg-gradient-to-br from-tint to-white p-10 text-center">
      <span className="mx-auto grid size-14 place-items-center rounded-2xl bg-white text-accent shadow-sm">
        <Bot aria-hidden className="size-7" />
      </span>
      <h2 className="mt-4 text-lg font-semibold text-navy">Velq Auditor is coming soon</h2>
      <p className="mt-1 text-sm text-muted">AI-assisted audit chat will land here in a future release.</p>
    </section>
  );
}
