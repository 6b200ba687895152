// The sign-in session store: gates the whole window.
import { create } from "zustand";
import { ipc } from "../../shared/lib/ipc";
import { queryClient } from "../../shared/lib/queryClient";
import { toast } from "../../shared/lib/toast";

export type SessionStatus = "loading" | "unauthenticated" | "authenticated";
export type LoginMode = "password" | "otp_email";

export const SESSION_EXPIRED_MESSAGE = "Your session has expired. Please sign in again.";

interface AuthState {
  status: SessionStatus;
  userEmail: string | null;
  companyName: string | null;
  mode: LoginMode;
  otpEmail: string | null;
  otpSent: boolean;
  init: () => Promise<void>;
  setSignedIn: (email: string | null, companyName?: string | null) => void;
  setMode: (mode: LoginMode) => void;
  setOtpSent: (email: string) => void;
  clearOtp: () => void;
  backToSignIn: () => void;
  signOut: () => Promise<void>;
  expireSession: () => void;
}

const signedOut = {
  status: "unauthenticated" as const,
  userEmail: null,
  companyName: null,
  otpEmail: null,
  otpSent: false,
  mode: "password" as const,
};

export const useAuth = create<AuthState>((set, get) => ({
  status: "loading",
  userEmail: null,
  companyName: null,
  mode: "password",
  otpEmail: null,
  otpSent: false,

  init: async () => {
    try {
      const s = await ipc.authSession();
      set({
        status: s.signed_in ? "authenticated" : "unauthenticated",
        userEmail: s.user_email,
        companyName: s.company_name,
      });
    } catch {
      set({ status: "unauthenticated" });
    }
  },
  setSignedIn: (email, companyName) => {
    // Nothing cached for an earlier account may show to this one.
    queryClient.clear();
    set({ status: "authenticated", userEmail: email, companyName: companyName ?? null });
  },
  setMode: (mode) => set({ mode }),
  setOtpSent: (email) => set({ otpEmail: email, otpSent: true }),
  clearOtp: () => set({ otpSent: false }),
  backToSignIn: () => set({ otpSent: false, mode: "password" }),
  signOut: async () => {
    try {
      await ipc.authSignOut();
    } catch {
      // The back end clears the stored session even when the server call fails.
    }
    set(signedOut);
    queryClient.clear();
  },
  expireSession: () => {
    if (get().status !== "authenticated") return;
    toast.error(SESSION_EXPIRED_MESSAGE);
    set(signedOut);
    queryClient.clear();
  },
}));
