import { useState, type ReactNode } from "react";
import { BadgeCheck, Check, ChevronDown, Plus, Search } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { toastFailure } from "../../shared/lib/toast";
import type { AuthCompany } from "../../shared/lib/types";
import { CompanyAvatar } from "./CompanyAvatar";
import { companyLabel, switcherInitials, switcherMatches, titleCase } from "./companyUi";
import { CreateCompanyDialog } from "./CreateCompanyDialog";
import { useActiveCompany, useAuthCompanies, useSetActiveCompany } from "./useCompany";

function Gstin({ gst }: { gst: string }) {
  return (
    <span className="inline-flex items-center gap-1 font-mono text-[11px] text-muted">
      {gst}
      <BadgeCheck aria-label="GSTIN on record" className="size-3.5 text-[#16a34a]" />
    </span>
  );
}

/**
 * The company switcher of the top bar. `onBeforeSwitch` runs before another company is requested (the shell
 * returns to its overview); `badge` is drawn beside the name (the plan).
 */
export function CompanySwitcher({ onBeforeSwitch, badge }: { onBeforeSwitch?: () => void; badge?: ReactNode }) {
  const active = useActiveCompany().data ?? null;
  const companies = useAuthCompanies();
  const select = useSetActiveCompany();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [creating, setCreating] = useState(false);

  const name = active ? companyLabel(active) : "Select company";
  const list = companies.data ?? [];
  const rows = query.trim() === "" ? list : list.filter((c) => switcherMatches(c, query));

  const close = () => {
    setOpen(false);
    setQuery("");
  };

  const choose = (c: AuthCompany) => {
    close();
    if (active && c.id === active.id) return;
    onBeforeSwitch?.();
    select.mutate(c.id, { onError: (err) => toastFailure(err, "Could not switch company") });
  };

  return (
    <div className="relative">
      <button
        type="button"
        title={name}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
        className="flex h-9 max-w-[360px] items-center gap-2 rounded-xl border border-line bg-white pr-2.5 pl-1.5 text-sm text-navy transition-colors hover:bg-tint"
      >
        <CompanyAvatar name={name} initials={switcherInitials(name)} className="size-7 text-[11px]" />
        <span className="truncate font-medium">{titleCase(name)}</span>
        {badge}
        {active?.gst && (
          <span className="hidden xl:inline-flex">
            <Gstin gst={active.gst} />
          </span>
        )}
        <ChevronDown aria-hidden className={cn("size-4 shrink-0 text-dim transition-transform", open && "rotate-180")} />
      </button>
      {open && (
        <>
          <button type="button" aria-label="Close menu" onClick={close} className="fixed inset-0 z-[700] cursor-default" />
          <div
            role="dialog"
            aria-label="Your Companies"
            className="absolute top-full right-0 z-[710] mt-2 flex max-h-[470px] w-[380px] flex-col overflow-hidden rounded-2xl border border-line bg-white shadow-[0_24px_60px_-20px_rgba(25,39,95,0.45)]"
          >
            <div className="border-b border-line p-4">
              <h2 className="text-sm font-semibold text-navy">Your Companies</h2>
              <div className="relative mt-3">
                <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-dim" />
                <input
                  autoFocus
                  value={query}
                  aria-label="Search by Company or GSTIN"
                  placeholder="Search by Company or GSTIN"
                  onChange={(e) => setQuery(e.target.value)}
                  className="h-9 w-full rounded-lg border border-line pr-3 pl-9 text-sm text-navy outline-none focus:border-navy focus:ring-2 focus:ring-accent"
                />
              </div>
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto p-2">
              {rows.length === 0 ? (
                <p className="px-3 py-6 text-center text-sm text-muted">
                  No companies found{query.trim() !== "" ? ` matching “${query}”` : ""}.
                </p>
              ) : (
                rows.map((c) => {
                  const current = active?.id === c.id;
                  const label = companyLabel(c);
                  return (
                    <button
                      key={c.id}
                      type="button"
                      disabled={select.isPending}
                      aria-current={current ? "true" : undefined}
                      onClick={() => choose(c)}
                      className={cn(
                        "flex w-full items-center gap-3 rounded-xl px-3 py-2.5 text-left transition-colors disabled:opacity-60",
                        current ? "bg-accent/10" : "hover:bg-tint",
                      )}
                    >
                      <CompanyAvatar name={label} initials={switcherInitials(label)} className="size-8 text-[12px]" />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-sm font-medium text-navy">{label}</span>
                        {c.gst && <Gstin gst={c.gst} />}
                      </span>
                      {current && <Check aria-label="Active company" className="size-4 text-accent" />}
                    </button>
                  );
                })
              )}
            </div>
            <div className="border-t border-line p-2">
              <button
                type="button"
                onClick={() => {
                  close();
                  setCreating(true);
                }}
                className="flex h-10 w-full items-center justify-center gap-2 rounded-xl border border-dashed border-line text-sm font-semibold text-navy transition-colors hover:border-accent hover:text-accent"
              >
                <Plus aria-hidden className="size-4" /> Add Company
              </button>
            </div>
          </div>
        </>
      )}
      {creating && <CreateCompanyDialog onClose={() => setCreating(false)} />}
    </div>
  );
}
