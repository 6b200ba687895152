import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { sanitizeIntegrationName } from "../../shared/lib/integration";
import { ipc } from "../../shared/lib/ipc";
import type { AuthCompany, NewCompanyInput } from "../../shared/lib/types";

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

/**
 * Creates the company (the back end makes it active), then, best effort and silently, binds the company
 * open in Tally to it and starts its first push rather than waiting for the automatic sync.
 */
export async function createCompanyFlow(input: NewCompanyInput): Promise<AuthCompany> {
  const company = await ipc.authCreateCompany(input);
  try {
    const link = await ipc.tallyLinkStatus();
    if (link.open_company && link.open_company_guid) {
      await ipc.tallyConnect(sanitizeIntegrationName(link.open_company), company.id);
      await ipc.tallyPushStart();
    }
  } catch {
    // The automatic sync or the user's own sync picks the company up once the binding gate matches.
  }
  return company;
}

export function useCreateCompany() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: createCompanyFlow,
    onSuccess: (company) => rescopeToCompany(client, company),
  });
}

export const OPEN_COMPANY_PROFILE_KEY = ["open-company-profile"] as const;

/** The profile of the company open in Tally, asked again at every opening of the dialog. */
export function useOpenCompanyProfile() {
  return useQuery({
    queryKey: OPEN_COMPANY_PROFILE_KEY,
    queryFn: () => ipc.tallyOpenCompanyProfile(),
    staleTime: 0,
    retry: false,
  });
}
