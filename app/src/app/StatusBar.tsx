import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Download, Loader2 } from "lucide-react";
import { shortDateTime, useConnection, usePush } from "../features/tally";
import { listen } from "../shared/lib/bridge";
import { cn } from "../shared/lib/cn";
import { ipc } from "../shared/lib/ipc";
import { toastFailure } from "../shared/lib/toast";
import type { UpdateAvailable } from "../shared/lib/types";

export const UP_TO_DATE_MS = 3000;

/** Shows a found update and installs it on click. */
export function UpdatePill() {
  const [version, setVersion] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    let alive = true;
    const off = listen<UpdateAvailable>("vq-update-available", (p) => {
      if (p && typeof p.version === "string") setVersion(p.version);
    });
    ipc
      .updatePending()
      .then((v) => {
        if (alive && typeof v === "string") setVersion((cur) => cur ?? v);
      })
      .catch(() => {});
    return () => {
      alive = false;
      off();
    };
  }, []);

  if (!version) return null;

  const install = async () => {
    if (installing) return;
    setInstalling(true);
    try {
      // On success the program restarts into the new build and this never answers.
      await ipc.updateInstall();
    } catch (err) {
      toastFailure(err, "The update could not be installed.");
    } finally {
      setInstalling(false);
    }
  };

  return (
    <button
      type="button"
      disabled={installing}
      onClick={install}
      title="Downloads the update and restarts the app"
      className="inline-flex h-5 items-center gap-1 rounded-full bg-accent px-2 text-[11px] font-semibold text-white transition-colors hover:bg-accent-hover disabled:opacity-80"
    >
      {installing ? (
        <>
          <Loader2 aria-hidden className="size-3 animate-spin" /> Installing update…
        </>
      ) : (
        <>
          <Download aria-hidden className="size-3" /> Update to v{version} — restart
        </>
      )}
    </button>
  );
}

type CheckState = "idle" | "checking" | "current";

/** The running version; a click checks for updates at once. */
export function VersionButton() {
  const info = useQuery({ queryKey: ["app-info"], queryFn: () => ipc.appInfo(), staleTime: Infinity });
  const [state, setState] = useState<CheckState>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const check = async () => {
    if (state === "checking") return;
    if (timer.current) clearTimeout(timer.current);
    setState("checking");
    try {
      const found = await ipc.updateCheckNow();
      if (found === null) {
        setState("current");
        timer.current = setTimeout(() => setState("idle"), UP_TO_DATE_MS);
      } else {
        setState("idle");
      }
    } catch (err) {
      setState("idle");
      toastFailure(err, "Could not check for updates.");
    }
  };

  return (
    <button
      type="button"
      title="Check for updates"
      onClick={check}
      className={cn(
        "rounded px-1.5 py-0.5 font-mono transition-colors hover:bg-tint hover:text-navy",
        state === "current" && "text-[#1a8f4f]",
      )}
    >
      {state === "checking" ? "Checking for updates…" : state === "current" ? "Up to date" : `v${info.data?.version ?? "0.0.0"}`}
    </button>
  );
}

export function StatusBar() {
  const conn = useConnection();
  const { snapshot, starting } = usePush();
  const connected = conn.data?.connected === true;
  const syncing = starting || snapshot?.state === "running";
  const last = snapshot?.last_synced_at ? shortDateTime(snapshot.last_synced_at) : "";
  return (
    <footer
      data-testid="status-bar"
      className="flex h-7 shrink-0 items-center justify-between gap-4 border-t border-line bg-[#f8f9fd] px-4 text-[11px] text-muted"
    >
      <div className="flex min-w-0 items-center gap-3">
        <span className="inline-flex items-center gap-1.5">
          <span className={cn("size-1.5 rounded-full", connected ? "bg-success" : "bg-danger")} />
          {connected ? "Tally connected" : "Tally not connected"}
        </span>
        {conn.data?.company && <span className="truncate font-mono text-navy/80">{conn.data.company}</span>}
        <span className="text-dim">·</span>
        <span data-testid="last-sync">{syncing ? "Syncing…" : last ? `Last sync: ${last}` : "Last sync: never"}</span>
      </div>
      <div className="flex shrink-0 items-center gap-3">
        <UpdatePill />
        <span className="font-mono">127.0.0.1:9000</span>
        <VersionButton />
      </div>
    </footer>
  );
}
