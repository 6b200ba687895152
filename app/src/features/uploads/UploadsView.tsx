import { FileUp } from "lucide-react";
import { useUploadsUi } from "./useUploadsUi";

/** The uploads screen, with its own title row. */
export function UploadsView() {
  const view = useUploadsUi((s) => s.view);
  return (
    <div className="flex h-full flex-col">
      <header className="border-b border-line px-8 py-5">
        <h1 className="text-xl font-semibold tracking-tight text-navy">VelqUploads</h1>
        <p className="mt-0.5 text-sm text-muted">{view === "post" ? "Post to Tally" : "Documents"}</p>
      </header>
      <div className="flex-1 overflow-auto p-8">
        <section className="rounded-2xl border border-line bg-white p-8 text-center">
          <FileUp aria-hidden className="mx-auto size-8 text-dim" />
          <p className="mt-3 text-sm text-muted">Your uploaded documents will show here.</p>
        </section>
      </div>
    </div>
  );
}
