import { useEffect, useRef, type RefObject } from "react";

/**
 * While `active`, a mouse press outside `ref`'s element, or Escape when `escape` is set, calls `onDismiss`.
 * The latest `onDismiss` is used, so callers may pass a fresh function on every render.
 */
export function useDismiss(ref: RefObject<HTMLElement | null>, active: boolean, onDismiss: () => void, escape = true): void {
  const latest = useRef(onDismiss);
  latest.current = onDismiss;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) latest.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (escape && e.key === "Escape") latest.current();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [ref, active, escape]);
}
