import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>();
(globalThis as { window?: unknown }).window = { __VQ_MOCK_HOST__: { invoke } };
const { useNavigation, sectionOfView, SECTION_DEFAULT_VIEW, RAIL_SECTIONS } = await import("./navigation");

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  useNavigation.setState({ view: "overview", historySessionId: null });
});

describe("navigation store", () => {
  it("setView and openHistory ask for an update check; setView leaves history mode", () => {
    useNavigation.getState().openHistory("s-1");
    expect(useNavigation.getState()).toMatchObject({ view: "import", historySessionId: "s-1" });
    useNavigation.getState().setView("activity");
    expect(useNavigation.getState()).toMatchObject({ view: "activity", historySessionId: null });
    expect(invoke.mock.calls.filter(([c]) => c === "update_check")).toHaveLength(2);
  });

  it("a failed update check on navigation is ignored", async () => {
    invoke.mockRejectedValue("Download request failed");
    useNavigation.getState().setView("dashboard");
    await Promise.resolve();
    expect(useNavigation.getState().view).toBe("dashboard");
  });

  it("maps every view to its section and every section to a view of its own", () => {
    for (const { id } of RAIL_SECTIONS) expect(sectionOfView(SECTION_DEFAULT_VIEW[id])).toBe(id);
    expect(["overview", "import", "activity"].map((v) => sectionOfView(v as never))).toEqual(["tally", "tally", "tally"]);
  });
});
