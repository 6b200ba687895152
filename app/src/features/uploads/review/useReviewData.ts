// The lookups the review reads, cached per active company under the keys every uploads screen shares.
import { useQuery } from "@tanstack/react-query";
import { ipc } from "../../../shared/lib/ipc";
import type { JsonObject, LedgerOption, ReviewKind } from "../../../shared/lib/types";
import { useActiveCompanyId } from "../../company";

const FIVE_MINUTES = 5 * 60 * 1000;

export function useTallyLedgers(enabled: boolean) {
  const companyId = useActiveCompanyId();
  return useQuery<LedgerOption[]>({
    queryKey: ["tally-ledgers", companyId],
    queryFn: () => ipc.tallyLedgers(),
    enabled,
    staleTime: FIVE_MINUTES,
    retry: false,
  });
}

export function useParty(kind: "vendor" | "client", companyId: number | null, id: string) {
  return useQuery<JsonObject>({
    queryKey: [kind === "client" ? "upload-client" : "upload-vendor", companyId, id],
    queryFn: () => (kind === "client" ? ipc.uploadsClient(id) : ipc.uploadsVendor(id)),
    enabled: id !== "",
    staleTime: FIVE_MINUTES,
    retry: false,
  });
}

export function useInvoice(companyId: number | null, kind: ReviewKind, id: string, opts: { enabled?: boolean; poll?: boolean; staleTime?: number }) {
  return useQuery<JsonObject>({
    queryKey: ["upload-invoice", companyId, kind, id],
    queryFn: () => ipc.uploadsInvoice(kind, id),
    enabled: opts.enabled ?? true,
    retry: false,
    refetchInterval: opts.poll ? 3000 : false,
    ...(opts.staleTime !== undefined ? { staleTime: opts.staleTime } : {}),
  });
}
