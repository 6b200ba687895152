// The front end's layers, checked on the import lines of every source file:
// - `shared/` imports only `shared/` (and the assets and style sheets): it knows no feature and no shell;
// - a feature imports `shared/`, its own files, and another feature only through that feature's `index.ts`,
//   which lists what the feature offers; it never imports the shell;
// - the shell (`app/` and `main.tsx`) imports `shared/` and features, again only through their `index.ts`;
// - no two features depend on each other, directly or around a longer cycle.
import { describe, expect, it } from "vitest";

type Layer = { kind: "shared" } | { kind: "assets" } | { kind: "app" } | { kind: "feature"; name: string; rest: string };

function layerOf(path: string): Layer | null {
  const m = /^src\/features\/([^/]+)(?:\/(.*))?$/.exec(path);
  if (m) return { kind: "feature", name: m[1], rest: m[2] ?? "" };
  if (path.startsWith("src/shared/")) return { kind: "shared" };
  if (path.startsWith("src/assets/") || /^src\/[^/]+\.css$/.test(path)) return { kind: "assets" };
  if (path.startsWith("src/app/") || path === "src/main.tsx") return { kind: "app" };
  return null;
}

/** Every module named by an import, export-from or dynamic import, in order. */
export function importedSpecifiers(text: string): string[] {
  const found: { at: number; spec: string }[] = [];
  const patterns = [
    /\b(?:import|export)\s[^;'"]*?\bfrom\s*["']([^"']+)["']/g,
    /\bimport\s*["']([^"']+)["']/g,
    /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g,
  ];
  for (const re of patterns) for (const m of text.matchAll(re)) found.push({ at: m.index, spec: m[1] });
  return found.sort((a, b) => a.at - b.at).map((f) => f.spec);
}

function resolve(from: string, spec: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const seg of spec.split("/")) {
    if (seg === "..") parts.pop();
    else if (seg !== ".") parts.push(seg);
  }
  return parts.join("/");
}

const isIndex = (rest: string) => rest === "" || /^index(\.tsx?)?$/.test(rest);

/** The import lines that break the layering, as "file: specifier (reason)", plus every feature cycle. */
export function layerViolations(files: Record<string, string>): string[] {
  const out: string[] = [];
  const featureEdges = new Map<string, Set<string>>();
  for (const [file, text] of Object.entries(files)) {
    const from = layerOf(file);
    if (!from) continue;
    for (const spec of importedSpecifiers(text)) {
      if (!spec.startsWith(".")) continue; // packages
      const to = layerOf(resolve(file, spec));
      const bad = (why: string) => out.push(`${file}: ${spec} (${why})`);
      if (!to) {
        bad("outside the layers");
        continue;
      }
      if (to.kind === "shared" || to.kind === "assets") continue;
      if (from.kind === "shared" || from.kind === "assets") {
        bad(`shared code imports ${to.kind === "app" ? "the shell" : "a feature"}`);
      } else if (to.kind === "app") {
        if (from.kind !== "app") bad("a feature imports the shell");
      } else if (from.kind === "feature" && from.name === to.name) {
        // a feature's own files
      } else if (!isIndex(to.rest)) {
        bad(`reaches into ${to.name}: import its index`);
      } else if (from.kind === "feature") {
        if (!featureEdges.has(from.name)) featureEdges.set(from.name, new Set());
        featureEdges.get(from.name)!.add(to.name);
      }
    }
  }
  // Depth-first search over the feature graph; each back edge closes a cycle.
  const state = new Map<string, "open" | "done">();
  const walk = (node: string, path: string[]) => {
    state.set(node, "open");
    for (const next of featureEdges.get(node) ?? []) {
      if (state.get(next) === "open") out.push(`cycle: ${[...path.slice(path.indexOf(next)), next].join(" -> ")}`);
      else if (!state.has(next)) walk(next, [...path, next]);
    }
    state.set(node, "done");
  };
  for (const node of [...featureEdges.keys()].sort()) if (!state.has(node)) walk(node, [node]);
  return out;
}

describe("importedSpecifiers", () => {
  it("reads every kind of import line, also across lines", () => {
    const text = [
      'import "./side-effect.css";',
      'import { a,\n  b } from "./multi";',
      'import type { T } from "../types";',
      'export { x } from "./re-export";',
      'export * from "./star";',
      'const m = await import("./dynamic");',
      'const Lazy = lazy(() => import("./Lazy"));',
      'import React from "react";',
      "const s = 'from here';",
    ].join("\n");
    expect(importedSpecifiers(text)).toEqual([
      "./side-effect.css",
      "./multi",
      "../types",
      "./re-export",
      "./star",
      "./dynamic",
      "./Lazy",
      "react",
    ]);
  });
});

describe("layerViolations", () => {
  it.each([
    ["shared imports a feature", { "src/shared/ui/X.tsx": 'import { a } from "../../features/auth";' }, 1],
    ["shared imports the shell", { "src/shared/lib/x.ts": 'import { a } from "../../app/App";' }, 1],
    ["a feature imports the shell", { "src/features/auth/A.tsx": 'import { n } from "../../app/navigation";' }, 1],
    ["a feature reaches into another", { "src/features/tally/t.ts": 'import { c } from "../company/useCompany";' }, 1],
    ["the shell reaches into a feature", { "src/app/App.tsx": 'import { A } from "../features/auth/AuthScreen";' }, 1],
    ["the shell lazily reaches into a feature", { "src/app/V.tsx": 'lazy(() => import("../features/dashboard/Dashboard"))' }, 1],
    ["an import leaves the source tree", { "src/app/App.tsx": 'import x from "../../tests/x";' }, 1],
    [
      "two features import each other",
      { "src/features/a/x.ts": 'import { b } from "../b";', "src/features/b/y.ts": 'import { a } from "../a/index";' },
      1,
    ],
    [
      "a longer cycle",
      {
        "src/features/a/x.ts": 'import { b } from "../b";',
        "src/features/b/y.ts": 'import { c } from "../c";',
        "src/features/c/z.ts": 'import { a } from "../a";',
      },
      1,
    ],
    [
      "what is allowed",
      {
        "src/main.tsx": 'import "./index.css";\nimport { App } from "./app/App";',
        "src/app/App.tsx": 'import { A } from "../features/auth";\nimport { s } from "../shared/lib/ipc";',
        "src/features/auth/A.tsx": 'import { u } from "./useAuth";\nimport logo from "../../assets/l.svg";',
        "src/features/tally/t.ts": 'import { c } from "../company";\nimport { s } from "../../shared/lib/ipc";',
        "src/features/uploads/u.ts": 'import { c } from "../company/index.ts";',
        "src/shared/ui/S.tsx": 'import { cn } from "../lib/cn";\nimport { create } from "zustand";',
      },
      0,
    ],
  ])("%s", (_name, files, count) => {
    expect(layerViolations(files as Record<string, string>)).toHaveLength(count);
  });
});

describe("the front end's own import lines", () => {
  const files = Object.fromEntries(
    Object.entries(
      import.meta.glob<string>("/src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true }),
    )
      .map(([path, text]) => [path.slice(1), text])
      // This file's fixtures are import lines written as text.
      .filter(([path]) => path !== "src/app/imports.test.ts"),
  );

  it("keep to the layers", () => {
    // The scan sees the whole tree: the shell, every feature and the shared code.
    expect(Object.keys(files)).toEqual(
      expect.arrayContaining(["src/main.tsx", "src/app/App.tsx", "src/features/tally/index.ts", "src/shared/lib/ipc.ts"]),
    );
    expect(layerViolations(files)).toEqual([]);
  });
});
