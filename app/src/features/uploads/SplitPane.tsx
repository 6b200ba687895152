import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "../../shared/lib/cn";
import { clampSplit, initialSplit, SPLIT_KEY } from "./documentUi";

function stored(): string | null {
  try {
    return localStorage.getItem(SPLIT_KEY);
  } catch {
    return null;
  }
}

/** A document pane and a form pane with a draggable divider whose place is remembered. */
export function SplitPane({ left, right }: { left: ReactNode; right: ReactNode }) {
  const [pct, setPct] = useState(() => initialSplit(stored()));
  const [dragging, setDragging] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef(pct);
  latest.current = pct;

  const onMove = useCallback((e: MouseEvent) => {
    const r = box.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return;
    setPct(clampSplit(((e.clientX - r.left) / r.width) * 100));
  }, []);

  useEffect(() => {
    if (!dragging) return;
    const body = document.body.style;
    const old = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const onUp = () => {
      setDragging(false);
      try {
        localStorage.setItem(SPLIT_KEY, String(Math.round(latest.current)));
      } catch {
        // Not remembered; the divider still works.
      }
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      body.cursor = old.cursor;
      body.userSelect = old.userSelect;
    };
  }, [dragging, onMove]);

  return (
    <div ref={box} className="flex h-full min-h-0 w-full">
      <div className="min-w-0" style={{ width: `${pct}%` }}>
        {left}
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Drag to resize"
        aria-valuenow={Math.round(pct)}
        onMouseDown={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
        className="group relative w-px shrink-0 cursor-col-resize bg-line"
      >
        <span className="absolute inset-y-0 -right-2 -left-2" />
        <span className={cn("absolute top-1/2 left-1/2 h-10 w-1.5 -translate-x-1/2 -translate-y-1/2 rounded-full bg-navy/40 opacity-0 transition-opacity group-hover:opacity-100", dragging && "opacity-100")} />
      </div>
      <div className="min-w-0 flex-1">{right}</div>
    </div>
  );
}
