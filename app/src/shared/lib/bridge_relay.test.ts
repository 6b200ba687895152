// @vitest-environment jsdom
// The page's side of the host relay: the desktop host's handler lives in a script world of its own,
// so the page reaches it only through events on its window.
import { afterEach, describe, expect, it } from "vitest";

const bridge = await import("./bridge");

type Relay = (message: unknown) => { ok: true; reply: unknown } | { ok: false; error: string };
let removeRelay: (() => void) | undefined;

// Stands in for the host's relay as the desktop host injects it: it cancels the call event and answers
// later with a reply event whose detail is JSON text.
function installRelay(answer: Relay): unknown[] {
  const seen: unknown[] = [];
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== "string") return;
    const request = JSON.parse(detail) as { id: number; message: unknown };
    seen.push(request.message);
    event.preventDefault();
    setTimeout(() => {
      const body = answer(request.message);
      window.dispatchEvent(new CustomEvent("vq-host-reply", { detail: JSON.stringify({ id: request.id, ...body }) }));
    }, 0);
  };
  window.addEventListener("vq-host-call", listener);
  removeRelay = () => window.removeEventListener("vq-host-call", listener);
  return seen;
}

afterEach(() => removeRelay?.());

describe("calls through the host's relay", () => {
  it("sends {cmd, args} and resolves with the envelope's value, each reply to its own call", async () => {
    const seen = installRelay((m) => ({ ok: true, reply: { ok: true, value: (m as { cmd: string }).cmd } }));
    const [a, b] = await Promise.all([bridge.call("first", { n: 1 }), bridge.call("second")]);
    expect([a, b]).toEqual(["first", "second"]);
    expect(seen).toEqual([{ cmd: "first", args: { n: 1 } }, { cmd: "second", args: {} }]);
  });

  it("passes on the command error and the host's refusal", async () => {
    installRelay((m) =>
      (m as { cmd: string }).cmd === "refused"
        ? { ok: false, error: "message refused: not from the application page" }
        : { ok: true, reply: { ok: false, error: "Command nope not found" } },
    );
    await expect(bridge.call("nope")).rejects.toBe("Command nope not found");
    await expect(bridge.call("refused")).rejects.toBe("message refused: not from the application page");
  });

  it("fails at once when no host takes the call", async () => {
    await expect(bridge.call("x")).rejects.toBe("the desktop host is not available");
  });

  it("ignores replies that are not its own or not JSON text", async () => {
    installRelay(() => ({ ok: true, reply: { ok: true, value: 7 } }));
    window.dispatchEvent(new CustomEvent("vq-host-reply", { detail: { id: 1, ok: true } }));
    window.dispatchEvent(new CustomEvent("vq-host-reply", { detail: "not json" }));
    window.dispatchEvent(new CustomEvent("vq-host-reply", { detail: JSON.stringify({ id: 999, ok: true }) }));
    await expect(bridge.call("x")).resolves.toBe(7);
  });
});
