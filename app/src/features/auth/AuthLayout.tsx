import { useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";
import { ChevronLeft, ShieldCheck } from "lucide-react";
import slideOne from "../../assets/slide-img-one.webp";
import slideThree from "../../assets/slide-img-three.webp";
import slideTwo from "../../assets/slide-img-two.webp";
import logoUrl from "../../assets/velquor-logo.svg";
import { cn } from "../../shared/lib/cn";
import { useAuth } from "./useAuth";

export const AUTOPLAY_MS = 3500;
export const TILT_MAX_DEG = 12;
const REST_TILT = "perspective(900px) rotateX(4deg) rotateY(-6deg)";

const SLIDES = [
  { src: slideTwo, title: "Invoices without the typing", text: "Velquor reads your bills and posts them to Tally." },
  { src: slideThree, title: "See where you stand", text: "Velquor turns your books into profitability, liquidity and tax at a glance." },
  { src: slideOne, title: "Your books, always current", text: "Velquor keeps the cloud copy of your Tally books up to date." },
];

/** The product logo, and a back button to the password form when asked. */
export function VqAuthHeader({ showBack }: { showBack: boolean }) {
  const backToSignIn = useAuth((s) => s.backToSignIn);
  return (
    <div className="flex items-center gap-3">
      {showBack && (
        <button
          type="button"
          aria-label="Back"
          onClick={backToSignIn}
          className="grid size-9 place-items-center rounded-lg border border-line text-navy transition-colors hover:bg-tint"
        >
          <ChevronLeft aria-hidden className="size-4" />
        </button>
      )}
      <span className="flex w-[160px] items-center gap-2.5">
        <img src={logoUrl} alt="Velquor" className="size-9" />
        <span aria-hidden className="text-[24px] font-bold tracking-tight text-navy">
          Velquor
        </span>
      </span>
    </div>
  );
}

/** The decorative right half of the sign-in screens. */
export function AuthCarousel() {
  const [index, setIndex] = useState(0);
  const [tilt, setTilt] = useState(REST_TILT);
  const frame = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const t = setInterval(() => setIndex((n) => (n + 1) % SLIDES.length), AUTOPLAY_MS);
    return () => clearInterval(t);
  }, []);

  const onMove = (e: PointerEvent) => {
    const box = frame.current?.getBoundingClientRect();
    if (!box || box.width === 0 || box.height === 0) return;
    const dx = (e.clientX - (box.left + box.width / 2)) / (box.width / 2);
    const dy = (e.clientY - (box.top + box.height / 2)) / (box.height / 2);
    const clamp = (v: number) => Math.max(-1, Math.min(1, v));
    setTilt(`perspective(900px) rotateX(${(-clamp(dy) * TILT_MAX_DEG).toFixed(2)}deg) rotateY(${(clamp(dx) * TILT_MAX_DEG).toFixed(2)}deg)`);
  };

  const slide = SLIDES[index];
  return (
    <div
      className="relative hidden flex-1 flex-col overflow-hidden rounded-3xl p-10 text-white md:flex"
      style={{ background: "radial-gradient(120% 90% at 20% 10%, #2a3b85 0%, #19275f 45%, #0d1538 100%)" }}
    >
      <span className="inline-flex w-fit items-center gap-1.5 rounded-full bg-white/10 px-3 py-1 text-[11px] font-medium text-white/85">
        <ShieldCheck aria-hidden className="size-3.5" /> Trusted by Tally users across India
      </span>
      <h2 className="mt-4 max-w-[440px] text-[26px] leading-tight font-semibold">
        Accounting that keeps itself up to date.
        <span className="block text-white/60">From Tally to the cloud, automatically.</span>
      </h2>
      <div className="relative mt-8 flex flex-1 items-center justify-center">
        <div className="absolute top-2 left-0 z-10 rounded-xl bg-white px-4 py-3 text-navy shadow-[0_18px_40px_-16px_rgba(0,0,0,0.55)]">
          <p className="text-[11px] text-muted">Receivables</p>
          <p className="text-base font-semibold">₹12,48,300</p>
        </div>
        <div className="absolute right-0 bottom-6 z-10 rounded-xl bg-white px-4 py-3 text-navy shadow-[0_18px_40px_-16px_rgba(0,0,0,0.55)]">
          <p className="text-[11px] text-muted">Net profit margin</p>
          <p className="text-base font-semibold text-[#16a34a]">18.40%</p>
        </div>
        <div
          ref={frame}
          onPointerMove={onMove}
          onPointerLeave={() => setTilt(REST_TILT)}
          className="w-[78%] max-w-[460px] transition-transform duration-200 ease-out"
          style={{ transform: tilt }}
        >
          <img key={slide.src} src={slide.src} alt="" className="w-full rounded-2xl shadow-[0_30px_60px_-20px_rgba(0,0,0,0.6)]" />
        </div>
      </div>
      <div className="mt-6 text-center">
        <p className="text-base font-semibold">{slide.title}</p>
        <p className="mt-1 text-sm text-white/65">{slide.text}</p>
        <div className="mt-4 flex justify-center gap-1.5">
          {SLIDES.map((_, k) => (
            <button
              key={k}
              type="button"
              aria-label={`Go to slide ${k + 1}`}
              aria-current={k === index ? "true" : undefined}
              onClick={() => setIndex(k)}
              className={cn("h-1.5 rounded-full transition-all", k === index ? "w-6 bg-accent" : "w-1.5 bg-white/35")}
            />
          ))}
        </div>
      </div>
    </div>
  );
}

/** The full-window split screen of the sign-in screens and the company picker. */
export function AuthLayout({ children, showBack = false }: { children: ReactNode; showBack?: boolean }) {
  return (
    <main className="flex h-full gap-6 bg-white p-6">
      <div className="flex min-w-0 flex-1 flex-col">
        <VqAuthHeader showBack={showBack} />
        <div className="grid min-h-0 flex-1 place-items-center py-6">{children}</div>
      </div>
      <AuthCarousel />
    </main>
  );
}
