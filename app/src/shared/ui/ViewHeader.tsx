import type { ReactNode } from "react";

/** The title row of a view in the content area. */
export function ViewHeader({ title, subtitle, actions }: { title: string; subtitle: string; actions?: ReactNode }) {
  return (
    <header className="flex shrink-0 items-end justify-between gap-4 px-8 pt-7 pb-5">
      <div>
        <h1 className="text-[22px] font-semibold tracking-tight text-navy">{title}</h1>
        <p className="mt-1 text-sm text-muted">{subtitle}</p>
      </div>
      {actions}
    </header>
  );
}
