import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../shared/lib/types";
import {
  CHANGED_SINCE_SHOWN,
  DELETE_FALLBACK,
  POST_FALLBACK,
  type PostItem,
  type PostJob,
  type PostKind,
  type PostPorts,
  type RunControl,
  retryJobs,
  runDeleteItems,
  runPostJobs,
  sameInvoice,
  summarise,
  unfinished,
} from "./runQueue";

function item(n: number, kind: PostKind = "purchase"): PostItem {
  return {
    uploadId: n,
    kind,
    invoiceId: `inv-${n}`,
    partyName: `Party ${n}`,
    billRef: `B-${n}`,
    total: 100 * n,
    ledgers: ["Purchase"],
    state: "queued",
    error: "",
  };
}

function invoice(n: number): JsonObject {
  return { id: n, bill_number: `B-${n}`, total_amount: 100 * n, line_items: [{ name: "x", amount: 100 * n }] };
}

function job(n: number, kind: PostKind = "purchase"): PostJob {
  return { item: item(n, kind), shown: invoice(n), saveBody: { total_amount: 100 * n }, expenseLedger: "Purchase" };
}

/** A host stand-in that records every effect in order and fails where told. */
function host(opts: {
  cloud?: Record<string, JsonObject>;
  pushed?: Record<string, string>;
  failPush?: Set<string>;
  failApprove?: Set<string>;
  failSave?: Set<string>;
  onPush?: (id: string) => void;
} = {}) {
  const log: string[] = [];
  const pushed: Record<string, string> = { ...(opts.pushed ?? {}) };
  const ports: PostPorts = {
    loadInvoice: async (_k, id) => {
      log.push(`load ${id}`);
      const n = Number(id.slice(4));
      return opts.cloud?.[id] ?? invoice(n);
    },
    save: async (_k, id) => {
      log.push(`save ${id}`);
      if (opts.failSave?.has(id)) throw new Error("Save refused");
    },
    push: async (j) => {
      const id = j.item.invoiceId;
      log.push(`push ${id}`);
      opts.onPush?.(id);
      if (opts.failPush?.has(id)) throw new Error(`Tally rejected ${id}`);
      pushed[id] = j.expenseLedger;
    },
    approve: async (_k, id) => {
      log.push(`approve ${id}`);
      if (opts.failApprove?.has(id)) throw new Error("Approval failed");
    },
    pushedMap: async () => ({ ...pushed }),
  };
  return { ports, log, pushed };
}

const states = (items: PostItem[]) => items.map((i) => i.state).join(",");

