import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { X } from "lucide-react";
import { toast, toastFailure } from "../../shared/lib/toast";
import type { NewCompanyInput, OpenCompanyProfile } from "../../shared/lib/types";
import { Spinner } from "../../shared/ui/Spinner";
import { Field } from "../auth";
import { useCreateCompany, useOpenCompanyProfile } from "./useCompany";

type Form = Record<"name" | "gstin" | "address_1" | "city" | "state" | "postal_code" | "country", string>;

const EMPTY_FORM: Form = { name: "", gstin: "", address_1: "", city: "", state: "", postal_code: "", country: "India" };

/** The form seeded from Tally's profile of the open company, else from the fallback name. */
export function prefillForm(profile: OpenCompanyProfile | null | undefined, fallbackName?: string | null): Form {
  const p = profile ?? null;
  return {
    name: p?.name || fallbackName || "",
    gstin: p?.gstin ?? "",
    address_1: p?.address ?? "",
    city: p?.city ?? "",
    state: p?.state ?? "",
    postal_code: p?.pincode ?? "",
    country: p?.country || "India",
  };
}

/** The command's input: every field trimmed, the empty ones as null. */
export function toNewCompanyInput(form: Form): NewCompanyInput {
  const opt = (v: string) => (v.trim() === "" ? null : v.trim());
  return {
    name: form.name.trim(),
    gstin: opt(form.gstin),
    address_1: opt(form.address_1),
    city: opt(form.city),
    state: opt(form.state),
    postal_code: opt(form.postal_code),
    country: opt(form.country),
  };
}

export const GSTIN_WARNING = "A GSTIN is usually 15 characters — please double-check.";

function Labelled({ id, label, required, children }: { id: string; label: string; required?: boolean; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className="mb-1.5 block text-[13px] font-medium text-navy">
        {label}
        {required && <span className="ml-0.5 text-danger">*</span>}
      </label>
      {children}
    </div>
  );
}

/** The dialog that creates a company in the cloud and connects the open Tally company to it. */
export function CreateCompanyDialog({ onClose, fallbackName }: { onClose: () => void; fallbackName?: string | null }) {
  const profile = useOpenCompanyProfile();
  const create = useCreateCompany();
  const [form, setForm] = useState<Form>(() => (profile.data !== undefined ? prefillForm(profile.data, fallbackName) : EMPTY_FORM));
  // Seeded once: a later answer never overwrites what the user typed.
  const seeded = useRef(profile.data !== undefined);
  const running = create.isPending;

  useEffect(() => {
    if (seeded.current || profile.isPending) return;
    seeded.current = true;
    setForm(prefillForm(profile.isError ? null : profile.data, fallbackName));
  }, [profile.isPending, profile.isError, profile.data, fallbackName]);

  const close = () => {
    if (!running) onClose();
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !running) onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [running, onClose]);

  const set = (key: keyof Form) => (text: string) => setForm((f) => ({ ...f, [key]: text }));
  const gstin = form.gstin.trim();
  const canSubmit = form.name.trim() !== "" && !running;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!canSubmit) return;
    create.mutate(toNewCompanyInput(form), {
      onSuccess: (company) => {
        toast.success(`Created ${company.name ?? "company"}`);
        onClose();
      },
      onError: (err) => toastFailure(err, "Could not create the company"),
    });
  };

  const loading = profile.isPending && profile.data === undefined;

  return (
    <div className="fixed inset-0 z-[800] grid place-items-center p-6">
      <div data-testid="dialog-backdrop" className="absolute inset-0 bg-[#0b1233]/60" onClick={close} />
      <form
        role="dialog"
        aria-modal="true"
        aria-label="Create a new company"
        onSubmit={submit}
        className="relative flex max-h-full w-full max-w-[560px] flex-col overflow-hidden rounded-2xl bg-white shadow-[0_30px_80px_-20px_rgba(11,18,51,0.6)]"
      >
        <header className="flex items-start justify-between gap-4 border-b border-line px-6 py-5">
          <div>
            <h2 className="text-lg font-semibold text-navy">Create a new company</h2>
            <p className="mt-0.5 text-sm text-muted">Adds it to your Velquor account, then connects the open Tally company to it.</p>
          </div>
          <button type="button" aria-label="Close" onClick={close} className="grid size-8 place-items-center rounded-lg text-muted hover:bg-tint">
            <X aria-hidden className="size-4" />
          </button>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
          {loading ? (
            <div className="flex items-center gap-3 py-10 text-sm text-muted">
              <Spinner size={20} /> Reading details from Tally…
            </div>
          ) : (
            <div className="flex flex-col gap-4">
              <Labelled id="company-name" label="Company name" required>
                <Field name="company-name" placeholder="e.g. Acme Pvt Ltd" value={form.name} onChange={set("name")} autoFocus />
              </Labelled>
              <Labelled id="company-gstin" label="GSTIN">
                <Field name="company-gstin" placeholder="15-character GSTIN" value={form.gstin} onChange={set("gstin")} />
                {gstin !== "" && gstin.length !== 15 && <p className="mt-1 text-xs text-[#b45309]">{GSTIN_WARNING}</p>}
              </Labelled>
              <Labelled id="company-address" label="Address">
                <Field name="company-address" placeholder="Street address" value={form.address_1} onChange={set("address_1")} />
              </Labelled>
              <div className="grid grid-cols-2 gap-4">
                <Labelled id="company-city" label="City">
                  <Field name="company-city" placeholder="City" value={form.city} onChange={set("city")} />
                </Labelled>
                <Labelled id="company-state" label="State">
                  <Field name="company-state" placeholder="State" value={form.state} onChange={set("state")} />
                </Labelled>
                <Labelled id="company-postal" label="Postal code">
                  <Field name="company-postal" placeholder="Postal code" value={form.postal_code} onChange={set("postal_code")} />
                </Labelled>
                <Labelled id="company-country" label="Country">
                  <Field name="company-country" placeholder="Country" value={form.country} onChange={set("country")} />
                </Labelled>
              </div>
            </div>
          )}
        </div>
        <footer className="flex justify-end gap-3 border-t border-line bg-[#f8f9fd] px-6 py-4">
          <button type="button" onClick={close} className="h-10 rounded-lg border border-line bg-white px-4 text-sm font-medium text-navy hover:bg-tint">
            Cancel
          </button>
          <button
            type="submit"
            disabled={!canSubmit}
            className="inline-flex h-10 items-center gap-2 rounded-lg bg-accent px-4 text-sm font-semibold text-white transition-colors hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50"
          >
            {running ? (
              <>
                <Spinner size={16} className="border-white/30 border-t-white" /> Creating…
              </>
            ) : (
              "Create & connect"
            )}
          </button>
        </footer>
      </form>
    </div>
  );
}
