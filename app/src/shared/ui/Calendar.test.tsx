// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Calendar } from "./Calendar";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const title = () => screen.getByRole("dialog", { name: "Calendar" }).querySelector("button:nth-child(2)")!.textContent;
const day = (iso: string) => screen.getByRole("button", { name: iso }) as HTMLButtonElement;

/** Blank cells before the 1st: the day grid's children between the seven weekday initials and day 1. */
function leadingBlanks(): number {
  const first = screen.getAllByRole("button").find((b) => /^\d{4}-\d{2}-01$/.test(b.getAttribute("aria-label") ?? ""))!;
  const cells = [...first.parentElement!.children];
  return cells.indexOf(first) - 7;
}

describe("Calendar", () => {
  it.each([
    // June 2026 starts on a Monday, February 2026 on a Sunday, August 2026 on a Saturday, February 2024 on a Thursday.
    ["2026-06-15", "June 2026", 1, 30],
    ["2026-02-01", "February 2026", 0, 28],
    ["2026-08-31", "August 2026", 6, 31],
    ["2024-02-29", "February 2024", 4, 29],
  ])("opens on the month of %s with the 1st under its weekday", (selected, heading, blanks, days) => {
    render(<Calendar selected={selected} onSelect={() => {}} />);
    expect(title()).toBe(heading);
    expect(leadingBlanks()).toBe(blanks);
    expect(screen.getAllByRole("button").filter((b) => b.getAttribute("aria-label")?.startsWith(selected.slice(0, 8)))).toHaveLength(days);
    expect(day(selected).getAttribute("aria-pressed")).toBe("true");
  });

  it("opens on today's month when nothing is selected", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 9, 3, 12, 0));
    render(<Calendar onSelect={() => {}} />);
    expect(title()).toBe("October 2026");
  });

  it.each([
    ["2026-01-10", "Previous month", "December 2025"],
    ["2026-12-10", "Next month", "January 2027"],
    ["2026-06-10", "Previous month", "May 2026"],
  ])("from %s, %s shows %s", (selected, button, heading) => {
    render(<Calendar selected={selected} onSelect={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(title()).toBe(heading);
  });

  it("disables the days outside the earliest and latest dates, and a disabled day reports nothing", () => {
    const onSelect = vi.fn();
    render(<Calendar selected="2026-06-15" min="2026-06-10" max="2026-06-20" onSelect={onSelect} />);
    expect(
      ["2026-06-09", "2026-06-10", "2026-06-20", "2026-06-21"].map((d) => day(d).disabled),
    ).toEqual([true, false, false, true]);
    fireEvent.click(day("2026-06-09"));
    fireEvent.click(day("2026-06-21"));
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(day("2026-06-10"));
    expect(onSelect).toHaveBeenCalledWith("2026-06-10");
  });

  it("switches to the month view and back on the picked month, years moving by one", () => {
    render(<Calendar selected="2026-06-15" onSelect={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "June 2026" }));
    expect(screen.getByText("2026")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Jun" }).className).toContain("bg-navy");
    fireEvent.click(screen.getByRole("button", { name: "Next year" }));
    expect(screen.getByText("2027")).toBeTruthy();
    // Another year: the selected date's month is no longer marked.
    expect(screen.getByRole("button", { name: "Jun" }).className).not.toContain("bg-navy");
    fireEvent.click(screen.getByRole("button", { name: "Mar" }));
    expect(title()).toBe("March 2027");
    expect(leadingBlanks()).toBe(1);
  });
});
