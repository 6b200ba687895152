import { RefreshCw } from "lucide-react";

/** The sync screen of the "import" view: the live sync, or a past session read-only. */
export function ImportView({ historySessionId }: { historySessionId: string | null }) {
  return (
    <div className="flex h-full flex-col">
      <header className="border-b border-line px-8 py-5">
        <h1 className="text-xl font-semibold tracking-tight text-navy">{historySessionId ? "Past sync" : "Sync from Tally"}</h1>
        <p className="mt-0.5 text-sm text-muted">
          {historySessionId ? "A previous sync · read-only" : "Velquor syncs automatically. Use “Sync now” for an immediate refresh."}
        </p>
      </header>
      <div className="flex-1 overflow-auto p-8">
        <section className="rounded-2xl border border-line bg-white p-8 text-center">
          <RefreshCw aria-hidden className="mx-auto size-8 text-dim" />
          <p className="mt-3 text-sm text-muted">Sync progress will show here.</p>
        </section>
      </div>
    </div>
  );
}
