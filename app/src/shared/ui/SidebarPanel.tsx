// The building blocks of the sidebar's panel bodies, which each feature draws for its own section.
import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { cn } from "../lib/cn";

export function PanelTitle({ children }: { children: ReactNode }) {
  return <h2 className="px-2 pt-1 pb-2 text-[11px] font-semibold tracking-wider text-white/45 uppercase">{children}</h2>;
}

export function PanelRow({
  icon: Icon,
  label,
  active,
  onClick,
  badge,
}: {
  icon: LucideIcon;
  label: string;
  active?: boolean;
  onClick: () => void;
  badge?: number | null;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? "true" : undefined}
      className={cn(
        "flex w-full items-center gap-2.5 rounded-lg px-2.5 py-2 text-left text-[13px] font-medium transition-colors duration-150",
        active ? "bg-accent font-bold text-white" : "text-white/85 hover:bg-white/[0.07]",
      )}
    >
      <Icon aria-hidden className="size-4 shrink-0" />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {badge ? (
        <span className={cn("rounded-full px-1.5 text-[10px] font-semibold tabular-nums", active ? "bg-white/25" : "bg-white/10")}>
          {badge}
        </span>
      ) : null}
    </button>
  );
}
