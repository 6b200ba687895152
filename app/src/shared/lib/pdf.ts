// The PDF renderer, set up once for the whole front end. Its worker is a separate asset that loads from
// our own scheme (the page policy allows scripts from 'self' only).
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

// WebKitGTK's ReadableStream has no async iterator, which the renderer uses to read text content.
type IterableStream = ReadableStream & { [Symbol.asyncIterator]?: () => AsyncIterator<unknown> };
const proto = (globalThis.ReadableStream?.prototype ?? null) as IterableStream | null;
if (proto && typeof proto[Symbol.asyncIterator] !== "function") {
  proto[Symbol.asyncIterator] = async function* (this: ReadableStream) {
    const reader = this.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        yield value;
      }
    } finally {
      reader.releaseLock();
    }
  };
}

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

/**
 * Opens a PDF from its bytes. The renderer never compiles code from the document (`isEvalSupported` off)
 * and gets the bytes themselves, so it fetches nothing.
 */
export function openPdf(bytes: Uint8Array) {
  return pdfjs.getDocument({ data: bytes, isEvalSupported: false, disableFontFace: false, useSystemFonts: false, stopAtErrors: false });
}

export { pdfjs };
