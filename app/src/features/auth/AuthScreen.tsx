import { useEffect, useState, type FormEvent } from "react";
import { ArrowRight, Lock, Mail, type LucideIcon } from "lucide-react";
import slideOne from "../../assets/slide-img-one.webp";
import slideThree from "../../assets/slide-img-three.webp";
import slideTwo from "../../assets/slide-img-two.webp";
import logoUrl from "../../assets/velquor-logo.svg";
import { errorMessage } from "../../shared/lib/errors";
import { ipc } from "../../shared/lib/ipc";
import { Spinner } from "../../shared/ui/Spinner";
import { useAuth } from "./useAuth";

const SLIDES = [
  { src: slideOne, title: "Your books, always current", text: "Velquor keeps the cloud copy of your Tally books up to date." },
  { src: slideTwo, title: "Invoices without the typing", text: "Upload bills and invoices; review what was read and post it to Tally." },
  { src: slideThree, title: "See where you stand", text: "Profitability, liquidity and tax at a glance." },
];

function AuthCarousel() {
  const [i, setI] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setI((n) => (n + 1) % SLIDES.length), 5000);
    return () => clearInterval(t);
  }, []);
  const slide = SLIDES[i];
  return (
    <div className="relative hidden flex-1 flex-col justify-end overflow-hidden rounded-3xl bg-tint p-10 lg:flex">
      <img src={slide.src} alt="" className="absolute inset-0 size-full object-cover" />
      <div className="relative rounded-2xl bg-white/80 p-5 backdrop-blur">
        <h2 className="text-lg font-semibold text-navy">{slide.title}</h2>
        <p className="mt-1 text-sm text-muted">{slide.text}</p>
        <div className="mt-4 flex gap-1.5">
          {SLIDES.map((_, k) => (
            <span key={k} className={k === i ? "h-1.5 w-6 rounded-full bg-accent" : "h-1.5 w-1.5 rounded-full bg-navy/20"} />
          ))}
        </div>
      </div>
    </div>
  );
}

function Field({
  label,
  icon: Icon,
  className,
  onChange,
  ...input
}: {
  label: string;
  icon: LucideIcon;
  className: string;
  type: string;
  autoComplete: string;
  value: string;
  onChange: (v: string) => void;
}) {
  return (
    <label className={`block text-[13px] font-medium text-navy ${className}`}>
      {label}
      <span className="relative mt-1.5 block">
        <Icon aria-hidden className="absolute top-1/2 left-3 size-4 -translate-y-1/2 text-dim" />
        <input
          {...input}
          required
          onChange={(e) => onChange(e.target.value)}
          className="h-[45px] w-full rounded-lg border border-line pr-3 pl-9 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-accent/40"
        />
      </span>
    </label>
  );
}

/** The sign-in screen, shown whenever nobody is signed in. */
export function AuthScreen() {
  const setSignedIn = useAuth((s) => s.setSignedIn);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const r = await ipc.authSignInPassword(email.trim(), password);
      setSignedIn(r.user_email ?? email.trim(), r.company_name);
    } catch (err) {
      setError(errorMessage(err, "Could not sign in."));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="flex h-full gap-6 bg-white p-6">
      <div className="grid flex-1 place-items-center">
      <form
        onSubmit={submit}
        aria-label="Sign in"
        className="w-full max-w-[400px] rounded-3xl border border-line bg-white p-8 shadow-[0_24px_60px_-24px_rgba(25,39,95,0.35)]"
      >
        <img src={logoUrl} alt="Velquor" className="mb-6 h-9" />
        <h1 className="text-2xl font-semibold tracking-tight text-navy">Sign in to Velquor</h1>
        <p className="mt-1 text-sm text-muted">Your books from Tally, in the cloud.</p>
        <Field className="mt-6" label="E-mail" icon={Mail} type="email" autoComplete="username" value={email} onChange={setEmail} />
        <Field className="mt-4" label="Password" icon={Lock} type="password" autoComplete="current-password" value={password} onChange={setPassword} />
        {error && (
          <p role="alert" className="mt-3 text-[13px] text-danger">
            {error}
          </p>
        )}
        <button
          type="submit"
          disabled={busy}
          className="mt-6 flex h-[45px] w-full items-center justify-center gap-2 rounded-lg bg-accent text-sm font-semibold text-white transition-colors hover:bg-accent-hover disabled:opacity-60"
        >
          {busy ? <Spinner size={18} className="border-white/30 border-t-white" /> : <>Sign in <ArrowRight className="size-4" /></>}
        </button>
      </form>
      </div>
      <AuthCarousel />
    </main>
  );
}
