// The one module of the front end that touches the desktop host.
//
// Calls go out through the WebKit script message handler `vq`, whose postMessage answers a promise that
// always resolves with an envelope: {ok: true, value} or {ok: false, error}. The desktop host keeps that
// handler in a script world of its own, out of reach of every frame's script: its relay there, in the top
// frame only, takes each call as a "vq-host-call" event on the window and answers with "vq-host-reply". Events and progress-channel
// messages come back through `window.__vqHost`, which the host calls from evaluated script. Browser tests
// have no WebKit host: they install `window.__VQ_MOCK_HOST__` before the page script runs, and this module
// then sends every call there instead.

export type HostEventHandler<T = unknown> = (payload: T) => void;

export interface HostHooks {
  emit(name: string, payload: unknown): void;
  channel(id: number, message: unknown): void;
}

export interface MockHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    __vqHost?: HostHooks;
    __VQ_MOCK_HOST__?: MockHost;
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: boolean;
  filters: DialogFilter[];
}

const listeners = new Map<string, Set<HostEventHandler>>();
const channels = new Map<number, (message: unknown) => void>();
let nextChannelId = 1;

function emit(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  // Copy first: a handler may unlisten itself (or others) while we iterate.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`[vq-bridge] handler for "${name}" failed`, err);
    }
  }
}

function deliver(id: number, message: unknown): void {
  const handler = channels.get(id);
  if (!handler) return;
  try {
    handler(message);
  } catch (err) {
    console.error(`[vq-bridge] channel ${id} handler failed`, err);
  }
}

if (typeof window !== "undefined") {
  window.__vqHost = { emit, channel: deliver };
}

/** Registers `handler` for host events named `name`; the returned function removes it again. */
export function listen<T = unknown>(name: string, handler: HostEventHandler<T>): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const h = handler as HostEventHandler;
  set.add(h);
  return () => {
    const current = listeners.get(name);
    if (!current) return;
    current.delete(h);
    if (current.size === 0) listeners.delete(name);
  };
}

/**
 * A progress channel: passed as a command argument, it travels as {"__vqChannel": id} and the host sends
 * its messages, in order, to `onmessage`. Close it once the command has settled.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, (m) => this.onmessage(m as T));
  }

  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __vqChannel: number } {
    return { __vqChannel: this.id };
  }
}

/** Number of channels with a live handler (tests use it to see that settled calls clean up). */
export function openChannelCount(): number {
  return channels.size;
}

function failureText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && "message" in err && typeof err.message === "string") {
    return err.message;
  }
  return String(err);
}

// Arguments go through JSON once so that channels become their wire form, absent optional values
// (undefined) are dropped, and the host only ever sees plain JSON values.
function plainArgs(args: Record<string, unknown> | undefined): Record<string, unknown> {
  if (!args) return {};
  return JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
}

interface RelayReply {
  id: number;
  ok: boolean;
  reply?: unknown;
  error?: unknown;
}

const waiting = new Map<number, { resolve(reply: unknown): void; reject(err: unknown): void }>();
let nextCallId = 1;
let relayListening = false;

function onRelayReply(event: Event): void {
  const detail = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== "string") return;
  let answer: RelayReply;
  try {
    answer = JSON.parse(detail) as RelayReply;
  } catch {
    return;
  }
  const pending = waiting.get(answer.id);
  if (!pending) return;
  waiting.delete(answer.id);
  if (answer.ok) pending.resolve(answer.reply);
  else pending.reject(answer.error);
}

// Hands the message to the host's relay; rejects at once when no relay took it.
function relay(message: Record<string, unknown>): Promise<unknown> {
  if (!relayListening) {
    window.addEventListener("vq-host-reply", onRelayReply);
    relayListening = true;
  }
  const id = nextCallId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    const event = new CustomEvent("vq-host-call", { detail: JSON.stringify({ id, message }), cancelable: true });
    if (window.dispatchEvent(event)) {
      waiting.delete(id);
      reject(new Error("the desktop host is not available"));
    }
  });
}

async function post(message: Record<string, unknown>): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.vq;
  if (!handler && typeof window.dispatchEvent !== "function") throw "the desktop host is not available";
  let reply: unknown;
  try {
    reply = handler ? await handler.postMessage(message) : await relay(message);
  } catch (err) {
    throw failureText(err);
  }
  if (reply && typeof reply === "object" && "ok" in reply) {
    const env = reply as { ok: unknown; value?: unknown; error?: unknown };
    if (env.ok === true) return env.value ?? null;
    if (env.ok === false) throw env.error ?? null;
  }
  throw "malformed reply from the desktop host";
}

/**
 * Calls a host command. Resolves with the command's value; rejects with exactly the host's error value
 * (a command error object or a string), or with a string when the message itself was refused.
 */
export async function call(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const payload = plainArgs(args);
  const mock = typeof window !== "undefined" ? window.__VQ_MOCK_HOST__ : undefined;
  if (mock) return mock.invoke(cmd, payload);
  return post({ cmd, args: payload });
}

function base64(bytes: Uint8Array): string {
  let s = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    s += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(s);
}

/** Calls a host command with a raw-bytes payload instead of an argument object. */
export async function callBytes(cmd: string, bytes: Uint8Array): Promise<unknown> {
  const mock = typeof window !== "undefined" ? window.__VQ_MOCK_HOST__ : undefined;
  const encoded = base64(bytes);
  if (mock) return mock.invoke(cmd, { bytes: encoded });
  return post({ cmd, bytes: encoded });
}

/** Opens an http(s) address in the user's browser; rejects when the host refuses or cannot. */
export async function openUrl(url: string): Promise<void> {
  await call("shell:open_url", { url });
}

/** The native file-open dialog: absolute paths, or null when the user cancelled. */
export async function openDialog(options: OpenDialogOptions): Promise<string[] | null> {
  const value = await call("shell:open_dialog", { ...options });
  if (value === null || value === undefined) return null;
  if (!Array.isArray(value) || !value.every((p) => typeof p === "string")) {
    throw "malformed reply from the file dialog";
  }
  return value;
}
