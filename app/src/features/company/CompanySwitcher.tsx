import { ChevronDown } from "lucide-react";
import { useActiveCompany } from "./useCompany";

/** The company switcher at the right of the top bar. */
export function CompanySwitcher() {
  const company = useActiveCompany().data ?? null;
  const name = company?.name ?? "Select company";
  const initials =
    name
      .trim()
      .split(/\s+/)
      .slice(0, 2)
      .map((w) => w[0] ?? "")
      .join("")
      .toUpperCase() || "?";
  return (
    <button
      type="button"
      title={name}
      className="flex h-9 max-w-[280px] items-center gap-2 rounded-xl border border-line bg-white pr-2.5 pl-1.5 text-sm text-navy transition-colors hover:bg-tint"
    >
      <span className="grid size-7 shrink-0 place-items-center rounded-lg bg-navy text-[11px] font-semibold text-white">
        {initials}
      </span>
      <span className="truncate font-medium">{name}</span>
      {company?.gst && <span className="hidden font-mono text-[11px] text-muted xl:inline">{company.gst}</span>}
      <ChevronDown aria-hidden className="size-4 shrink-0 text-dim" />
    </button>
  );
}
