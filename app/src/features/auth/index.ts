// What the rest of the front end may use of the sign-in feature.
export { AuthLayout } from "./AuthLayout";
export { AuthScreen } from "./AuthScreen";
export { Field } from "./Field";
export { RightArrowButton } from "./RightArrowButton";
export { SESSION_EXPIRED_MESSAGE, useAuth, type LoginMode, type SessionStatus } from "./useAuth";
