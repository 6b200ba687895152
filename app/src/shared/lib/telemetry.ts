// Console error reporting for failures nobody caught. Nothing leaves the machine.

let installed = false;

export function installErrorReporting(target: Window = window): void {
  if (installed) return;
  installed = true;
  target.addEventListener("error", (event: ErrorEvent) => {
    console.error("[uncaught]", event.error ?? event.message);
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    console.error("[unhandled rejection]", event.reason);
  });
}
