import { lazy, Suspense, useEffect, useMemo, useState } from "react";
import { Info, Loader2, Search, Upload } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { errorMessage } from "../../shared/lib/errors";
import { toast } from "../../shared/lib/toast";
import type { UploadRow } from "../../shared/lib/types";
import { Spinner } from "../../shared/ui/Spinner";
import { QuotaBanner, useFeatureAccess } from "../billing";
import { useActiveCompany } from "../company";
import { useUploadFlow } from "./uploadFlow";
import { invoiceIdOf, useLineMetaMap, usePushedLedgers, useUploadActions, useUploadColumns, useUploadsList } from "./useUploads";
import { useUploadsUi, type ReviewTarget, type UploadsStatusFilter } from "./useUploadsUi";
import { fmtAverageParsing, fmtInt, kindOfRow, PAGE_SIZES, paging, searchRows, statValue } from "./uploadsUi";
import { ColumnsMenu, VelqUploadsTable } from "./VelqUploadsTable";

// The review and its document viewer (with the PDF renderer) load only when a review first opens.
const UploadReview = lazy(() => import("./review/PurchaseInvoiceReview"));
const WorkbenchView = lazy(() => import("./workbench/WorkbenchView"));

const TABS: { label: string; status: UploadsStatusFilter }[] = [
  { label: "All", status: "" },
  { label: "Pending Review", status: "pending" },
  { label: "Approved", status: "approved" },
  { label: "Rejected", status: "denied" },
];

function StatCard({ label, value, tip }: { label: string; value: string; tip: string }) {
  return (
    <div data-testid="stat-card" className="min-w-0 rounded-2xl border border-line bg-white px-4 py-3.5">
      <p className="flex items-center gap-1.5 text-xs font-medium text-muted">
        {label}
        <span title={tip} aria-label={tip}>
          <Info aria-hidden className="size-3.5 text-dim" />
        </span>
      </p>
      <p className="mt-1.5 text-xl font-semibold tabular-nums text-navy">{value}</p>
    </div>
  );
}

/** A row's review target, or the reason it has none. */
function targetOf(row: UploadRow, companyId: number | null): ReviewTarget | "coming_soon" | "no_record" {
  const kind = kindOfRow(row.upload_type);
  if (kind !== "purchase" && kind !== "sales") return "coming_soon";
  const id = invoiceIdOf(row);
  if (id === null) return "no_record";
  return {
    kind,
    id,
    uploadId: String(row.id),
    companyId,
    alreadyPresent: row.already_present === true || row.parser_status === "duplicate",
    duplicateBillSlug: row.duplicate_bill_slug ?? null,
    name: row.name ?? null,
  };
}

