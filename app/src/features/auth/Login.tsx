import { useState, type FormEvent, type ReactNode } from "react";
import { Eye, EyeOff, Mail } from "lucide-react";
import { ipc } from "../../shared/lib/ipc";
import { toast } from "../../shared/lib/toast";
import { WEB_APP_URL, openExternal } from "../../shared/lib/web";
import { Field } from "./Field";
import { RightArrowButton } from "./RightArrowButton";
import { useAuth } from "./useAuth";
import { emailError, failureText, passwordError } from "./validation";

export const SIGNED_IN = "Signed in successfully";
export const OTP_SENT = "Please check your inbox, OTP has been sent to your registered email";
const EMAIL_PLACEHOLDER = "you@company.com";

async function openWebPage(path: string) {
  if (!(await openExternal(`${WEB_APP_URL}${path}`))) toast.info("Open the Velquor web app to continue.");
}

function Label({ htmlFor, children }: { htmlFor: string; children: ReactNode }) {
  return (
    <label htmlFor={htmlFor} className="mb-1.5 block text-[13px] font-medium text-navy">
      {children}
    </label>
  );
}

function SignUpLine() {
  return (
    <p className="mt-6 text-center text-[13px] text-muted">
      Don't have an account yet?{" "}
      <button type="button" onClick={() => void openWebPage("/signup")} className="font-semibold text-accent hover:underline">
        Sign Up →
      </button>
    </p>
  );
}

/** The two entry forms, password and e-mailed code; their fields survive switching between them. */
export function Login() {
  const mode = useAuth((s) => s.mode);
  const setMode = useAuth((s) => s.setMode);
  const setSignedIn = useAuth((s) => s.setSignedIn);
  const setOtpSent = useAuth((s) => s.setOtpSent);

  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [errors, setErrors] = useState<{ email: string | false; password: string | false }>({ email: false, password: false });
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);

  const [otpEmail, setOtpEmail] = useState("");
  const [otpError, setOtpError] = useState<string | false>(false);
  const [otpBusy, setOtpBusy] = useState(false);

  const signIn = async (e: FormEvent) => {
    e.preventDefault();
    const next = { email: emailError(email), password: passwordError(password) };
    setErrors(next);
    if (next.email || next.password || busy) return;
    setBusy(true);
    try {
      const r = await ipc.authSignInPassword(email, password);
      toast.success(r.message || SIGNED_IN);
      setSignedIn(r.user_email ?? email, r.company_name);
    } catch (err) {
      toast.error(failureText(err, "Sign in failed. Check your credentials and try again."));
    } finally {
      setBusy(false);
    }
  };

  const sendCode = async (e: FormEvent) => {
    e.preventDefault();
    const err = emailError(otpEmail);
    setOtpError(err);
    if (err || otpBusy) return;
    setOtpBusy(true);
    try {
      const r = await ipc.authSendOtp(otpEmail);
      toast.success(r.message || OTP_SENT);
      setOtpSent(otpEmail);
    } catch (failure) {
      toast.error(failureText(failure, "Could not send the code. Please try again."));
    } finally {
      setOtpBusy(false);
    }
  };

  const toOtp = () => {
    if (email !== "" && otpEmail === "") setOtpEmail(email);
    setMode("otp_email");
  };

  if (mode === "otp_email") {
    return (
      <form onSubmit={sendCode} noValidate aria-label="Sign in with a code" className="w-full max-w-[400px]">
        <button type="button" onClick={() => setMode("password")} className="text-[13px] font-medium text-muted hover:text-navy">
          ‹ Back to sign in
        </button>
        <p className="mt-4 text-xs font-semibold tracking-wider text-accent uppercase">One-time code</p>
        <h1 className="mt-1 text-2xl font-semibold tracking-tight text-navy">Sign in with Email OTP</h1>
        <p className="mt-1 text-sm text-muted">We'll e-mail you a 6-digit code.</p>
        <div className="mt-6">
          <Label htmlFor="otp-email">Email</Label>
          <Field
            name="otp-email"
            type="email"
            inputMode="email"
            autoComplete="username"
            placeholder={EMAIL_PLACEHOLDER}
            icon={otpEmail === "" ? Mail : null}
            value={otpEmail}
            onChange={setOtpEmail}
            onBlur={() => setOtpError(emailError(otpEmail))}
            error={otpError}
          />
        </div>
        <div className="mt-6">
          <RightArrowButton text="Send Code" busy={otpBusy} />
        </div>
        <SignUpLine />
      </form>
    );
  }

  return (
    <form onSubmit={signIn} noValidate aria-label="Sign in" className="w-full max-w-[400px]">
      <p className="text-xs font-semibold tracking-wider text-accent uppercase">Welcome back</p>
      <h1 className="mt-1 text-2xl font-semibold tracking-tight text-navy">Sign in to Velquor</h1>
      <p className="mt-1 text-sm text-muted">Your books from Tally, in the cloud.</p>
      <div className="mt-6">
        <Label htmlFor="email">Email address</Label>
        <Field
          name="email"
          type="email"
          inputMode="email"
          autoComplete="username"
          placeholder={EMAIL_PLACEHOLDER}
          icon={email === "" ? Mail : null}
          value={email}
          onChange={setEmail}
          onBlur={() => setErrors((x) => ({ ...x, email: emailError(email) }))}
          error={errors.email}
        />
      </div>
      <div className="mt-4">
        <div className="mb-1.5 flex items-center justify-between">
          <label htmlFor="password" className="text-[13px] font-medium text-navy">
            Password
          </label>
          <button type="button" onClick={() => void openWebPage("/forgot-password")} className="text-[12px] font-medium text-accent hover:underline">
            Forgot password?
          </button>
        </div>
        <Field
          name="password"
          type={showPassword ? "text" : "password"}
          autoComplete="current-password"
          placeholder="Enter your password"
          value={password}
          onChange={setPassword}
          onBlur={() => setErrors((x) => ({ ...x, password: passwordError(password) }))}
          error={errors.password}
          end={
            <button
              type="button"
              aria-label={showPassword ? "Hide password" : "Show password"}
              onClick={() => setShowPassword((v) => !v)}
              className="grid size-9 place-items-center rounded-md text-dim hover:text-navy"
            >
              {showPassword ? <EyeOff aria-hidden className="size-4" /> : <Eye aria-hidden className="size-4" />}
            </button>
          }
        />
      </div>
      <div className="mt-6">
        <RightArrowButton text="Sign In" busy={busy} />
      </div>
      <button
        type="button"
        onClick={toOtp}
        className="mt-3 flex h-[45px] w-full items-center justify-center rounded-lg border border-line text-sm font-semibold text-navy transition-colors hover:bg-tint"
      >
        Sign In with Email OTP
      </button>
      <SignUpLine />
    </form>
  );
}
