import { useMemo, useState } from "react";
import { ChevronRight, Plus, Search, X } from "lucide-react";
import { toastFailure } from "../../shared/lib/toast";
import { Spinner } from "../../shared/ui/Spinner";
import { AuthLayout } from "../auth";
import { CompanyAvatar } from "./CompanyAvatar";
import { SEARCH_THRESHOLD, companyLabel, pickerInitials, pickerMatches, sortCompanies } from "./companyUi";
import { CreateCompanyDialog } from "./CreateCompanyDialog";
import { useAuthCompanies, useSetActiveCompany } from "./useCompany";

/** The full-screen company picker of the company gate. */
export function CompanySelect() {
  const companies = useAuthCompanies();
  const select = useSetActiveCompany();
  const [query, setQuery] = useState("");
  const [creating, setCreating] = useState(false);
  const list = useMemo(() => sortCompanies(companies.data ?? []), [companies.data]);
  const q = query.trim();
  const matches = q === "" ? list : list.filter((c) => pickerMatches(c, q));
  const searchable = list.length >= SEARCH_THRESHOLD;

  const pick = (id: number) => {
    if (select.isPending) return;
    select.mutate(id, { onError: (err) => toastFailure(err, "Could not select that company") });
  };

  return (
    <AuthLayout>
      <section className="flex max-h-[calc(100vh-140px)] w-full max-w-[440px] flex-col">
        <p className="text-xs font-semibold tracking-wider text-accent uppercase">Workspace</p>
        <h1 className="mt-1 text-2xl font-semibold tracking-tight text-navy">Select a company</h1>
        <p className="mt-1 text-sm text-muted">
          Choose the company you want to work with. Everything — dashboard, imports and exports — is scoped to it. You can
          switch anytime.
        </p>
        {searchable && (
          <div className="relative mt-4">
            <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-dim" />
            <input
              autoFocus
              value={query}
              aria-label="Search companies"
              placeholder={`Search ${list.length} companies…`}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && q !== "" && matches[0]) pick(matches[0].id);
                if (e.key === "Escape") setQuery("");
              }}
              className="h-11 w-full rounded-lg border border-line pr-9 pl-9 text-sm text-navy outline-none focus:border-navy focus:ring-2 focus:ring-accent"
            />
            {query !== "" && (
              <button
                type="button"
                aria-label="Clear search"
                onClick={() => setQuery("")}
                className="absolute top-1/2 right-2 grid size-7 -translate-y-1/2 place-items-center rounded-md text-dim hover:text-navy"
              >
                <X aria-hidden className="size-4" />
              </button>
            )}
          </div>
        )}
        <div role="list" aria-label="Companies" className="mt-4 flex min-h-0 flex-col gap-2 overflow-y-auto pr-1">
          {companies.isPending ? (
            <div className="flex items-center gap-3 py-6 text-sm text-muted">
              <Spinner size={20} /> Loading your companies…
            </div>
          ) : list.length === 0 ? (
            <p className="rounded-xl bg-tint p-4 text-sm text-muted">
              No companies are available for your account. Please contact your administrator.
            </p>
          ) : matches.length === 0 ? (
            <p className="rounded-xl bg-tint p-4 text-sm text-muted">No companies match “{q}”.</p>
          ) : (
            matches.map((c) => (
              <button
                key={c.id}
                role="listitem"
                type="button"
                disabled={select.isPending}
                onClick={() => pick(c.id)}
                className="flex items-center gap-3 rounded-xl border border-line px-4 py-3 text-left transition-colors hover:border-accent hover:bg-accent/5 disabled:opacity-60"
              >
                <CompanyAvatar name={c.name ?? ""} initials={pickerInitials(c.name)} className="size-9 text-[13px]" />
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-2">
                    <span className="truncate text-sm font-semibold text-navy">{companyLabel(c)}</span>
                    {c.is_default && (
                      <span className="rounded-full bg-accent/15 px-1.5 py-0.5 text-[10px] font-semibold text-[#c2410c]">Default</span>
                    )}
                  </span>
                  {c.company_seo && <span className="block truncate text-xs text-dim">{c.company_seo}</span>}
                </span>
                {select.isPending && select.variables === c.id ? <Spinner size={16} /> : <ChevronRight aria-hidden className="size-4 text-dim" />}
              </button>
            ))
          )}
        </div>
        {!companies.isPending && (
          <>
            <button
              type="button"
              onClick={() => setCreating(true)}
              className="mt-3 flex h-11 shrink-0 items-center justify-center gap-2 rounded-xl border border-dashed border-line text-sm font-semibold text-navy transition-colors hover:border-accent hover:text-accent"
            >
              <Plus aria-hidden className="size-4" /> Create a new company
            </button>
            <p className="mt-3 shrink-0 text-center text-xs text-dim">
              {q !== "" && list.length > 0
                ? `Showing ${matches.length} of ${list.length} companies.`
                : "Showing the companies your account can access."}
            </p>
          </>
        )}
      </section>
      {creating && <CreateCompanyDialog onClose={() => setCreating(false)} />}
    </AuthLayout>
  );
}