/** The uploads screen: the quota, the documents list with its filters, or an open review. */
export default function UploadsView() {
  const ui = useUploadsUi();
  const activeId = useActiveCompany().data?.id ?? null;
  const flow = useUploadFlow();
  const access = useFeatureAccess("velq_uploads");
  const pushed = usePushedLedgers().data ?? {};
  const lineMeta = useLineMetaMap().data ?? {};
  const actions = useUploadActions();
  const columns = useUploadColumns();

  const [page, setPage] = useState(1);
  const [perPage, setPerPage] = useState<number>(10);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<Set<number | string>>(new Set());
  const [confirmBulk, setConfirmBulk] = useState(false);

  useEffect(() => setPage(1), [ui.status]);
  useEffect(() => {
    setSelected(new Set());
    setConfirmBulk(false);
  }, [ui.status, page, search, perPage]);

  // A review opened under another company is closed once the active company is known to differ.
  const review = ui.review;
  const reviewElsewhere = review !== null && activeId !== null && review.companyId !== activeId;
  useEffect(() => {
    if (reviewElsewhere) ui.closeReview();
  }, [reviewElsewhere, ui]);

  const query = useMemo(
    () => ({ page, per_page: perPage, ...(ui.status ? { review_status: ui.status } : {}), sort_by: "updated_at", direction: "desc" as const }),
    [page, perPage, ui.status],
  );
  const list = useUploadsList(query);
  const rows = useMemo(() => searchRows(list.data?.data ?? [], search), [list.data, search]);

  if (review !== null && !reviewElsewhere) {
    if (review.kind !== "purchase" && review.kind !== "sales") return null;
    return (
      <Suspense
        fallback={
          <div className="grid h-full place-items-center">
            <Spinner size={28} label="Loading the review" />
          </div>
        }
      >
        <UploadReview key={`${review.kind}/${review.id}`} target={review} onClose={ui.closeReview} />
      </Suspense>
    );
  }

  const overview = list.data?.overview ?? null;
  const total = list.data?.total_count ?? 0;
  const pg = paging(page, perPage, total);
  const counts = list.data?.filters_count ?? null;
  const doneFiles = flow.files.filter((f) => f.completed).length;
  const actionRunning = actions.retry.isPending || actions.remove.isPending;
  const credits = access.remaining ?? access.limit ?? overview?.credit_balance;

  const open = (row: UploadRow) => {
    const t = targetOf(row, activeId);
    if (t === "coming_soon") return void toast.info("Review for this document type is coming soon.");
    if (t === "no_record") return void toast.error("This upload has no linked record yet.");
    const queue = rows.flatMap((r) => {
      const q = targetOf(r, activeId);
      return typeof q === "string" ? [] : [q];
    });
    ui.openReview(t, queue);
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <QuotaBanner />
      <header className="flex shrink-0 flex-wrap items-end justify-between gap-4 px-8 pt-6 pb-4">
        <h1 className="text-[22px] font-semibold tracking-tight text-navy">VelqUploads</h1>
        <div className="flex items-center gap-3">
          <div role="tablist" aria-label="Mode" className="flex rounded-lg border border-line bg-white p-0.5">
            {(["docs", "post"] as const).map((m) => (
              <button
                key={m}
                type="button"
                role="tab"
                aria-selected={ui.view === m}
                onClick={() => ui.setView(m)}
                className={cn("h-8 rounded-md px-3 text-sm font-medium", ui.view === m ? "bg-navy text-white" : "text-navy hover:bg-tint")}
              >
                {m === "docs" ? "Documents" : "Post to Tally"}
              </button>
            ))}
          </div>
          <button
            type="button"
            disabled={flow.busy}
            onClick={() => void flow.pick()}
            className="inline-flex h-9 items-center gap-2 rounded-lg bg-accent px-4 text-sm font-semibold text-white transition-colors hover:bg-accent-hover disabled:opacity-70"
          >
            {flow.busy ? <Loader2 aria-hidden className="size-4 animate-spin" /> : <Upload aria-hidden className="size-4" />}
            {flow.busy ? `Uploading… (${doneFiles}/${flow.files.length})` : "New Upload"}
          </button>
        </div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-8 pb-8">
        {ui.view === "post" ? (
          <Suspense fallback={<Spinner />}>
            <WorkbenchView />
          </Suspense>
        ) : (
          <>
            <div className="grid grid-cols-5 gap-3">
              <StatCard label="Total Uploads" value={statValue(overview?.total_uploads)} tip="Total uploads across all time" />
              <StatCard label="Pushed to Tally" value={fmtInt(Object.keys(pushed).length)} tip="Invoices pushed to Tally from this app" />
              <StatCard label="In Queue" value={statValue(overview?.total_inqueue)} tip="Items currently awaiting processing" />
              <StatCard label="Average Parsing Time" value={fmtAverageParsing(overview?.average_parsing_time)} tip="Average parsing duration" />
              <StatCard
                label="Credits Remaining"
                value={statValue(credits)}
                tip={access.limit !== null ? `of ${fmtInt(access.limit)} uploads this month` : "Credits available this month"}
              />
            </div>
            <div className="mt-5 flex flex-wrap items-center gap-3">
              <div role="tablist" aria-label="Review status" className="flex gap-1.5">
                {TABS.map((t) => {
                  const n = t.status === "" ? (list.data?.all_filter_count ?? list.data?.total_count ?? 0) : counts?.[t.status];
                  return (
                    <button
                      key={t.label}
                      type="button"
                      role="tab"
                      aria-selected={ui.status === t.status}
                      onClick={() => ui.setStatus(t.status)}
                      className={cn(
                        "h-8 rounded-full border px-3.5 text-sm font-medium",
                        ui.status === t.status ? "border-navy bg-navy text-white" : "border-line bg-white text-navy hover:bg-tint",
                      )}
                    >
                      {t.label}
                      {n !== undefined && n !== null && ` (${fmtInt(n)})`}
                    </button>
                  );
                })}
              </div>
              <label className="relative ml-auto">
                <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-dim" />
                <input
                  type="search"
                  aria-label="Search uploads"
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                  placeholder="Search through all your VelqUploads"
                  className="h-9 w-72 rounded-lg border border-line bg-white pr-3 pl-9 text-sm text-navy outline-none focus:border-accent"
                />
              </label>
              <ColumnsMenu visible={columns.visible} toggle={columns.toggle} reset={columns.reset} />
            </div>
            {selected.size > 0 && (
              <div data-testid="bulk-bar" className="mt-3 flex items-center gap-3 rounded-xl bg-navy px-4 py-2 text-sm text-white">
                <span>{selected.size} selected</span>
                {confirmBulk ? (
                  <>
                    <span className="ml-auto">
                      Delete {selected.size} {selected.size === 1 ? "upload" : "uploads"}?
                    </span>
                    <button
                      type="button"
                      disabled={actions.bulkRemove.isPending}
                      onClick={() =>
                        actions.bulkRemove.mutate([...selected].map(Number), {
                          onSuccess: () => {
                            setSelected(new Set());
                            setConfirmBulk(false);
                          },
                        })
                      }
                      className="rounded-md bg-danger px-3 py-1 font-semibold disabled:opacity-60"
                    >
                      Delete
                    </button>
                    <button type="button" onClick={() => setConfirmBulk(false)} className="rounded-md px-2 py-1 hover:bg-white/10">
                      Cancel
                    </button>
                  </>
                ) : (
                  <>
                    <button type="button" onClick={() => setSelected(new Set())} className="ml-auto rounded-md px-2 py-1 hover:bg-white/10">
                      Clear
                    </button>
                    <button type="button" onClick={() => setConfirmBulk(true)} className="rounded-md bg-danger px-3 py-1 font-semibold">
                      Delete selected
                    </button>
                  </>
                )}
              </div>
            )}
            <div className="mt-3">
              {list.isPending ? (
                <p className="py-10 text-center text-sm text-muted">Loading uploads…</p>
              ) : list.isError && !list.data ? (
                <p role="alert" className="py-10 text-center text-sm text-danger">{errorMessage(list.error, "Could not load uploads.")}</p>
              ) : (
                <VelqUploadsTable
                  rows={rows}
                  page={page}
                  perPage={perPage}
                  visible={columns.visible}
                  selected={selected}
                  onSelect={setSelected}
                  pushed={pushed}
                  lineMeta={lineMeta}
                  onOpen={open}
                  onRetry={(id) => actions.retry.mutate(id)}
                  onDelete={(id) => actions.remove.mutate(id)}
                  actionRunning={actionRunning}
                />
              )}
            </div>
            {total > 0 && (
              <div data-testid="pagination" className="mt-3 flex flex-wrap items-center gap-4 text-sm text-navy">
                <span className="tabular-nums">
                  {fmtInt(pg.from)}–{fmtInt(pg.to)} of {fmtInt(total)}
                </span>
                <label className="flex items-center gap-2 text-muted">
                  Rows per page
                  <select
                    value={perPage}
                    onChange={(e) => {
                      setPerPage(Number(e.target.value));
                      setPage(1);
                    }}
                    className="h-8 rounded-md border border-line bg-white px-2 text-navy"
                  >
                    {PAGE_SIZES.map((n) => (
                      <option key={n} value={n}>
                        {n}
                      </option>
                    ))}
                  </select>
                </label>
                {pg.lastPage > 1 && (
                  <span className="ml-auto flex items-center gap-2">
                    <button type="button" disabled={page <= 1} onClick={() => setPage(page - 1)} className="h-8 rounded-md border border-line bg-white px-3 disabled:opacity-50">
                      Prev
                    </button>
                    <span className="tabular-nums">
                      {page} / {pg.lastPage}
                    </span>
                    <button type="button" disabled={page >= pg.lastPage} onClick={() => setPage(page + 1)} className="h-8 rounded-md border border-line bg-white px-3 disabled:opacity-50">
                      Next
                    </button>
                  </span>
                )}
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
