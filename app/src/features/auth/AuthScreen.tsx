import { AuthLayout } from "./AuthLayout";
import { Login } from "./Login";
import { OtpStep } from "./OtpStep";
import { useAuth } from "./useAuth";

/** The sign-in screen, shown whenever nobody is signed in. */
export function AuthScreen() {
  const otpSent = useAuth((s) => s.otpSent);
  const clearOtp = useAuth((s) => s.clearOtp);
  const setMode = useAuth((s) => s.setMode);
  return (
    <AuthLayout showBack={otpSent}>
      {otpSent ? (
        <OtpStep
          onChangeEmail={() => {
            clearOtp();
            setMode("otp_email");
          }}
        />
      ) : (
        <Login />
      )}
    </AuthLayout>
  );
}
