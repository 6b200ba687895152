import { useState } from "react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { cn } from "../lib/cn";
import { daysInMonth, isoDate, splitIsoDate, todayIso } from "../lib/dates";

export interface CalendarProps {
  selected?: string | null;
  onSelect: (date: string) => void;
  min?: string;
  max?: string;
  className?: string;
}

const WEEKDAYS = ["S", "M", "T", "W", "T", "F", "S"];
const MONTH_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const MONTH_LONG = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

/** Weekday (0 = Sunday) of a calendar day, computed without the Date type's two-digit-year quirks. */
function weekday(year: number, month: number, day: number): number {
  const t = [0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4];
  const y = month < 3 ? year - 1 : year;
  return (y + Math.floor(y / 4) - Math.floor(y / 100) + Math.floor(y / 400) + t[month - 1] + day) % 7;
}

export function Calendar({ selected, onSelect, min, max, className }: CalendarProps) {
  const today = todayIso();
  const sel = selected ? splitIsoDate(selected) : null;
  const start = sel ?? splitIsoDate(today)!;
  const [year, setYear] = useState(start.year);
  const [month, setMonth] = useState(start.month);
  const [mode, setMode] = useState<"days" | "months">("days");

  const shiftMonth = (delta: 1 | -1) => {
    let m = month + delta;
    let y = year;
    if (m < 1) {
      m = 12;
      y -= 1;
    } else if (m > 12) {
      m = 1;
      y += 1;
    }
    setMonth(m);
    setYear(y);
  };

  const navBtn =
    "grid size-8 place-items-center rounded-lg text-navy transition-colors hover:bg-tint focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/40";

  const lead = weekday(year, month, 1);
  const count = daysInMonth(year, month);

  return (
    <div
      className={cn(
        "w-64 rounded-2xl border border-line bg-white/95 p-3 text-navy shadow-[0_16px_40px_-12px_rgba(25,39,95,0.35)] backdrop-blur",
        className,
      )}
      role="dialog"
      aria-label="Calendar"
    >
      {mode === "days" ? (
        <>
          <div className="mb-2 flex items-center justify-between">
            <button type="button" className={navBtn} aria-label="Previous month" onClick={() => shiftMonth(-1)}>
              <ChevronLeft className="size-4" />
            </button>
            <button
              type="button"
              className="rounded-lg px-2 py-1 text-sm font-semibold hover:bg-tint"
              onClick={() => setMode("months")}
            >
              {MONTH_LONG[month - 1]} {year}
            </button>
            <button type="button" className={navBtn} aria-label="Next month" onClick={() => shiftMonth(1)}>
              <ChevronRight className="size-4" />
            </button>
          </div>
          <div className="grid grid-cols-7 gap-0.5 text-center">
            {WEEKDAYS.map((d, i) => (
              <div key={i} className="pb-1 text-[11px] font-medium text-dim">
                {d}
              </div>
            ))}
            {Array.from({ length: lead }, (_, i) => (
              <div key={`b${i}`} />
            ))}
            {Array.from({ length: count }, (_, i) => {
              const day = i + 1;
              const iso = isoDate(year, month, day);
              const isSel = iso === selected;
              const isToday = iso === today;
              const off = (min !== undefined && iso < min) || (max !== undefined && iso > max);
              return (
                <button
                  key={iso}
                  type="button"
                  disabled={off}
                  aria-label={iso}
                  aria-pressed={isSel}
                  onClick={() => onSelect(iso)}
                  className={cn(
                    "grid h-8 place-items-center rounded-lg text-[13px] transition-colors",
                    isSel ? "bg-navy font-semibold text-white" : "hover:bg-tint",
                    !isSel && isToday && "ring-1 ring-navy/40",
                    off && "cursor-not-allowed opacity-30 hover:bg-transparent",
                  )}
                >
                  {day}
                </button>
              );
            })}
          </div>
        </>
      ) : (
        <>
          <div className="mb-2 flex items-center justify-between">
            <button type="button" className={navBtn} aria-label="Previous year" onClick={() => setYear(year - 1)}>
              <ChevronLeft className="size-4" />
            </button>
            <span className="text-sm font-semibold">{year}</span>
            <button type="button" className={navBtn} aria-label="Next year" onClick={() => setYear(year + 1)}>
              <ChevronRight className="size-4" />
            </button>
          </div>
          <div className="grid grid-cols-3 gap-1">
            {MONTH_SHORT.map((name, i) => {
              const isSel = sel !== null && sel.year === year && sel.month === i + 1;
              return (
                <button
                  key={name}
                  type="button"
                  onClick={() => {
                    setMonth(i + 1);
                    setMode("days");
                  }}
                  className={cn(
                    "h-9 rounded-lg text-[13px] transition-colors",
                    isSel ? "bg-navy font-semibold text-white" : "hover:bg-tint",
                  )}
                >
                  {name}
                </button>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}
