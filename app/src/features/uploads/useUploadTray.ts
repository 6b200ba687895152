import { create } from "zustand";

export interface UploadFileStatus {
  name: string;
  progress: number;
  completed: boolean;
  error?: string;
}

interface UploadTrayState {
  files: UploadFileStatus[];
  busy: boolean;
  setFiles: (files: UploadFileStatus[]) => void;
  patchFile: (index: number, fn: (f: UploadFileStatus) => UploadFileStatus) => void;
  setBusy: (busy: boolean) => void;
  dismiss: () => void;
}

export const useUploadTray = create<UploadTrayState>((set, get) => ({
  files: [],
  busy: false,
  setFiles: (files) => set({ files }),
  patchFile: (index, fn) => {
    const files = get().files;
    if (index < 0 || index >= files.length) return;
    set({ files: files.map((f, i) => (i === index ? fn(f) : f)) });
  },
  setBusy: (busy) => set({ busy }),
  dismiss: () => set({ files: [] }),
}));
