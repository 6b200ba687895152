// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { VelqDateInput } from "./VelqDateInput";

afterEach(cleanup);

function setup(initial: string | null, anchor: "start" | "end" = "start") {
  const onChange = vi.fn();
  function Harness() {
    const [v, setV] = useState<string | null>(initial);
    return (
      <VelqDateInput
        label="Date"
        anchor={anchor}
        value={v}
        onChange={(d) => {
          onChange(d);
          setV(d);
        }}
      />
    );
  }
  render(<Harness />);
  const input = screen.getByLabelText("Date") as HTMLInputElement;
  const type = (text: string) => {
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: text } });
  };
  return { input, type, onChange };
}

describe("VelqDateInput", () => {
  it("commits a typed date on blur and shows it formatted", () => {
    const { input, type, onChange } = setup("2026-04-01", "end");
    expect(input.value).toBe("1 Apr 2026");
    type("feb 2024");
    fireEvent.blur(input);
    expect(onChange).toHaveBeenCalledWith("2024-02-29");
    expect(input.value).toBe("29 Feb 2024");
  });

  it("commits on Enter", () => {
    const { input, type, onChange } = setup(null);
    type("1-4-26");
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    expect(onChange).toHaveBeenCalledWith("2026-04-01");
  });

  it.each([
    ["2026-06-02", "2 Jun 2026"],
    [null, ""],
  ])("nonsense restores the committed date (%j)", (committed, shown) => {
    const { input, type, onChange } = setup(committed);
    type("not a date");
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe(shown);
  });

  it("picking a day in the calendar reports it and closes the calendar", () => {
    const { onChange } = setup("2026-06-02");
    fireEvent.click(screen.getByRole("button", { name: "Open calendar" }));
    expect(screen.getByText("June 2026")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "2026-06-15" }));
    expect(onChange).toHaveBeenCalledWith("2026-06-15");
    expect(screen.queryByRole("dialog", { name: "Calendar" })).toBeNull();
  });
});
