import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { ipc } from "../../shared/lib/ipc";
import type { AuthCompany } from "../../shared/lib/types";

const FIVE_MINUTES = 5 * 60 * 1000;

export const ACTIVE_COMPANY_KEY = ["active-company"] as const;

/** The company that scopes the workspace (or null), as the back end keeps it. */
export function useActiveCompany() {
  return useQuery({
    queryKey: ACTIVE_COMPANY_KEY,
    queryFn: () => ipc.tallyActiveCompany(),
    staleTime: FIVE_MINUTES,
    retry: false,
  });
}

/** The companies of the signed-in account. */
export function useAuthCompanies() {
  return useQuery({
    queryKey: ["auth-companies"],
    queryFn: () => ipc.authCompanies(),
    staleTime: FIVE_MINUTES,
    retry: false,
  });
}

/** The active company's id for query keys, or null. */
export function useActiveCompanyId(): number | null {
  return useActiveCompany().data?.id ?? null;
}

/** Writes the new active company into the cache and refreshes everything that depends on it. */
export function rescopeToCompany(client: QueryClient, company: AuthCompany): void {
  client.setQueryData(ACTIVE_COMPANY_KEY, company);
  for (const key of [
    "active-company",
    "auth-companies",
    "dashboard",
    "tally-push-history",
    "tally-push-status",
    "tally-link-status",
  ]) {
    void client.invalidateQueries({ queryKey: [key] });
  }
}

export function useSetActiveCompany() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (companyId: number) => ipc.tallySetActiveCompany(companyId),
    onSuccess: (company) => rescopeToCompany(client, company),
  });
}
