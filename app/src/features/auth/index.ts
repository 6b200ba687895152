// What the rest of the front end may use of the sign-in feature.
export { AuthScreen } from "./AuthScreen";
export { SESSION_EXPIRED_MESSAGE, useAuth, type LoginMode, type SessionStatus } from "./useAuth";
