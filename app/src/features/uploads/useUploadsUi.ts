import { create } from "zustand";
import type { ReviewKind } from "../../shared/lib/types";

export type UploadsStatusFilter = "" | "pending" | "approved" | "denied";
export type UploadsMode = "docs" | "post";
export type WorkbenchFilter = "all" | "purchase" | "sales" | "attention" | "pushed";

export interface WorkbenchCounts {
  ready: number;
  purchase: number;
  sales: number;
  attention: number;
  pushed: number;
  done: number;
}

export interface ReviewTarget {
  kind: ReviewKind;
  id: string;
  uploadId: string;
  companyId: number | null;
  alreadyPresent?: boolean;
  duplicateBillSlug?: string | null;
  name?: string | null;
}

interface UploadsUiState {
  status: UploadsStatusFilter;
  view: UploadsMode;
  workbenchFilter: WorkbenchFilter;
  workbenchCounts: WorkbenchCounts | null;
  review: ReviewTarget | null;
  queue: ReviewTarget[];
  setStatus: (status: UploadsStatusFilter) => void;
  setView: (view: UploadsMode) => void;
  setWorkbenchFilter: (filter: WorkbenchFilter) => void;
  setWorkbenchCounts: (counts: WorkbenchCounts | null) => void;
  openReview: (target: ReviewTarget, queue?: ReviewTarget[]) => void;
  navigateReview: (target: ReviewTarget) => void;
  closeReview: () => void;
}

export const useUploadsUi = create<UploadsUiState>((set) => ({
  status: "",
  view: "docs",
  workbenchFilter: "all",
  workbenchCounts: null,
  review: null,
  queue: [],
  setStatus: (status) => set({ status }),
  setView: (view) => set({ view }),
  setWorkbenchFilter: (workbenchFilter) => set({ workbenchFilter }),
  setWorkbenchCounts: (workbenchCounts) => set({ workbenchCounts }),
  openReview: (review, queue = []) => set({ review, queue }),
  navigateReview: (review) => set({ review }),
  closeReview: () => set({ review: null, queue: [] }),
}));
