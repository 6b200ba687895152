// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { nextEnabled, placeList, Select, type SelectOption } from "./Select";

afterEach(cleanup);

const OPTIONS: SelectOption[] = [
  { value: "a", label: "Alpha" },
  { value: "b", label: "Bravo", disabled: true },
  { value: "c", label: "Charlie" },
  { value: 4, label: "Four" },
];

function setup(options = OPTIONS, initial: string | number | null = null) {
  const onChange = vi.fn();
  function Harness() {
    const [v, setV] = useState<string | number | null>(initial);
    return (
      <Select
        ariaLabel="Pick"
        value={v}
        options={options}
        onChange={(x) => {
          onChange(x);
          setV(x);
        }}
      />
    );
  }
  render(<Harness />);
  const trigger = screen.getByRole("combobox", { name: "Pick" });
  const key = (k: string) => fireEvent.keyDown(trigger, { key: k });
  const highlighted = () => trigger.getAttribute("aria-activedescendant");
  const highlightedLabel = () => {
    const id = highlighted();
    return id ? document.getElementById(id)?.textContent : null;
  };
  return { trigger, key, onChange, highlightedLabel };
}

describe("Select keyboard", () => {
  it.each(["ArrowDown", "ArrowUp", "Enter", " "])("%j opens the closed list at the selected option", (k) => {
    const { trigger, key, highlightedLabel } = setup(OPTIONS, "c");
    key(k);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(highlightedLabel()).toBe("Charlie");
  });

  it("moves with the arrows, skips disabled options and wraps both ways", () => {
    const { key, highlightedLabel } = setup();
    key("ArrowDown"); // open, nothing selected
    expect(highlightedLabel()).toBeNull();
    key("ArrowDown");
    expect(highlightedLabel()).toBe("Alpha");
    key("ArrowDown");
    expect(highlightedLabel()).toBe("Charlie");
    key("ArrowDown");
    expect(highlightedLabel()).toBe("Four");
    key("ArrowDown");
    expect(highlightedLabel()).toBe("Alpha");
    key("ArrowUp");
    expect(highlightedLabel()).toBe("Four");
  });

  it("Enter and Space pick the highlighted option, report it and close", () => {
    const { trigger, key, onChange } = setup();
    key("Enter");
    key("ArrowDown");
    key("ArrowDown");
    key(" ");
    expect(onChange).toHaveBeenCalledWith("c");
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(trigger.textContent).toContain("Charlie");
    key("Enter");
    key("ArrowDown");
    key("Enter");
    expect(onChange).toHaveBeenLastCalledWith(4);
  });

  it("Escape closes without picking; picking the selected option reports nothing", () => {
    const { trigger, key, onChange } = setup(OPTIONS, "a");
    key("Enter");
    key("Escape");
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    key("Enter");
    key("Enter");
    expect(onChange).not.toHaveBeenCalled();
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
  });

  it("a list of only disabled options opens, moves nowhere and picks nothing", () => {
    const { trigger, key, onChange, highlightedLabel } = setup([
      { value: 1, label: "One", disabled: true },
      { value: 2, label: "Two", disabled: true },
    ]);
    key("ArrowDown");
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    key("ArrowDown");
    key("ArrowUp");
    expect(highlightedLabel()).toBeNull();
    key("Enter");
    fireEvent.click(screen.getByText("One"));
    expect(onChange).not.toHaveBeenCalled();
  });

  it("shows the placeholder, an empty list's notice, and closes on a press outside", () => {
    const { trigger, key } = setup([]);
    expect(trigger.textContent).toContain("Select…");
    key("ArrowDown");
    expect(screen.getByText("No options available")).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
  });

  it("a disabled trigger does not open", () => {
    render(<Select ariaLabel="Off" value={null} options={OPTIONS} onChange={() => {}} disabled />);
    const t = screen.getByRole("combobox", { name: "Off" });
    fireEvent.keyDown(t, { key: "ArrowDown" });
    expect(t.getAttribute("aria-expanded")).toBe("false");
  });
});

describe("Select helpers", () => {
  it("nextEnabled gives -1 for an empty or all-disabled list", () => {
    expect(nextEnabled([], 0, 1)).toBe(-1);
    expect(nextEnabled([{ value: 1, label: "x", disabled: true }], -1, 1)).toBe(-1);
  });

  it.each([
    { name: "room below", rect: { top: 100, bottom: 145, left: 10, width: 200 }, vh: 800, want: { upward: false, top: 149, maxHeight: 288 } },
    { name: "little room below, more above", rect: { top: 600, bottom: 645, left: 10, width: 200 }, vh: 760, want: { upward: true, maxHeight: 288, bottom: 760 - 600 + 4 } },
    { name: "little room either way", rect: { top: 90, bottom: 135, left: 0, width: 100 }, vh: 260, want: { upward: false, maxHeight: 120, top: 139 } },
    { name: "tight below, tighter above", rect: { top: 50, bottom: 95, left: 0, width: 100 }, vh: 250, want: { upward: false, maxHeight: 147 } },
  ])("placement: $name", ({ rect, vh, want }) => {
    const got = placeList(rect, vh);
    expect(got).toMatchObject({ left: rect.left, width: rect.width, ...want });
    // Exactly one edge is anchored: the one next to the trigger.
    expect(got.upward ? got.top : got.bottom).toBeUndefined();
  });

  it("an upward list sits 4 px above the trigger however few its options", () => {
    const rect = { x: 40, y: 700, top: 700, bottom: 745, left: 40, right: 240, width: 200, height: 45 };
    const spy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ ...rect, toJSON: () => rect } as DOMRect);
    const { key } = setup(OPTIONS.slice(0, 2));
    key("ArrowDown");
    const list = screen.getByRole("listbox");
    expect(list.style.bottom).toBe(`${window.innerHeight - 700 + 4}px`);
    expect(list.style.top).toBe("");
    spy.mockRestore();
  });
});
