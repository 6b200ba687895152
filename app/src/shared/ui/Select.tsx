import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Check, ChevronDown } from "lucide-react";
import { cn } from "../lib/cn";

export interface SelectOption {
  value: string | number;
  label: string;
  disabled?: boolean;
}

export interface SelectProps {
  value: string | number | null | undefined;
  onChange: (value: string | number) => void;
  options: SelectOption[];
  placeholder?: string;
  disabled?: boolean;
  compact?: boolean;
  ariaLabel?: string;
  className?: string;
}

const GAP = 4;
const EDGE = 8;
const MAX_HEIGHT = 288;
const MIN_HEIGHT = 120;
const FLIP_BELOW = 160;

export interface ListPlacement {
  /** Opening downward: the list's top edge, from the window's top. */
  top?: number;
  /**
   * Opening upward: the list's bottom edge, from the window's bottom. Anchoring that edge keeps a list
   * shorter than its maximum height right above the trigger instead of floating off it.
   */
  bottom?: number;
  left: number;
  width: number;
  maxHeight: number;
  upward: boolean;
}

/**
 * Where the open list goes: below the trigger unless the space there is under 160 px and the space above
 * is larger; at most 288 px high and at least 120 px, else the chosen side's space; 4 px off the trigger.
 */
export function placeList(
  rect: { top: number; bottom: number; left: number; width: number },
  viewportHeight: number,
): ListPlacement {
  const below = viewportHeight - rect.bottom - EDGE;
  const above = rect.top - EDGE;
  const upward = below < FLIP_BELOW && above > below;
  const space = upward ? above : below;
  const maxHeight = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, space));
  const edge = upward ? { bottom: viewportHeight - rect.top + GAP } : { top: rect.bottom + GAP };
  return { ...edge, left: rect.left, width: rect.width, maxHeight, upward };
}

/** The next enabled option from `from` in direction `step`, wrapping; -1 when every option is disabled. */
export function nextEnabled(options: SelectOption[], from: number, step: 1 | -1): number {
  const n = options.length;
  if (n === 0) return -1;
  let i = from;
  for (let tries = 0; tries < n; tries++) {
    i = (((i + step) % n) + n) % n;
    if (!options[i].disabled) return i;
  }
  return -1;
}

export function Select({
  value,
  onChange,
  options,
  placeholder = "Select…",
  disabled = false,
  compact = false,
  ariaLabel,
  className,
}: SelectProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [placement, setPlacement] = useState<ListPlacement | null>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const listId = useId();

  const selectedIndex = options.findIndex((o) => o.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const reposition = useCallback(() => {
    const el = triggerRef.current;
    if (!el) return;
    setPlacement(placeList(el.getBoundingClientRect(), window.innerHeight));
  }, []);

  const openList = useCallback(() => {
    if (disabled) return;
    reposition();
    setHighlight(selectedIndex);
    setOpen(true);
  }, [disabled, reposition, selectedIndex]);

  const close = useCallback(() => {
    setOpen(false);
    setHighlight(-1);
  }, []);

  const pick = useCallback(
    (index: number) => {
      const opt = options[index];
      if (!opt || opt.disabled) return;
      close();
      if (opt.value !== value) onChange(opt.value);
    },
    [options, value, onChange, close],
  );

  // Follow the trigger while open: any scrolling container or a resize moves it.
  useLayoutEffect(() => {
    if (!open) return;
    reposition();
    window.addEventListener("scroll", reposition, true);
    window.addEventListener("resize", reposition);
    return () => {
      window.removeEventListener("scroll", reposition, true);
      window.removeEventListener("resize", reposition);
    };
  }, [open, reposition]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent | MouseEvent) => {
      const t = e.target as Node;
      if (triggerRef.current?.contains(t) || listRef.current?.contains(t)) return;
      close();
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("mousedown", onDown);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("mousedown", onDown);
    };
  }, [open, close]);

  useEffect(() => {
    if (!open || highlight < 0) return;
    const el = listRef.current?.querySelector<HTMLElement>(`[data-index="${highlight}"]`);
    el?.scrollIntoView?.({ block: "nearest" });
  }, [open, highlight]);

  useEffect(() => {
    if (disabled && open) close();
  }, [disabled, open, close]);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (disabled) return;
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(e.key)) {
        e.preventDefault();
        openList();
      }
      return;
    }
    switch (e.key) {
      case "Escape":
        e.preventDefault();
        close();
        break;
      case "ArrowDown":
      case "ArrowUp": {
        e.preventDefault();
        const step = e.key === "ArrowDown" ? 1 : -1;
        const start = highlight >= 0 ? highlight : step === 1 ? -1 : options.length;
        const next = nextEnabled(options, start, step);
        if (next >= 0) setHighlight(next);
        break;
      }
      case "Enter":
      case " ":
        e.preventDefault();
        if (highlight >= 0) pick(highlight);
        break;
      case "Tab":
        close();
        break;
    }
  };

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        role="combobox"
        aria-label={ariaLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && highlight >= 0 ? `${listId}-${highlight}` : undefined}
        disabled={disabled}
        onClick={() => (open ? close() : openList())}
        onKeyDown={onKeyDown}
        className={cn(
          "flex w-full items-center justify-between gap-2 rounded-lg border border-line bg-white text-left text-navy",
          "transition-colors duration-150 outline-none hover:border-[#b9c3e3]",
          "focus-visible:border-accent focus-visible:ring-2 focus-visible:ring-accent/40",
          compact ? "h-8 px-2.5 text-[13px]" : "h-[45px] px-3.5 text-sm",
          disabled && "cursor-not-allowed bg-slate-50 opacity-60",
          open && "border-accent ring-2 ring-accent/40",
          className,
        )}
      >
        <span className={cn("truncate", !selected && "text-dim")}>{selected ? selected.label : placeholder}</span>
        <ChevronDown
          aria-hidden
          className={cn("size-4 shrink-0 text-muted transition-transform duration-150", open && "rotate-180")}
        />
      </button>
      {open && placement &&
        createPortal(
          <ul
            ref={listRef}
            id={listId}
            role="listbox"
            aria-label={ariaLabel}
            style={{
              position: "fixed",
              top: placement.top,
              bottom: placement.bottom,
              left: placement.left,
              width: placement.width,
              maxHeight: placement.maxHeight,
            }}
            className="z-[1000] overflow-auto rounded-xl border border-line bg-white p-1 shadow-[0_12px_32px_-8px_rgba(25,39,95,0.28)]"
          >
            {options.length === 0 ? (
              <li className="px-3 py-2.5 text-sm text-dim">No options available</li>
            ) : (
              options.map((opt, i) => {
                const isSelected = i === selectedIndex;
                return (
                  <li
                    key={`${typeof opt.value}:${opt.value}`}
                    id={`${listId}-${i}`}
                    data-index={i}
                    role="option"
                    aria-selected={isSelected}
                    aria-disabled={opt.disabled || undefined}
                    onPointerEnter={() => setHighlight(i)}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => pick(i)}
                    className={cn(
                      "flex cursor-pointer items-center justify-between gap-2 rounded-lg px-3 text-navy",
                      compact ? "py-1.5 text-[13px]" : "py-2 text-sm",
                      i === highlight && !opt.disabled && "bg-accent/10",
                      isSelected && "font-semibold text-accent",
                      opt.disabled && "cursor-not-allowed opacity-40",
                    )}
                  >
                    <span className="truncate">{opt.label}</span>
                    {isSelected && <Check aria-hidden className="size-4 shrink-0" />}
                  </li>
                );
              })
            )}
          </ul>,
          document.body,
        )}
    </>
  );
}
