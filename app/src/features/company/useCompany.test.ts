import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>();
(globalThis as { window?: unknown }).window = { __VQ_MOCK_HOST__: { invoke } };
const { createCompanyFlow } = await import("./useCompany");

const CREATED = { id: 42, name: "Acme & Sons", company_seo: "acme", is_default: false, gst: null };
const link = (open_company: string | null, open_company_guid: string | null) => ({
  integration_id: null,
  tally_reachable: true,
  open_company,
  open_company_guid,
  bound: false,
  bound_company_name: null,
  bound_company_guid: null,
  bound_vq_company_id: null,
  gate: "unbound",
  message: null,
});

let answers: Record<string, () => Promise<unknown>>;
beforeEach(() => {
  invoke.mockReset();
  answers = {
    auth_create_company: async () => CREATED,
    tally_link_status: async () => link("Acme & Sons (2024)", "g-1"),
    tally_connect: async () => ({ integration_id: 3, tally_company_guid: "g-1", tally_company_name: "Acme & Sons (2024)" }),
    tally_push_start: async () => "s-1",
  };
  invoke.mockImplementation((cmd) => (answers[cmd] ?? (() => Promise.reject(`Command ${cmd} not found`)))());
});

const sent = () => invoke.mock.calls.map(([cmd, args]) => [cmd, args]);

describe("createCompanyFlow", () => {
  it("creates, then binds the open Tally company under its cleaned name and starts the first push", async () => {
    await expect(createCompanyFlow({ name: "Acme & Sons" })).resolves.toEqual(CREATED);
    expect(sent()).toEqual([
      ["auth_create_company", { input: { name: "Acme & Sons" } }],
      ["tally_link_status", {}],
      ["tally_connect", { name: "Acme Sons 2024", companyId: 42 }],
      ["tally_push_start", {}],
    ]);
  });

  it.each([
    ["no company open", link(null, null)],
    ["an open company without a GUID", link("Acme", null)],
    ["an empty name", link("", "g-1")],
  ])("with %s it only creates", async (_name, status) => {
    answers.tally_link_status = async () => status;
    await expect(createCompanyFlow({ name: "Acme" })).resolves.toEqual(CREATED);
    expect(sent().map(([c]) => c)).toEqual(["auth_create_company", "tally_link_status"]);
  });

  it.each([
    ["tally_link_status", ["auth_create_company", "tally_link_status"]],
    ["tally_connect", ["auth_create_company", "tally_link_status", "tally_connect"]],
    ["tally_push_start", ["auth_create_company", "tally_link_status", "tally_connect", "tally_push_start"]],
  ])("a failing %s is swallowed and the company still resolves", async (failing, calls) => {
    answers[failing] = async () => Promise.reject({ type: "tally_unreachable", code: "VQ-TALLY-NET-001", correlation_id: "c" });
    await expect(createCompanyFlow({ name: "Acme" })).resolves.toEqual(CREATED);
    expect(sent().map(([c]) => c)).toEqual(calls);
  });

  it("a failed creation fails the flow and calls nothing else", async () => {
    answers.auth_create_company = async () =>
      Promise.reject({ type: "invalid_input", code: "VQ-COMPANY-NAME-REQUIRED", correlation_id: "c", detail: "Name is required" });
    await expect(createCompanyFlow({ name: " " })).rejects.toMatchObject({ message: "Name is required" });
    expect(sent().map(([c]) => c)).toEqual(["auth_create_company"]);
  });
});
