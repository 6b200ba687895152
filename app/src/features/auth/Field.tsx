import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { cn } from "../../shared/lib/cn";

/** The text input of the sign-in screens and of the create-company dialog; its label is the caller's. */
export function Field({
  name,
  type = "text",
  placeholder,
  value,
  onChange,
  onBlur,
  error = false,
  icon: Icon,
  end,
  autoFocus,
  label,
  inputMode,
  autoComplete,
}: {
  name: string;
  type?: string;
  placeholder?: string;
  value: string;
  onChange: (text: string) => void;
  onBlur?: () => void;
  error?: string | false;
  icon?: LucideIcon | null;
  end?: ReactNode;
  autoFocus?: boolean;
  label?: string;
  inputMode?: "email" | "text" | "numeric";
  autoComplete?: string;
}) {
  return (
    <div>
      <div className="relative">
        {Icon && <Icon aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-dim" />}
        <input
          id={name}
          name={name}
          type={type}
          value={value}
          placeholder={placeholder}
          autoFocus={autoFocus}
          aria-label={label}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${name}-error` : undefined}
          inputMode={inputMode}
          autoComplete={autoComplete}
          onChange={(e) => onChange(e.target.value)}
          onBlur={onBlur}
          className={cn(
            "h-11 w-full rounded-lg border bg-white px-3 text-sm text-navy outline-none transition-[border-color,box-shadow] duration-150 placeholder:text-dim",
            Icon && "pl-9",
            end != null && "pr-11",
            error ? "border-danger" : "border-line focus:border-navy focus:ring-2 focus:ring-accent",
          )}
        />
        {end != null && <span className="absolute inset-y-0 right-1 flex items-center">{end}</span>}
      </div>
      {error && (
        <p id={`${name}-error`} className="mt-1 text-xs text-danger">
          {error}
        </p>
      )}
    </div>
  );
}
