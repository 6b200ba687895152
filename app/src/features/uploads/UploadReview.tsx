import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ArrowLeft } from "lucide-react";
import { errorMessage } from "../../shared/lib/errors";
import { ipc } from "../../shared/lib/ipc";
import type { JsonObject } from "../../shared/lib/types";
import { DocumentViewer } from "./DocumentViewer";
import { SplitPane } from "./SplitPane";
import type { ReviewTarget } from "./useUploadsUi";
import { VendorPicker } from "./VendorPicker";

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** An opened upload: its source document beside the extracted invoice's party. */
export default function UploadReview({ target, onClose }: { target: ReviewTarget; onClose: () => void }) {
  const invoice = useQuery<JsonObject>({
    queryKey: ["upload-invoice", target.companyId, target.kind, target.id],
    queryFn: () => ipc.uploadsInvoice(target.kind, target.id),
    retry: false,
  });
  const [picked, setPicked] = useState<{ name: string; gstin: string } | null>(null);
  const inv = invoice.data ?? null;
  const party = target.kind === "sales" ? "client" : "vendor";
  const partyId = inv ? (party === "client" ? inv.client_id : inv.vendor_id) : null;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="flex shrink-0 items-center gap-3 border-b border-line bg-white px-6 py-3">
        <button type="button" onClick={onClose} className="inline-flex h-8 items-center gap-1.5 rounded-lg border border-line px-3 text-sm font-medium text-navy hover:bg-tint">
          <ArrowLeft aria-hidden className="size-4" /> Back to uploads
        </button>
        <h1 className="min-w-0 truncate text-base font-semibold text-navy">{target.name || text(inv?.invoice_number) || "Invoice"}</h1>
      </header>
      <div className="min-h-0 flex-1">
        <SplitPane
          left={<DocumentViewer url={inv ? text(inv.file_path) : undefined} />}
          right={
            <div className="h-full overflow-auto p-6">
              {invoice.isPending ? (
                <p className="text-sm text-muted">Loading the invoice…</p>
              ) : invoice.isError ? (
                <p role="alert" className="text-sm text-danger">{errorMessage(invoice.error, "Could not load the invoice.")}</p>
              ) : (
                <>
                  <h2 className="mb-2 text-sm font-semibold text-navy">{party === "client" ? "Client" : "Vendor"}</h2>
                  <VendorPicker
                    party={party}
                    value={typeof partyId === "string" || typeof partyId === "number" ? partyId : null}
                    pickedName={picked?.name ?? null}
                    pickedGstin={picked?.gstin ?? null}
                    onPick={(name, gstin) => setPicked({ name, gstin })}
                    createPrefill={{
                      name: text(inv?.[party === "client" ? "client_name" : "vendor_name"]),
                      gstin: text(inv?.[party === "client" ? "client_gst" : "vendor_gst"]),
                      state: text(inv?.place_of_supply),
                    }}
                  />
                </>
              )}
            </div>
          }
        />
      </div>
    </div>
  );
}
