import { cn } from "../../shared/lib/cn";
import { avatarColor } from "./companyUi";

/** A square tile in the name's colour with the given initials. */
export function CompanyAvatar({ name, initials, className }: { name: string; initials: string; className?: string }) {
  return (
    <span
      aria-hidden
      className={cn("grid shrink-0 place-items-center rounded-lg font-semibold text-white", className)}
      style={{ backgroundColor: avatarColor(name) }}
    >
      {initials}
    </span>
  );
}
