import { describe, expect, it } from "vitest";
import { IpcError } from "../../shared/lib/errors";
import { emailError, failureText, fillBoxes, maskEmail, passwordError } from "./validation";

describe("emailError", () => {
  it.each([
    ["", "Email is required"],
    ["priya@acme.in", false],
    ["a@b.co", false],
    [" priya@acme.in", "Enter a valid email"],
    ["priya@acme.in ", "Enter a valid email"],
    ["pri ya@acme.in", "Enter a valid email"],
    ["priya@acme", "Enter a valid email"],
    ["priya@acme.", "Enter a valid email"],
    ["priya@.in", "Enter a valid email"],
    ["@acme.in", "Enter a valid email"],
    ["priya@@acme.in", "Enter a valid email"],
    ["priya@acme@x.in", "Enter a valid email"],
  ])("%j", (email, expected) => {
    expect(emailError(email)).toBe(expected);
  });
});

describe("passwordError", () => {
  it.each([
    ["", "Password is required"],
    ["1234567", "Password must be at least 8 characters"],
    ["12345678", false],
    ["        ", false],
    // Seven characters, one of them outside the Basic Multilingual Plane (two UTF-16 units).
    ["abcdef😀", "Password must be at least 8 characters"],
  ])("%j", (password, expected) => {
    expect(passwordError(password)).toBe(expected);
  });
});

describe("maskEmail", () => {
  it.each([
    ["ravi@acme.in", "r***@acme.in"],
    ["priya@acme.in", "pri***a@acme.in"],
    ["a@b.in", "a***@b.in"],
    ["priya@acme.in@other", "pri***a@acme.in"],
    ["no-at-sign", "no-at-sign"],
    ["@acme.in", "@acme.in"],
    ["priya@", "priya@"],
  ])("%j", (address, expected) => {
    expect(maskEmail(address)).toBe(expected);
  });
});

describe("fillBoxes", () => {
  const empty = ["", "", "", "", "", ""];
  it.each([
    ["one digit fills the box and moves on", empty, 0, "7", ["7", "", "", "", "", ""], 1],
    ["the last box keeps the focus", ["1", "2", "3", "4", "5", ""], 5, "6", ["1", "2", "3", "4", "5", "6"], 5],
    ["a paste with separators fills every box", empty, 0, "1-2 3456", ["1", "2", "3", "4", "5", "6"], 5],
    ["a paste into the fourth box fills only four to six", empty, 3, "123456", ["", "", "", "1", "2", "3"], 5],
    ["a short paste stops where it ends", empty, 1, "98", ["", "9", "8", "", "", ""], 3],
    ["no digit clears the box", ["1", "2", "", "", "", ""], 1, "x", ["1", "", "", "", "", ""], 1],
    ["typing into a filled box fills on", ["4", "", "", "", "", ""], 0, "45", ["4", "5", "", "", "", ""], 2],
    ["non-ASCII digits are not digits", empty, 0, "١٢٣", ["", "", "", "", "", ""], 0],
  ])("%s", (_name, boxes, index, text, expected, focus) => {
    expect(fillBoxes(boxes, index, text)).toEqual({ boxes: expected, focus });
  });
});

describe("failureText", () => {
  it.each([
    [new IpcError({ type: "invalid_input", code: "VQ-AUTH-REJECTED", correlation_id: "c", detail: "Wrong password" }), "Wrong password"],
    [new IpcError({ type: "cloud_unavailable", code: "VQ-AUTH-NET-001", correlation_id: "c" }), "fallback"],
    [new IpcError({ type: "invalid_input", code: "X", correlation_id: "c", detail: "  " }), "fallback"],
    [new Error("plain"), "fallback"],
  ])("%#", (err, expected) => {
    expect(failureText(err, "fallback")).toBe(expected);
  });
});
