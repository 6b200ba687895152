// Toast notices: raised from anywhere, rendered once by the ToastContainer.
import { create } from "zustand";

import { errorMessage, IpcError } from "./errors";

export type ToastType = "success" | "error" | "info";

export interface ToastItem {
  id: number;
  type: ToastType;
  message: string;
}

/** How long a notice stays before it removes itself. */
export const TOAST_LIFETIME_MS = 5000;

interface ToastState {
  toasts: ToastItem[];
  push: (type: ToastType, message: string) => number;
  dismiss: (id: number) => void;
}

// Ids count up for the life of the page and are never reused, so a late timer can only ever remove the
// notice it was set for.
let nextId = 1;

export const useToast = create<ToastState>((set, get) => ({
  toasts: [],
  push: (type, message) => {
    const id = nextId++;
    set({ toasts: [...get().toasts, { id, type, message }] });
    setTimeout(() => get().dismiss(id), TOAST_LIFETIME_MS);
    return id;
  },
  dismiss: (id) => {
    const toasts = get().toasts;
    if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
  },
}));

export const toast = {
  success: (message: string) => useToast.getState().push("success", message),
  error: (message: string) => useToast.getState().push("error", message),
  info: (message: string) => useToast.getState().push("info", message),
};

/**
 * The notice of a failed command: its message, or `fallback` when it carries none. A refused session raises
 * none: the session-expiry action has announced it already, and a failure reaches the user once.
 */
export function toastFailure(err: unknown, fallback: string): void {
  if (err instanceof IpcError && err.type === "unauthenticated") return;
  toast.error(errorMessage(err, fallback));
}
