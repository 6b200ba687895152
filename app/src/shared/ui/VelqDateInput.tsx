import { useEffect, useId, useRef, useState } from "react";
import { CalendarDays } from "lucide-react";
import { cn } from "../lib/cn";
import { parseVelqDate, type DateAnchor } from "../lib/dates";
import { formatDate } from "../lib/format";
import { Calendar } from "./Calendar";

export interface VelqDateInputProps {
  value: string | null | undefined;
  onChange: (date: string) => void;
  anchor?: DateAnchor;
  label?: string;
  min?: string;
  max?: string;
  className?: string;
}

const shown = (v: string | null | undefined) => (v ? formatDate(v) : "");

/** A date field that takes dates typed the way Tally users type them, with a calendar beside it. */
export function VelqDateInput({ value, onChange, anchor = "start", label, min, max, className }: VelqDateInputProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(shown(value));
  const [open, setOpen] = useState(false);
  const wrapRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const id = useId();

  useEffect(() => {
    if (!editing) setText(shown(value));
  }, [value, editing]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!wrapRef.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const commit = () => {
    setEditing(false);
    const parsed = parseVelqDate(text, anchor);
    if (parsed) {
      setText(formatDate(parsed));
      onChange(parsed);
    } else {
      setText(shown(value));
    }
  };

  return (
    <div ref={wrapRef} className={cn("relative", className)}>
      {label && (
        <label htmlFor={id} className="mb-1.5 block text-[13px] font-medium text-navy">
          {label}
        </label>
      )}
      <div className="relative">
        <input
          ref={inputRef}
          id={id}
          type="text"
          value={text}
          placeholder="e.g. 1 Apr 2026"
          title="Type a date like “1 Apr 2026”, “Apr 2026” or “1-4-26”"
          autoComplete="off"
          spellCheck={false}
          onFocus={() => {
            setEditing(true);
            setText(shown(value));
          }}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              inputRef.current?.blur();
            }
          }}
          className="h-[45px] w-full rounded-lg border border-line bg-white pr-8 pl-2.5 text-[13px] text-navy outline-none transition-colors placeholder:text-dim focus:border-accent focus:ring-2 focus:ring-accent/40"
        />
        <button
          type="button"
          aria-label={open ? "Close calendar" : "Open calendar"}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="absolute top-1/2 right-0.5 grid size-7 -translate-y-1/2 place-items-center rounded-md text-muted transition-colors hover:bg-tint hover:text-navy"
        >
          <CalendarDays className="size-4" />
        </button>
      </div>
      {open && (
        <div className="absolute right-0 z-50 mt-1.5">
          <Calendar
            selected={value ?? null}
            min={min}
            max={max}
            onSelect={(d) => {
              setOpen(false);
              setEditing(false);
              setText(formatDate(d));
              onChange(d);
            }}
          />
        </div>
      )}
    </div>
  );
}
