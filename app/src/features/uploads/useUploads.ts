import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { ipc } from "../../shared/lib/ipc";
import type { UploadRow, UploadsListResult, UploadsQuery } from "../../shared/lib/types";
import { useActiveCompanyId } from "../company";

/** The invoice id of an upload row: its resource slug, else its resource id as text, else null. */
export function invoiceIdOf(row: Pick<UploadRow, "resource_slug" | "resource_id">): string | null {
  if (row.resource_slug) return row.resource_slug;
  if (row.resource_id !== null && row.resource_id !== undefined && String(row.resource_id) !== "") {
    return String(row.resource_id);
  }
  return null;
}

/** The uploads list for a query; polled every 4 s while any row is still queued for parsing. */
export function useUploadsList(query: UploadsQuery) {
  const companyId = useActiveCompanyId();
  return useQuery<UploadsListResult>({
    queryKey: ["uploads", companyId, query],
    queryFn: () => ipc.uploadsList(query),
    placeholderData: keepPreviousData,
    retry: false,
    refetchInterval: (q) =>
      q.state.data?.data?.some((r) => r.parser_status === "in_queue") ? 4000 : false,
  });
}
