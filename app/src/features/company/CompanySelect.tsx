import { Building2, ChevronRight } from "lucide-react";
import { errorMessage } from "../../shared/lib/errors";
import { toast } from "../../shared/lib/toast";
import { Spinner } from "../../shared/ui/Spinner";
import { useAuthCompanies, useSetActiveCompany } from "./useCompany";

/** The first-run company picker. */
export function CompanySelect() {
  const companies = useAuthCompanies();
  const select = useSetActiveCompany();
  const list = companies.data ?? [];

  const pick = (id: number) =>
    select.mutate(id, {
      onError: (err) => toast.error(errorMessage(err, "Could not select that company")),
    });

  return (
    <main className="grid h-full place-items-center bg-gradient-to-br from-tint via-white to-[#fff3eb] p-6">
      <section className="w-full max-w-[440px] rounded-3xl border border-line bg-white p-8 shadow-[0_24px_60px_-24px_rgba(25,39,95,0.35)]">
        <p className="text-xs font-semibold tracking-wider text-accent uppercase">Workspace</p>
        <h1 className="mt-1 text-2xl font-semibold tracking-tight text-navy">Select a company</h1>
        <p className="mt-1 text-sm text-muted">
          Choose the company you want to work with. Everything — dashboard, imports and exports — is scoped to it.
          You can switch anytime.
        </p>
        <div className="mt-5 flex flex-col gap-2">
          {companies.isPending ? (
            <div className="flex items-center gap-3 py-6 text-sm text-muted">
              <Spinner size={20} /> Loading your companies…
            </div>
          ) : list.length === 0 ? (
            <p className="rounded-xl bg-tint p-4 text-sm text-muted">
              No companies are available for your account. Please contact your administrator.
            </p>
          ) : (
            list.map((c) => (
              <button
                key={c.id}
                type="button"
                disabled={select.isPending}
                onClick={() => pick(c.id)}
                className="flex items-center gap-3 rounded-xl border border-line px-4 py-3 text-left transition-colors hover:border-accent hover:bg-accent/5 disabled:opacity-60"
              >
                <span className="grid size-9 place-items-center rounded-lg bg-tint text-navy">
                  <Building2 className="size-4" />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm font-semibold text-navy">{c.name ?? `Company ${c.id}`}</span>
                  {c.company_seo && <span className="block truncate text-xs text-dim">{c.company_seo}</span>}
                </span>
                {select.isPending && select.variables === c.id ? (
                  <Spinner size={16} />
                ) : (
                  <ChevronRight className="size-4 text-dim" />
                )}
              </button>
            ))
          )}
        </div>
      </section>
    </main>
  );
}
