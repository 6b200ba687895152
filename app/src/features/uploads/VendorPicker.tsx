import { useMemo, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, ChevronDown, Loader2, Plus, Search, X } from "lucide-react";
import { cn } from "../../shared/lib/cn";
import { errorMessage } from "../../shared/lib/errors";
import { ipc } from "../../shared/lib/ipc";
import { toast, toastFailure } from "../../shared/lib/toast";
import type { JsonObject } from "../../shared/lib/types";
import { useDismiss } from "../../shared/ui/useDismiss";
import { useActiveCompanyId } from "../company";
import { panFromGstin, partyLedgers, partyWords, titleCase, type PartyKind } from "./documentUi";

const FIVE_MINUTES = 5 * 60 * 1000;
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export interface VendorPickerProps {
  value?: string | number | null;
  pickedName?: string | null;
  pickedGstin?: string | null;
  onPick: (name: string, gstin: string) => void;
  compact?: boolean;
  createPrefill?: { name?: string | null; gstin?: string | null; state?: string | null };
  party?: PartyKind;
}

/** Picks the invoice's party from Tally's party ledgers, or creates a missing one in Tally. */
export function VendorPicker({ value, pickedName, pickedGstin, onPick, compact, createPrefill, party = "vendor" }: VendorPickerProps) {
  const w = partyWords(party);
  const companyId = useActiveCompanyId();
  const [open, setOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  const [term, setTerm] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const picked = !!pickedName;
  const id = value === null || value === undefined ? "" : String(value);

  const linked = useQuery<JsonObject>({
    queryKey: [party === "client" ? "upload-client" : "upload-vendor", companyId, id],
    queryFn: () => (party === "client" ? ipc.uploadsClient(id) : ipc.uploadsVendor(id)),
    enabled: id !== "" && !picked,
    staleTime: FIVE_MINUTES,
    retry: false,
  });
  const ledgers = useQuery({
    queryKey: ["tally-ledgers", companyId],
    queryFn: () => ipc.tallyLedgers(),
    enabled: open,
    staleTime: FIVE_MINUTES,
    retry: false,
  });

  const record = linked.data ?? null;
  const shownName = picked ? pickedName! : str(record?.[party === "client" ? "client_name" : "name"]) || (id !== "" ? `${w.Noun} #${id}` : `No ${w.noun} selected`);
  const shownGstin = picked ? (pickedGstin ?? "") : str(record?.gst_number);
  const list = useMemo(() => partyLedgers(ledgers.data ?? [], party, term), [ledgers.data, party, term]);
  const current = shownName.trim().toLowerCase();

  useDismiss(box, open, () => setOpen(false));

  const pick = (name: string, gstin: string) => {
    onPick(name, gstin);
    setOpen(false);
    setTerm("");
  };
  const startCreate = () => {
    setOpen(false);
    setCreating(true);
  };

  return (
    <div ref={box} className="relative">
      {compact ? (
        <button type="button" title={`${shownName} — click to change the ${w.noun}`} onClick={() => setOpen((o) => !o)} className="flex w-full items-center gap-1.5 truncate rounded-md border border-line bg-white px-2 py-1 text-left text-xs text-navy">
          <span className="truncate font-medium">{shownName}</span>
          <span className="shrink-0 text-muted">{shownGstin || "no GSTIN"}</span>
          <ChevronDown aria-hidden className="ml-auto size-3.5 shrink-0" />
        </button>
      ) : (
        <div data-testid="party-card" className="flex items-start gap-3 rounded-xl border border-line bg-white p-3">
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm font-semibold text-navy">{shownName}</p>
            <p className="text-xs text-muted">GSTIN: {shownGstin || "—"}</p>
            {picked && party === "vendor" && <p className="mt-0.5 text-xs text-accent">links in Velquor on save</p>}
          </div>
          <button type="button" onClick={() => setOpen((o) => !o)} className="text-sm font-medium text-accent hover:underline">
            Change
          </button>
        </div>
      )}
      {open && (
        <div role="dialog" aria-label={`Tally ${w.noun}s`} className="absolute right-0 left-0 z-50 mt-1.5 rounded-xl border border-line bg-white shadow-lg">
          <label className="relative block border-b border-line p-2">
            <Search aria-hidden className="pointer-events-none absolute top-1/2 left-4 size-4 -translate-y-1/2 text-dim" />
            <input
              autoFocus
              value={term}
              onChange={(e) => setTerm(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                e.preventDefault();
                if (list.length > 0) pick(list[0].name, list[0].gstin ?? "");
                else if (term.trim() !== "") startCreate();
              }}
              placeholder={`Search Tally ${w.noun}s…`}
              className="h-9 w-full rounded-lg border border-line pr-3 pl-8 text-sm text-navy outline-none focus:border-accent"
            />
          </label>
          <ul role="listbox" className="max-h-64 overflow-auto p-1">
            {ledgers.isPending ? (
              <li className="px-3 py-2 text-sm text-muted">Loading Tally ledgers…</li>
            ) : ledgers.isError ? (
              // A refused read (Tally closed, another company open) is not an empty ledger list.
              <li role="alert" className="px-3 py-2 text-sm text-danger">
                {errorMessage(ledgers.error, "Could not read the ledgers from Tally.")}
              </li>
            ) : list.length === 0 ? (
              <li className="px-3 py-2 text-sm text-muted">
                {term.trim() !== "" ? `No matching ${w.noun}s in Tally.` : `No ${w.noun}s (${w.group}) in Tally.`}
              </li>
            ) : (
              list.map((l) => {
                const isCurrent = l.name.trim().toLowerCase() === current;
                return (
                  <li key={l.name} role="option" aria-selected={isCurrent}>
                    <button type="button" onClick={() => pick(l.name, l.gstin ?? "")} className={cn("flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm text-navy hover:bg-tint", isCurrent && "bg-tint/70")}>
                      <span className="min-w-0 flex-1 truncate">{l.name}</span>
                      {l.gstin && <span className="shrink-0 font-mono text-[11px] text-muted">{l.gstin}</span>}
                      {isCurrent && <Check aria-hidden className="size-4 shrink-0 text-[#1e9e57]" />}
                    </button>
                  </li>
                );
              })
            )}
          </ul>
          <button type="button" onClick={startCreate} className="flex w-full items-center gap-2 border-t border-line px-4 py-2.5 text-left text-sm font-medium text-accent hover:bg-tint/50">
            <Plus aria-hidden className="size-4" /> Create new {w.noun}
            {term.trim() !== "" && ` “${term.trim()}”`}
          </button>
        </div>
      )}
      {creating && (
        <CreateVendorPanel
          party={party}
          initialName={term.trim() || (createPrefill?.name ?? "").trim()}
          prefill={createPrefill}
          onClose={() => setCreating(false)}
          onCreated={(name, gstin) => {
            setCreating(false);
            setTerm("");
            onPick(name, gstin);
          }}
        />
      )}
    </div>
  );
}

type Form = Record<"name" | "gstin" | "pan" | "address" | "state" | "pincode" | "country" | "phone" | "email", string>;

const LABELS: [keyof Form, string, string?][] = [
  ["name", "Name"],
  ["gstin", "GSTIN", "29ABCDE1234F1Z5"],
  ["pan", "PAN", "ABCDE1234F"],
  ["address", "Address"],
  ["state", "State", "Karnataka"],
  ["pincode", "Pincode"],
  ["country", "Country"],
  ["phone", "Phone"],
  ["email", "Email"],
];

/** Creates a party ledger in Tally; docked at the right edge so the document stays visible. */
export function CreateVendorPanel({
  party,
  initialName,
  prefill,
  onClose,
  onCreated,
}: {
  party: PartyKind;
  initialName: string;
  prefill?: { name?: string | null; gstin?: string | null; state?: string | null };
  onClose: () => void;
  onCreated: (name: string, gstin: string) => void;
}) {
  const w = partyWords(party);
  const client = useQueryClient();
  const panel = useRef<HTMLDivElement>(null);
  const [form, setForm] = useState<Form>(() => {
    const gstin = (prefill?.gstin ?? "").trim().toUpperCase();
    return { name: initialName, gstin, pan: panFromGstin(gstin), address: "", state: titleCase(prefill?.state ?? ""), pincode: "", country: "India", phone: "", email: "" };
  });
  const create = useMutation({
    mutationFn: () => {
      const opt = (v: string) => (v.trim() === "" ? null : v.trim());
      const up = (v: string) => (v.trim() === "" ? null : v.trim().toUpperCase());
      return ipc.uploadsCreateVendorLedger(
        { name: form.name.trim(), group: w.group, gstin: up(form.gstin), pan: up(form.pan), address: opt(form.address), state: opt(form.state), pincode: opt(form.pincode), country: opt(form.country), phone: opt(form.phone), email: opt(form.email) },
        party,
      );
    },
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: ["tally-ledgers"] });
      toast.success(`${w.Noun} created in Tally`);
      onCreated(form.name.trim(), form.gstin.trim().toUpperCase());
    },
    onError: (err) => toastFailure(err, `Could not create the ${w.noun}.`),
  });
  const running = create.isPending;

  useDismiss(panel, !running, onClose);

  const set = (k: keyof Form, v: string) =>
    setForm((f) => (k === "gstin" && f.pan.trim() === "" ? { ...f, gstin: v, pan: panFromGstin(v.toUpperCase()) } : { ...f, [k]: v }));

  return (
    <div ref={panel} role="dialog" aria-label={`New ${w.noun}`} className="fixed top-0 right-0 bottom-0 z-[960] flex w-[380px] flex-col border-l border-line bg-white shadow-[-16px_0_40px_-24px_rgba(25,39,95,0.5)]">
      <header className="flex items-start justify-between gap-3 border-b border-line px-5 py-4">
        <div>
          <h2 className="text-base font-semibold text-navy">New {w.noun}</h2>
          <p className="mt-1 text-xs text-muted">Created directly in Tally under {w.group}. The document stays visible — check the invoice while you fill this in.</p>
        </div>
        <button type="button" aria-label="Close" disabled={running} onClick={onClose} className="rounded p-1 text-muted hover:bg-tint">
          <X className="size-4" />
        </button>
      </header>
      <div className="flex-1 space-y-3 overflow-auto px-5 py-4">
        {LABELS.map(([k, label, ph]) => (
          <label key={k} className="block">
            <span className="mb-1 block text-[13px] font-medium text-navy">{label}</span>
            <input value={form[k]} placeholder={ph} onChange={(e) => set(k, e.target.value)} className="h-9 w-full rounded-lg border border-line px-3 text-sm text-navy outline-none focus:border-accent" />
          </label>
        ))}
        <p className="text-xs text-muted">
          Only the name is required. Selected here right away; Velquor links it automatically{party === "vendor" ? " when you save." : "."}
        </p>
      </div>
      <footer className="flex justify-end gap-2 border-t border-line px-5 py-3">
        <button type="button" disabled={running} onClick={onClose} className="h-9 rounded-lg border border-line px-3.5 text-sm font-medium text-navy hover:bg-tint">
          Cancel
        </button>
        <button type="button" disabled={running || form.name.trim() === ""} onClick={() => create.mutate()} className="inline-flex h-9 items-center gap-2 rounded-lg bg-navy px-4 text-sm font-semibold text-white disabled:opacity-60">
          {running && <Loader2 aria-hidden className="size-4 animate-spin" />}
          Create {w.noun}
        </button>
      </footer>
    </div>
  );
}
