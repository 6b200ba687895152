import { useEffect, useRef, useState, type ClipboardEvent, type FormEvent, type KeyboardEvent } from "react";
import { ipc } from "../../shared/lib/ipc";
import { toast } from "../../shared/lib/toast";
import { OTP_SENT, SIGNED_IN } from "./Login";
import { RightArrowButton } from "./RightArrowButton";
import { useAuth } from "./useAuth";
import { OTP_AUTO_SUBMIT_MS, OTP_LENGTH, RESEND_OTP_FREQUENCY, failureText, fillBoxes, maskEmail } from "./validation";

const EMPTY: readonly string[] = Array.from({ length: OTP_LENGTH }, () => "");

/** The step where the e-mailed code is entered; submits by itself 1000 ms after the sixth digit. */
export function OtpStep({ onChangeEmail }: { onChangeEmail: () => void }) {
  const address = useAuth((s) => s.otpEmail) ?? "";
  const setSignedIn = useAuth((s) => s.setSignedIn);
  const [boxes, setBoxes] = useState<string[]>([...EMPTY]);
  const [busy, setBusy] = useState(false);
  const [secondsLeft, setSecondsLeft] = useState(RESEND_OTP_FREQUENCY);
  const inputs = useRef<(HTMLInputElement | null)[]>([]);
  // Set once the current code has been submitted automatically; any change of a box clears it.
  const submitted = useRef(false);
  const verifying = useRef(false);
  const code = boxes.join("");

  useEffect(() => inputs.current[0]?.focus(), []);

  useEffect(() => {
    if (secondsLeft <= 0) return;
    const t = setTimeout(() => setSecondsLeft((s) => s - 1), 1000);
    return () => clearTimeout(t);
  }, [secondsLeft]);

  const verify = async () => {
    if (code.length !== OTP_LENGTH || verifying.current) return;
    verifying.current = true;
    setBusy(true);
    try {
      const r = await ipc.authVerifyOtp(address, code);
      toast.success(r.message || SIGNED_IN);
      setSignedIn(r.user_email ?? address, r.company_name);
    } catch (err) {
      toast.error(failureText(err, "That code did not work. Please try again."));
    } finally {
      verifying.current = false;
      setBusy(false);
    }
  };

  // Re-created on every change of `code`, so a change within the second cancels the pending submission.
  const verifyRef = useRef(verify);
  verifyRef.current = verify;
  useEffect(() => {
    if (code.length !== OTP_LENGTH || submitted.current) return;
    const t = setTimeout(() => {
      if (submitted.current) return;
      submitted.current = true;
      void verifyRef.current();
    }, OTP_AUTO_SUBMIT_MS);
    return () => clearTimeout(t);
  }, [code]);

  const apply = (index: number, text: string) => {
    const r = fillBoxes(boxes, index, text);
    submitted.current = false;
    setBoxes(r.boxes);
    inputs.current[r.focus]?.focus();
  };

  const onPaste = (index: number, e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    apply(index, e.clipboardData.getData("text"));
  };

  const onKeyDown = (index: number, e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace" && boxes[index] === "" && index > 0) {
      e.preventDefault();
      inputs.current[index - 1]?.focus();
    }
  };

  const resend = async () => {
    submitted.current = false;
    setBoxes([...EMPTY]);
    setSecondsLeft(RESEND_OTP_FREQUENCY);
    inputs.current[0]?.focus();
    try {
      const r = await ipc.authSendOtp(address);
      toast.success(r.message || OTP_SENT);
    } catch (err) {
      toast.error(failureText(err, "Could not resend the code. Please try again."));
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    submitted.current = true;
    void verify();
  };

  return (
    <form onSubmit={submit} aria-label="Enter the code" className="w-full max-w-[420px]">
      <p className="text-xs font-semibold tracking-wider text-accent uppercase">Verify it's you</p>
      <h1 className="mt-1 text-2xl font-semibold tracking-tight text-navy">Enter your code</h1>
      <p className="mt-2 text-sm leading-relaxed text-muted">
        We sent a 6-digit code to your email (<span className="font-medium text-navy">{maskEmail(address)}</span>). It's valid
        for 15 minutes. Enter the OTP to continue.
      </p>
      <div className="mt-6 flex justify-between gap-2">
        {boxes.map((digit, i) => (
          <input
            key={i}
            ref={(el) => {
              inputs.current[i] = el;
            }}
            value={digit}
            inputMode="numeric"
            autoComplete={i === 0 ? "one-time-code" : "off"}
            aria-label={`Digit ${i + 1}`}
            onChange={(e) => apply(i, e.target.value)}
            onPaste={(e) => onPaste(i, e)}
            onKeyDown={(e) => onKeyDown(i, e)}
            onFocus={(e) => e.target.select()}
            className="h-14 w-12 rounded-lg border border-line text-center text-xl font-semibold text-navy outline-none focus:border-navy focus:ring-2 focus:ring-accent"
          />
        ))}
      </div>
      <div className="mt-6">
        <RightArrowButton text={busy ? "Verifying…" : "Verify & Sign In"} busy={busy} disabled={code.length !== OTP_LENGTH} />
      </div>
      <div className="mt-5 flex flex-col gap-1.5 text-center text-[13px] text-muted">
        <p>
          Didn't receive code?{" "}
          <button
            type="button"
            disabled={secondsLeft > 0}
            onClick={() => void resend()}
            className="font-semibold text-accent hover:underline disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:no-underline"
          >
            Resend Code
          </button>
        </p>
        <p>
          Wrong e-mail?{" "}
          <button type="button" onClick={onChangeEmail} className="font-semibold text-navy hover:underline">
            Change Email Address →
          </button>
        </p>
        {secondsLeft > 0 && (
          <p data-testid="resend-countdown" className="text-accent">
            You can resend OTP in {secondsLeft} seconds...
          </p>
        )}
      </div>
    </form>
  );
}
