import type { ReactNode } from "react";
import { UploadTray, useUploadTray } from "../features/uploads";
import { Sidebar } from "./Sidebar";
import { StatusBar } from "./StatusBar";
import { Topbar } from "./Topbar";

/** The workspace layout: sidebar, then top bar, content and status bar; the upload tray floats above. */
export function Shell({ children }: { children: ReactNode }) {
  const files = useUploadTray((s) => s.files);
  const dismiss = useUploadTray((s) => s.dismiss);
  return (
    <div className="flex h-full w-full overflow-hidden bg-white">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <Topbar />
        <main className="flex min-h-0 flex-1 flex-col overflow-hidden bg-[#fbfcff]">{children}</main>
        <StatusBar />
      </div>
      <UploadTray files={files} onDismiss={dismiss} />
    </div>
  );
}
