// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";

const invoke = vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>();
window.__VQ_MOCK_HOST__ = { invoke };
const { OtpStep } = await import("./OtpStep");
const { useAuth } = await import("./useAuth");
const { useToast } = await import("../../shared/lib/toast");

const box = (n: number) => screen.getByLabelText(`Digit ${n}`) as HTMLInputElement;
const digits = () => [1, 2, 3, 4, 5, 6].map((n) => box(n).value).join("");
const verifies = () => invoke.mock.calls.filter(([c]) => c === "auth_verify_otp");
const sends = () => invoke.mock.calls.filter(([c]) => c === "auth_send_otp");
const paste = (n: number, text: string) => fireEvent.paste(box(n), { clipboardData: { getData: () => text } });
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
// Second by second, so that each tick of the countdown renders and arms the next.
const seconds = async (n: number) => {
  for (let i = 0; i < n; i++) await advance(1000);
};

let onChangeEmail: ReturnType<typeof vi.fn<() => void>>;
beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  useToast.setState({ toasts: [] });
  useAuth.setState({ status: "unauthenticated", otpEmail: "priya@acme.in", otpSent: true, mode: "otp_email" });
  onChangeEmail = vi.fn<() => void>();
  render(<OtpStep onChangeEmail={onChangeEmail} />);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("OtpStep", () => {
  it("masks the address, focuses the first box and fills all six from a paste with separators", async () => {
    expect(screen.getByText("pri***a@acme.in")).toBeTruthy();
    expect(document.activeElement).toBe(box(1));
    paste(1, "1-2 3456");
    expect(digits()).toBe("123456");
    expect(document.activeElement).toBe(box(6));
  });

  it("a paste into the fourth box fills only boxes four to six", () => {
    paste(4, "123456");
    expect([1, 2, 3, 4, 5, 6].map((n) => box(n).value)).toEqual(["", "", "", "1", "2", "3"]);
  });

  it("typing moves on, and Backspace in an empty box goes back", () => {
    fireEvent.change(box(1), { target: { value: "4" } });
    expect(document.activeElement).toBe(box(2));
    fireEvent.keyDown(box(2), { key: "Backspace" });
    expect(document.activeElement).toBe(box(1));
    // A box with a digit is cleared by the key's own edit, and the focus stays.
    fireEvent.change(box(1), { target: { value: "" } });
    expect(box(1).value).toBe("");
    expect(document.activeElement).toBe(box(1));
  });

  it("submits 1000 ms after the sixth digit, once; a failure is not retried until a digit changes", async () => {
    invoke.mockRejectedValue({ type: "invalid_input", code: "VQ-AUTH-OTP", correlation_id: "c", detail: "Invalid OTP" });
    paste(1, "123456");
    await advance(999);
    expect(verifies()).toHaveLength(0);
    await advance(1);
    expect(verifies().map(([, a]) => a)).toEqual([{ email: "priya@acme.in", otpCode: "123456" }]);
    await advance(3000);
    expect(verifies()).toHaveLength(1);
    expect(useToast.getState().toasts.filter((t) => t.type === "error").map((t) => t.message)).toEqual(["Invalid OTP"]);
    expect(digits()).toBe("123456");

    fireEvent.change(box(6), { target: { value: "7" } });
    await advance(1000);
    expect(verifies().map(([, a]) => a.otpCode)).toEqual(["123456", "123457"]);
  });

  it("a change within the second cancels the pending submission; completing again schedules a new one", async () => {
    invoke.mockResolvedValue({ user_email: null, company_name: "Acme", message: null });
    paste(1, "123456");
    await advance(600);
    fireEvent.change(box(3), { target: { value: "" } });
    await advance(2000);
    expect(verifies()).toHaveLength(0);
    fireEvent.change(box(3), { target: { value: "9" } });
    await advance(1000);
    expect(verifies().map(([, a]) => a.otpCode)).toEqual(["129456"]);
    expect(useAuth.getState()).toMatchObject({ status: "authenticated", userEmail: "priya@acme.in", companyName: "Acme" });
    expect(useToast.getState().toasts.map((t) => t.message)).toContain("Signed in successfully");
  });

  it("Verify is enabled only with six digits and submits at once", async () => {
    invoke.mockReturnValue(new Promise(() => {}));
    const verify = screen.getByRole("button", { name: /Verify & Sign In/ }) as HTMLButtonElement;
    paste(1, "12345");
    expect(verify.disabled).toBe(true);
    fireEvent.change(box(6), { target: { value: "6" } });
    expect(verify.disabled).toBe(false);
    fireEvent.click(verify);
    await advance(0);
    expect(verifies()).toHaveLength(1);
    expect(screen.getByRole("button", { name: /Verifying…/ })).toBeTruthy();
    // The automatic submission that was pending does not send the code a second time.
    await advance(1500);
    expect(verifies()).toHaveLength(1);
  });

  it("Resend waits 60 s, then clears the boxes, restarts the countdown and sends a new code", async () => {
    invoke.mockResolvedValue({ message: null });
    const resend = screen.getByRole("button", { name: "Resend Code" }) as HTMLButtonElement;
    expect(screen.getByTestId("resend-countdown").textContent).toBe("You can resend OTP in 60 seconds...");
    expect(resend.disabled).toBe(true);
    await seconds(59);
    expect(screen.getByTestId("resend-countdown").textContent).toBe("You can resend OTP in 1 seconds...");
    expect(resend.disabled).toBe(true);
    await seconds(1);
    expect(screen.queryByTestId("resend-countdown")).toBeNull();
    expect(resend.disabled).toBe(false);

    paste(1, "12");
    fireEvent.click(resend);
    await advance(0);
    expect(sends().map(([, a]) => a)).toEqual([{ email: "priya@acme.in" }]);
    expect(digits()).toBe("");
    expect(document.activeElement).toBe(box(1));
    expect(resend.disabled).toBe(true);
    expect(useToast.getState().toasts.map((t) => t.message)).toEqual([
      "Please check your inbox, OTP has been sent to your registered email",
    ]);
  });

  it("Change Email Address goes back to the code form", () => {
    fireEvent.click(screen.getByRole("button", { name: "Change Email Address →" }));
    expect(onChangeEmail).toHaveBeenCalledTimes(1);
  });
});
