// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { QueryClient } from "@tanstack/react-query";
import type { PushGroup, PushSnapshot } from "../../shared/lib/types";

// Counts the group rows that render: each row asks for its chip once per render.
vi.mock("./pushUi", async (importOriginal) => {
  const orig = await importOriginal<typeof import("./pushUi")>();
  return { ...orig, chipOf: vi.fn(orig.chipOf) };
});
const { chipOf } = await import("./pushUi");
const { PushProgress } = await import("./PushProgress");

const group = (i: number, over: Partial<PushGroup> = {}): PushGroup => ({
  resource_type: "purchase_invoice",
  subtype: `s${i}`,
  label: `Group ${i}`,
  state: "waiting",
  total: 500,
  batches_total: 1,
  batches_done: 0,
  counts: { created: 0, updated: 0, skipped: 0, failed: 0, deleted: 0 },
  errors: [],
  warnings: [],
  ...over,
});

const snapshot = (groups: PushGroup[]): PushSnapshot => ({
  session_id: "s",
  state: "running",
  groups,
  total: groups.length * 500,
  applied: 0,
  failed: 0,
  skipped: 0,
  in_progress: 0,
  coming_soon: 0,
});

describe("progress by group", () => {
  it("a poll that moves one group of hundreds renders only that row again", () => {
    // The status answers go through the query cache, which keeps unchanged groups the same objects.
    const client = new QueryClient();
    const key = ["tally-push-status", 1];
    client.setQueryData(key, snapshot(Array.from({ length: 300 }, (_, i) => group(i))));
    const first = client.getQueryData<PushSnapshot>(key)!;
    const { rerender } = render(<PushProgress snapshot={first} base={null} starting={false} />);
    expect(vi.mocked(chipOf)).toHaveBeenCalledTimes(300);

    vi.mocked(chipOf).mockClear();
    const moved = Array.from({ length: 300 }, (_, i) => group(i, i === 42 ? { state: "pushing", batches_done: 1 } : {}));
    client.setQueryData(key, snapshot(moved));
    const second = client.getQueryData<PushSnapshot>(key)!;
    expect(second.groups[0]).toBe(first.groups[0]);
    rerender(<PushProgress snapshot={second} base={null} starting={false} />);
    expect(vi.mocked(chipOf)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(chipOf).mock.calls[0][0]).toMatchObject({ subtype: "s42", state: "pushing" });
  });
});
