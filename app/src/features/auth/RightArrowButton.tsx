import { ArrowRight } from "lucide-react";
import { Spinner } from "../../shared/ui/Spinner";

/** A form's full-width submit button: the text and a right arrow, or a spinner while busy. */
export function RightArrowButton({ text, disabled, busy }: { text: string; disabled?: boolean; busy?: boolean }) {
  return (
    <button
      type="submit"
      disabled={disabled || busy}
      className="flex h-[45px] w-full items-center justify-center gap-2 rounded-lg bg-navy text-sm font-semibold text-white transition-colors hover:bg-[#223377] disabled:cursor-not-allowed disabled:opacity-60"
    >
      {text}
      {busy ? <Spinner size={16} className="border-white/30 border-t-white" /> : <ArrowRight aria-hidden className="size-4" />}
    </button>
  );
}
