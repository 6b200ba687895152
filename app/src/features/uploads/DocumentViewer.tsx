import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Minus, Plus } from "lucide-react";
import { ipc } from "../../shared/lib/ipc";
import { base64Of, base64ToBytes, clampZoom, imageMime, sniffKind, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP } from "./documentUi";

const FIVE_MINUTES = 5 * 60 * 1000;

function Note({ children }: { children: React.ReactNode }) {
  return <div className="grid h-full place-items-center p-8 text-center text-sm text-muted">{children}</div>;
}

/**
 * The width of the pane's content box (inside its padding, beside its scroll bar), measured on the next frame
 * and taken only when it moved by more than a pixel. A page as wide as the padding box would overflow the
 * pane and scroll sideways at fit-to-width.
 */
function usePaneWidth(ref: React.RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const measure = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const style = getComputedStyle(el);
        const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
        const w = Math.round(Math.max(0, el.clientWidth - padding));
        setWidth((old) => (Math.abs(w - old) > 1 ? w : old));
      });
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      ro.disconnect();
    };
  }, [ref]);
  return width;
}

function PdfPages({ bytes, width, zoom }: { bytes: Uint8Array; width: number; zoom: number }) {
  const holder = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<"rendering" | "done" | "error">("rendering");
  // The renderer takes over the buffer it is given, so it gets its own copy and the cached one stays whole.
  const docPromise = useMemo(
    () => import("../../shared/lib/pdf").then(({ openPdf }) => openPdf(bytes.slice()).promise),
    [bytes],
  );
  useEffect(() => () => void docPromise.then((d) => d.destroy()).catch(() => {}), [docPromise]);
  useEffect(() => {
    if (width <= 0) return;
    let cancelled = false;
    setState("rendering");
    (async () => {
      const doc = await docPromise;
      const canvases: HTMLCanvasElement[] = [];
      for (let n = 1; n <= doc.numPages; n++) {
        const page = await doc.getPage(n);
        const base = page.getViewport({ scale: 1 });
        const target = Math.round(width * zoom);
        const viewport = page.getViewport({ scale: target / base.width });
        const canvas = document.createElement("canvas");
        canvas.width = Math.round(viewport.width);
        canvas.height = Math.round(viewport.height);
        canvas.className = "mx-auto mb-3 block bg-white shadow";
        canvas.setAttribute("data-testid", "pdf-page");
        await page.render({ canvas, viewport }).promise;
        if (cancelled) return;
        canvases.push(canvas);
      }
      if (cancelled || !holder.current) return;
      holder.current.replaceChildren(...canvases);
      setState("done");
    })().catch(() => !cancelled && setState("error"));
    return () => {
      cancelled = true;
    };
  }, [docPromise, width, zoom]);
  return (
    <>
      {state === "rendering" && <p className="py-6 text-center text-sm text-muted">Rendering…</p>}
      {state === "error" && <p className="py-6 text-center text-sm text-danger">Could not render the PDF.</p>}
      <div ref={holder} />
    </>
  );
}

/** The uploaded source document: a PDF's pages or an image, fitted to the pane and zoomable. */
export function DocumentViewer({ url }: { url: string | null | undefined }) {
  const doc = useQuery({
    queryKey: ["upload-document", url],
    queryFn: () => ipc.uploadsDocument(url!),
    enabled: !!url,
    staleTime: FIVE_MINUTES,
    retry: false,
  });
  const pane = useRef<HTMLDivElement>(null);
  const width = usePaneWidth(pane);
  const [zoom, setZoom] = useState(1);
  const bytes = useMemo(() => (doc.data ? base64ToBytes(doc.data.data_url) : null), [doc.data]);
  const kind = doc.data && bytes ? sniffKind(bytes, doc.data.content_type ?? "", url ?? "") : null;

  let body: React.ReactNode;
  if (!url) body = <Note>No document attached.</Note>;
  else if (doc.isPending) body = <Note>Loading document…</Note>;
  else if (doc.isError || !doc.data || !bytes) body = <Note>Could not load the document.</Note>;
  else if (kind === "image") {
    const src = `data:${imageMime(bytes[0])};base64,${base64Of(doc.data.data_url)}`;
    body = (
      <img
        src={src}
        alt="Uploaded document"
        className="mx-auto block"
        style={{ width: `${zoom * 100}%`, maxWidth: zoom <= 1 ? "100%" : "none" }}
      />
    );
  } else if (kind === "pdf") body = <PdfPages bytes={bytes} width={width} zoom={zoom} />;
  else body = <Note>Preview isn't available for this file type. The extracted data is on the right.</Note>;

  const loaded = kind === "image" || kind === "pdf";
  return (
    <div className="relative h-full min-h-0">
      {/* The scroll bar's room is always kept, so a page appearing never changes the width and re-renders. */}
      <div ref={pane} data-testid="document-pane" className="h-full overflow-auto bg-[#eef1f7] p-3 [scrollbar-gutter:stable]">
        {body}
      </div>
      {loaded && (
        <div className="absolute right-5 bottom-4 flex items-center gap-1 rounded-full border border-line bg-white px-1.5 py-1 text-sm text-navy shadow">
          <button type="button" aria-label="Zoom out" disabled={zoom <= ZOOM_MIN} onClick={() => setZoom((z) => clampZoom(z - ZOOM_STEP))} className="grid size-7 place-items-center rounded-full hover:bg-tint disabled:opacity-40">
            <Minus aria-hidden className="size-4" />
          </button>
          <button type="button" title="Reset to fit width" onClick={() => setZoom(1)} className="min-w-12 rounded px-1 text-xs font-semibold tabular-nums hover:bg-tint">
            {Math.round(zoom * 100)}%
          </button>
          <button type="button" aria-label="Zoom in" disabled={zoom >= ZOOM_MAX} onClick={() => setZoom((z) => clampZoom(z + ZOOM_STEP))} className="grid size-7 place-items-center rounded-full hover:bg-tint">
            <Plus aria-hidden className="size-4" />
          </button>
        </div>
      )}
    </div>
  );
}
