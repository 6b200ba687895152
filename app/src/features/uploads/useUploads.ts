import { useCallback, useState } from "react";
import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast, toastFailure } from "../../shared/lib/toast";
import { ipc } from "../../shared/lib/ipc";
import type { Json, UploadRow, UploadsListResult, UploadsQuery } from "../../shared/lib/types";
import { COLUMNS_STORAGE_KEY, DEFAULT_COLUMNS, parseStoredColumns, readableUploadsPage, type UploadColumnKey } from "./uploadsUi";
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
    queryFn: async () => readableUploadsPage(await ipc.uploadsList(query)),
    placeholderData: keepPreviousData,
    retry: false,
    refetchInterval: (q) =>
      q.state.data?.data?.some((r) => r.parser_status === "in_queue") ? 4000 : false,
  });
}

const FRESH = 30_000;

/** Invoice id to the ledger it was posted to, from this machine's memory. */
export function usePushedLedgers() {
  const companyId = useActiveCompanyId();
  return useQuery<Record<string, string>>({
    queryKey: ["uploads-pushed", companyId],
    queryFn: () => ipc.uploadsPushed(),
    staleTime: FRESH,
    retry: false,
  });
}

/** Invoice id to its saved line classifications. */
export function useLineMetaMap() {
  const companyId = useActiveCompanyId();
  return useQuery<Record<string, Json>>({
    queryKey: ["uploads-line-meta", companyId],
    queryFn: () => ipc.uploadsLineMetaMap(),
    staleTime: FRESH,
    retry: false,
  });
}

/** Vendor GSTIN to the ledger last used for it. */
export function useVendorLedgers() {
  const companyId = useActiveCompanyId();
  return useQuery<Record<string, string>>({
    queryKey: ["vendor-ledgers", companyId],
    queryFn: () => ipc.uploadsVendorLedgers(),
    staleTime: FRESH,
    retry: false,
  });
}

/** Retry parsing, delete and bulk delete; each refreshes every uploads list. */
export function useUploadActions() {
  const client = useQueryClient();
  const done = (message: string) => {
    toast.success(message);
    void client.invalidateQueries({ queryKey: ["uploads"] });
  };
  const retry = useMutation({
    mutationFn: (id: string) => ipc.uploadsRetry(id),
    onSuccess: () => done("Parsing restarted"),
    onError: (err) => toastFailure(err, "Could not retry parsing"),
  });
  const remove = useMutation({
    mutationFn: (id: string) => ipc.uploadsDelete(id),
    onSuccess: () => done("Upload deleted"),
    onError: (err) => toastFailure(err, "Could not delete the upload"),
  });
  const bulkRemove = useMutation({
    mutationFn: (ids: number[]) => ipc.uploadsBulkDelete(ids),
    onSuccess: (_r, ids) => done(`${ids.length} ${ids.length === 1 ? "upload" : "uploads"} deleted`),
    onError: (err) => toastFailure(err, "Could not delete the uploads"),
  });
  return { retry, remove, bulkRemove };
}

function store(keys: Set<UploadColumnKey>): void {
  try {
    localStorage.setItem(COLUMNS_STORAGE_KEY, JSON.stringify([...keys]));
  } catch {
    // A full or refused storage only loses the choice for the next start.
  }
}

/** The visible optional columns, remembered in local storage. */
export function useUploadColumns() {
  const [visible, setVisible] = useState<Set<UploadColumnKey>>(() => {
    try {
      return parseStoredColumns(localStorage.getItem(COLUMNS_STORAGE_KEY));
    } catch {
      return new Set(DEFAULT_COLUMNS);
    }
  });
  const toggle = useCallback((key: UploadColumnKey) => {
    setVisible((v) => {
      const next = new Set(v);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      store(next);
      return next;
    });
  }, []);
  const reset = useCallback(() => {
    const next = new Set(DEFAULT_COLUMNS);
    store(next);
    setVisible(next);
  }, []);
  return { visible, toggle, reset };
}