describe("posting run", () => {
  it.each([
    { name: "all succeed", fail: [] as string[], want: "done,done,done" },
    { name: "the second fails", fail: ["inv-2"], want: "done,failed,done" },
    { name: "all fail", fail: ["inv-1", "inv-2", "inv-3"], want: "failed,failed,failed" },
  ])("item by item: $name", async ({ fail, want }) => {
    const h = host({ failPush: new Set(fail) });
    const out = await runPostJobs([job(1), job(2), job(3)], h.ports, () => {}, { stop: false });
    expect(states(out)).toBe(want);
    for (const it of out) {
      expect(it.error).toBe(fail.includes(it.invoiceId) ? `Tally rejected ${it.invoiceId}` : "");
    }
    // A failed post is never approved.
    for (const id of fail) expect(h.log).not.toContain(`approve ${id}`);
  });

  it("saves a purchase before posting it and approves after; a sale is not saved", async () => {
    const h = host();
    await runPostJobs([job(1, "purchase"), job(2, "sales")], h.ports, () => {}, { stop: false });
    expect(h.log).toEqual(["load inv-1", "save inv-1", "push inv-1", "approve inv-1", "load inv-2", "push inv-2", "approve inv-2"]);
  });

  it("runs one item at a time and reports every change", async () => {
    const seen: string[] = [];
    const h = host();
    await runPostJobs([job(1), job(2)], h.ports, (items) => seen.push(states(items)), { stop: false });
    expect(seen).toEqual([
      "queued,queued",
      "posting,queued",
      "done,queued",
      "done,posting",
      "done,done",
    ]);
  });

  it("stop during the first of five: it finishes, the other four are skipped", async () => {
    const control: RunControl = { stop: false };
    const h = host({ onPush: () => (control.stop = true) });
    const out = await runPostJobs([1, 2, 3, 4, 5].map((n) => job(n)), h.ports, () => {}, control);
    expect(states(out)).toBe("done,skipped,skipped,skipped,skipped");
    expect(h.log.filter((l) => l.startsWith("push"))).toEqual(["push inv-1"]);
  });

  it("resume after a stop runs only what was left", async () => {
    const control: RunControl = { stop: false };
    const h = host({ onPush: () => (control.stop = true) });
    const first = await runPostJobs([1, 2, 3].map((n) => job(n)), h.ports, () => {}, control);
    const left = unfinished(first);
    expect(left.map((i) => [i.uploadId, i.state])).toEqual([[2, "queued"], [3, "queued"]]);
    const h2 = host({ pushed: h.pushed });
    const again = await runPostJobs(left.map((i) => job(i.uploadId)), h2.ports, () => {}, { stop: false });
    expect(states(again)).toBe("done,done");
    expect(h2.log.filter((l) => l.startsWith("push"))).toEqual(["push inv-2", "push inv-3"]);
  });

  it.each([
    { name: "a changed total", cloud: { ...invoice(2), total_amount: 999 } },
    { name: "a new line", cloud: { ...invoice(2), line_items: [{ name: "x", amount: 200 }, { name: "y", amount: 1 }] } },
    { name: "a field added", cloud: { ...invoice(2), notes: "edited in the web app" } },
  ])("an invoice changed since it was shown ($name) is skipped, not saved over", async ({ cloud }) => {
    const h = host({ cloud: { "inv-2": cloud } });
    const out = await runPostJobs([job(1), job(2), job(3)], h.ports, () => {}, { stop: false });
    expect(states(out)).toBe("done,skipped,done");
    expect(out[1].error).toBe(CHANGED_SINCE_SHOWN);
    expect(h.log).not.toContain("save inv-2");
    expect(h.log).not.toContain("push inv-2");
    expect(h.log).not.toContain("approve inv-2");
  });

  it("the same record with its keys in another order is not a change", () => {
    expect(sameInvoice({ a: 1, b: { c: [1, { d: 2, e: 3 }] } }, { b: { c: [1, { e: 3, d: 2 }] }, a: 1 })).toBe(true);
    expect(sameInvoice({ a: [1, 2] }, { a: [2, 1] })).toBe(false);
    expect(sameInvoice({ a: null }, { a: 0 })).toBe(false);
  });

  it("a failed load of the current record fails the item without posting", async () => {
    const h = host();
    h.ports.loadInvoice = async () => {
      throw new Error("Network down");
    };
    const out = await runPostJobs([job(1)], h.ports, () => {}, { stop: false });
    expect(out[0]).toMatchObject({ state: "failed", error: "Network down" });
    expect(h.log).toEqual([]);
  });

  it("a retry only approves an invoice whose post succeeded and whose approval failed", async () => {
    const h = host({ failApprove: new Set(["inv-2"]), failPush: new Set(["inv-3"]) });
    const first = await runPostJobs([job(1), job(2), job(3)], h.ports, () => {}, { stop: false });
    expect(states(first)).toBe("done,failed,failed");
    expect(first[1]).toMatchObject({ error: "Approval failed", posted: true });
    expect(summarise(first)).toEqual({ done: 1, failed: 2, skipped: 0, settled: 3, total: 3 });

    const h2 = host({ pushed: h.pushed });
    const jobs = retryJobs(first, (id) => job(id));
    expect(jobs.map((j) => j.item.uploadId)).toEqual([2, 3]);
    const again = await runPostJobs(jobs, h2.ports, () => {}, { stop: false });
    expect(states(again)).toBe("done,done");
    expect(h2.log).toEqual(["approve inv-2", "load inv-3", "save inv-3", "push inv-3", "approve inv-3"]);
  });

  it("the posted-invoice memory alone keeps a retry from posting again", async () => {
    // The queue's own mark is gone (a new window), but the memory knows the voucher is in Tally.
    const h = host({ pushed: { "inv-1": "Purchase" } });
    const out = await runPostJobs([job(1)], h.ports, () => {}, { stop: false });
    expect(out[0].state).toBe("done");
    expect(h.log).toEqual(["approve inv-1"]);
  });

  it("an unreadable posted-invoice memory fails the item instead of posting blind", async () => {
    const h = host();
    h.ports.pushedMap = async () => {
      throw new Error("");
    };
    const out = await runPostJobs([job(1)], h.ports, () => {}, { stop: false });
    expect(out[0]).toMatchObject({ state: "failed", error: POST_FALLBACK });
    expect(h.log).toEqual([]);
  });

  it("a failed save leaves the invoice unposted and unapproved, and the run goes on", async () => {
    const h = host({ failSave: new Set(["inv-1"]) });
    const out = await runPostJobs([job(1), job(2)], h.ports, () => {}, { stop: false });
    expect(states(out)).toBe("failed,done");
    expect(out[0].error).toBe("Save refused");
    expect(h.log.slice(0, 2)).toEqual(["load inv-1", "save inv-1"]);
    expect(h.log).not.toContain("push inv-1");
  });
});

describe("delete run", () => {
  it.each([
    { fail: [] as number[], want: "done,done,done" },
    { fail: [2], want: "done,failed,done" },
  ])("deletes one at a time, failures kept per item ($want)", async ({ fail, want }) => {
    const calls: string[] = [];
    const out = await runDeleteItems(
      [item(1), item(2), item(3)],
      {
        deletePosted: async (_k, id) => {
          calls.push(id);
          if (fail.includes(Number(id.slice(4)))) throw new Error(fail.length ? "" : "x");
        },
      },
      () => {},
      { stop: false },
    );
    expect(states(out)).toBe(want);
    expect(calls).toEqual(["inv-1", "inv-2", "inv-3"]);
    for (const n of fail) expect(out[n - 1].error).toBe(DELETE_FALLBACK);
  });

  it("retrying the failed items runs from the queue's own copy, errors cleared", async () => {
    let failing = true;
    const ports = {
      deletePosted: async (_k: PostKind, id: string) => {
        if (failing && id === "inv-2") throw new Error("Tally busy");
      },
    };
    const first = await runDeleteItems([item(1), item(2)], ports, () => {}, { stop: false });
    expect(first[1]).toMatchObject({ state: "failed", error: "Tally busy" });
    failing = false;
    const seen: PostItem[][] = [];
    const again = await runDeleteItems(first.filter((i) => i.state === "failed"), ports, (x) => seen.push(x), { stop: false });
    expect(seen[0]).toEqual([{ ...item(2), state: "queued", error: "" }]);
    expect(again.map((i) => [i.uploadId, i.state])).toEqual([[2, "done"]]);
  });

  it("stop skips the rest", async () => {
    const control: RunControl = { stop: false };
    const out = await runDeleteItems(
      [item(1), item(2)],
      { deletePosted: async () => void (control.stop = true) },
      () => {},
      control,
    );
    expect(states(out)).toBe("done,skipped");
  });
});
