import { useQuery } from "@tanstack/react-query";
import { IpcError } from "../../shared/lib/errors";
import { ipc } from "../../shared/lib/ipc";
import { useAuth } from "../auth";
import { useActiveCompanyId } from "../company";

export const DASHBOARD_KEY = "dashboard";

/** One section of the active company's dashboard, cached per company and section for 60 s. */
export function useDashboardSection(section: string) {
  const companyId = useActiveCompanyId();
  return useQuery({
    queryKey: [DASHBOARD_KEY, companyId, section],
    queryFn: async () => {
      try {
        return await ipc.dashboardSection<unknown>(section);
      } catch (err) {
        if (err instanceof IpcError && err.type === "unauthenticated") useAuth.getState().expireSession();
        throw err;
      }
    },
    staleTime: 60_000,
    retry: false,
    refetchOnWindowFocus: false,
  });
}

export function isNoCompany(err: unknown): boolean {
  return err instanceof IpcError && err.code === "VQ-DASH-NO-COMPANY";
}
