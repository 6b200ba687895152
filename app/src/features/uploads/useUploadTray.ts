import { create } from "zustand";

/**
 * One file of the tray. `completed` means the file is in the object store; it is ready for review only once
 * `registered` holds too. `submitError` is set when the registration that follows the upload failed, so the
 * document was never sent for processing.
 */
export interface UploadFileStatus {
  name: string;
  progress: number;
  completed: boolean;
  error?: string;
  queued?: boolean;
  registered?: boolean;
  submitError?: string;
}

interface UploadTrayState {
  files: UploadFileStatus[];
  busy: boolean;
  /** Counts up with each new batch and each dismissal, so late updates of an earlier batch change nothing. */
  batch: number;
  setFiles: (files: UploadFileStatus[]) => number;
  patchFile: (index: number, fn: (f: UploadFileStatus) => UploadFileStatus, batch?: number) => void;
  setBusy: (busy: boolean) => void;
  dismiss: () => void;
}

export const useUploadTray = create<UploadTrayState>((set, get) => ({
  files: [],
  busy: false,
  batch: 0,
  setFiles: (files) => {
    const batch = get().batch + 1;
    set({ files, batch });
    return batch;
  },
  patchFile: (index, fn, batch) => {
    const s = get();
    if (batch !== undefined && batch !== s.batch) return;
    if (index < 0 || index >= s.files.length) return;
    set({ files: s.files.map((f, i) => (i === index ? fn(f) : f)) });
  },
  setBusy: (busy) => set({ busy }),
  dismiss: () => set((s) => ({ files: [], batch: s.batch + 1 })),
}));
