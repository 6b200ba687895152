import { cn } from "../lib/cn";

/** The ring spinner: navy ring at 18 % with an orange top quarter, one turn every 0.7 s. */
export function Spinner({ size = 28, className, label }: { size?: number; className?: string; label?: string }) {
  return (
    <span
      role={label ? "status" : undefined}
      aria-label={label}
      className={cn("inline-block animate-[spin_0.7s_linear_infinite] rounded-full border-[3px] border-navy/[0.18] border-t-accent", className)}
      style={{ width: size, height: size }}
    />
  );
}
