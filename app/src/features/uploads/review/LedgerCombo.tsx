import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Check, ChevronDown, Plus } from "lucide-react";
import { cn } from "../../../shared/lib/cn";
import type { LedgerOption } from "../../../shared/lib/types";

const MAX_ROWS = 400;

export interface LedgerComboProps {
  value: string;
  options: LedgerOption[];
  loading: boolean;
  disabled?: boolean;
  onChange: (name: string) => void;
}

/** The ledgers a search or the recommended view lists, and whether the search names a new ledger. */
export function comboRows(options: LedgerOption[], search: string, showAll: boolean) {
  const q = search.trim().toLowerCase();
  const pool = q !== "" ? options.filter((o) => o.name.toLowerCase().includes(q)) : showAll ? options : options.filter((o) => o.recommended);
  const create = q !== "" && !options.some((o) => o.name.toLowerCase() === q);
  return { rows: pool.slice(0, MAX_ROWS), create };
}

/** A ledger picker whose list floats above everything, anchored under its button. */
export function LedgerCombo({ value, options, loading, disabled, onChange }: LedgerComboProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [showAll, setShowAll] = useState(false);
  const [place, setPlace] = useState({ top: 0, left: 0, width: 300 });
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const r = button.current?.getBoundingClientRect();
      if (!r) return;
      const width = Math.max(300, r.width);
      const left = Math.max(8, Math.min(r.left, window.innerWidth - width - 8));
      setPlace({ top: r.bottom + 4, left, width });
    };
    measure();
    window.addEventListener("scroll", measure, true);
    window.addEventListener("resize", measure);
    return () => {
      window.removeEventListener("scroll", measure, true);
      window.removeEventListener("resize", measure);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!button.current?.contains(t) && !list.current?.contains(t)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const { rows, create } = useMemo(() => comboRows(options, search, showAll), [options, search, showAll]);
  const current = value.trim().toLowerCase();
  const pick = (name: string) => {
    onChange(name);
    setOpen(false);
  };
  const searching = search.trim() !== "";
  const recommendedCount = options.filter((o) => o.recommended).length;

  return (
    <>
      <button
        ref={button}
        type="button"
        disabled={disabled}
        title="The Tally account this leg posts to — click to change or create one"
        onClick={() => {
          if (disabled) return;
          setSearch("");
          setOpen((o) => !o);
        }}
        className="inline-flex max-w-full items-center gap-1 rounded-md border border-line bg-white px-2 py-1 text-left text-sm font-medium text-navy hover:bg-tint disabled:opacity-60"
      >
        <span className="truncate">{value || "Select ledger"}</span>
        <ChevronDown aria-hidden className="size-3.5 shrink-0 text-dim" />
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            role="listbox"
            aria-label="Tally ledgers"
            style={{ top: place.top, left: place.left, width: place.width }}
            className="fixed z-[900] max-h-80 overflow-hidden rounded-xl border border-line bg-white shadow-xl"
          >
            <div className="border-b border-line p-2">
              <input
                autoFocus
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                placeholder="Search ledger…"
                className="w-full rounded-md border border-line px-2 py-1 text-sm outline-none focus:border-navy"
              />
            </div>
            {loading ? (
              <p className="p-3 text-sm text-muted">Loading ledgers…</p>
            ) : (
              <div className="max-h-64 overflow-y-auto py-1">
                {!searching && (
                  <div className="flex items-center justify-between px-3 py-1 text-xs text-muted">
                    <span>{showAll ? "All ledgers" : `Recommended (${recommendedCount})`}</span>
                    <button type="button" className="font-medium text-navy hover:underline" onClick={() => setShowAll((s) => !s)}>
                      {showAll ? "Show recommended" : "Show all ledgers"}
                    </button>
                  </div>
                )}
                {rows.map((o) => (
                  <button
                    key={o.name}
                    type="button"
                    role="option"
                    aria-selected={o.name.trim().toLowerCase() === current}
                    onClick={() => pick(o.name)}
                    className={cn("flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-tint", o.name.trim().toLowerCase() === current && "bg-tint")}
                  >
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-navy">{o.name}</span>
                      {o.group && <span className="block truncate text-xs text-muted">{o.group}</span>}
                    </span>
                    {o.name.trim().toLowerCase() === current && <Check aria-hidden className="size-4 text-navy" />}
                  </button>
                ))}
                {rows.length === 0 && !searching && <p className="px-3 py-2 text-sm text-muted">No ledgers found in Tally.</p>}
                {create && (
                  <button type="button" onClick={() => pick(search.trim())} className="flex w-full items-center gap-1.5 px-3 py-1.5 text-left text-sm font-medium text-navy hover:bg-tint">
                    <Plus aria-hidden className="size-4" />
                    {`Create “${search.trim()}” in Tally`}
                  </button>
                )}
              </div>
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
