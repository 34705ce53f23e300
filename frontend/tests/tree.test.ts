import { describe, expect, it } from "vitest";
import type { Json } from "../src/lib/bridge";
import { applyChange, cyclePolicy, generationStep, policyMark, readChange, readTree, visibleRows, type TreeNode } from "../src/lib/tree";

// A tree as the native build replies it.
const BUILD: Json = {
  tree: [
    { name: ".WorkspaceBrain", kind: "directory", path: "/.WorkspaceBrain", children: [] },
    { name: "src", kind: "directory", path: "/src", children: [
      { name: "b.ts", kind: "file", path: "/src/b.ts", size: 3, children: null },
      { name: "Main.ts", kind: "file", path: "/src/Main.ts", size: 9, children: null },
    ] },
    { name: "README.md", kind: "file", path: "/README.md", size: 1, children: null },
  ],
  largestFiles: [],
  rootFileCount: 3,
};

function paths(nodes: TreeNode[]): string[] {
  return nodes.flatMap((n) => [n.path, ...paths(n.children ?? [])]);
}

function change(action: string, path: string, extra: Record<string, string | null> = {}) {
  return readChange({ rootPath: "/w", action, path, source: "desktop", oldPath: null, newPath: null, ...extra })!;
}

describe("file tree from change events", () => {
  const before = readTree(BUILD);
  const cases: [string, ReturnType<typeof change>, string[]][] = [
    ["a new file lands in order among its siblings", change("add", "/src/a.ts"),
      ["/.WorkspaceBrain", "/src", "/src/a.ts", "/src/b.ts", "/src/Main.ts", "/README.md"]],
    ["a file in new folders makes the folders", change("add", "/docs/guide/intro.md"),
      ["/.WorkspaceBrain", "/docs", "/docs/guide", "/docs/guide/intro.md", "/src", "/src/b.ts", "/src/Main.ts", "/README.md"]],
    ["a new folder sorts before files", change("addDir", "/lib"),
      ["/.WorkspaceBrain", "/lib", "/src", "/src/b.ts", "/src/Main.ts", "/README.md"]],
    ["a removed file leaves", change("unlink", "/src/b.ts"), ["/.WorkspaceBrain", "/src", "/src/Main.ts", "/README.md"]],
    ["a removed folder takes its files", change("unlinkDir", "/src"), ["/.WorkspaceBrain", "/README.md"]],
    ["a renamed folder moves with its files", change("rename", "/code", { oldPath: "/src", newPath: "/code" }),
      ["/.WorkspaceBrain", "/code", "/code/b.ts", "/code/Main.ts", "/README.md"]],
    ["a change of content keeps the tree", change("change", "/src/b.ts"), paths(before)],
    ["a second add of a file that is there changes nothing", change("add", "/README.md"), paths(before)],
    ["removing what is not there changes nothing", change("unlink", "/nope.txt"), paths(before)],
  ];
  it.each(cases)("%s", (_, event, expected) => {
    expect(paths(applyChange(before, event))).toEqual(expected);
    // The tree it started from is left as it was.
    expect(paths(before)).toEqual(["/.WorkspaceBrain", "/src", "/src/b.ts", "/src/Main.ts", "/README.md"]);
  });

  it("reads an agent's write with its contents and refuses what names no path", () => {
    const bot = readChange({ rootPath: "/w", action: "change", path: "/a.txt", source: "bot", oldPath: null, newPath: null, beforeContent: "x", content: "y" });
    expect(bot).toMatchObject({ source: "bot", beforeContent: "x", content: "y", path: "/a.txt" });
    expect(readChange({ action: "add", path: "/" })).toBeNull();
    expect(readChange({ action: "explode", path: "/a" })).toBeNull();
  });

  it("shows only the rows under open folders, keeping them when the tree changes", () => {
    const open = new Set(["/src"]);
    expect(visibleRows(before, new Set()).map((r) => r.node.path)).toEqual(["/.WorkspaceBrain", "/src", "/README.md"]);
    const after = applyChange(before, change("add", "/src/c.ts"));
    expect(visibleRows(after, open).map((r) => [r.node.path, r.depth])).toEqual([
      ["/.WorkspaceBrain", 0], ["/src", 0], ["/src/b.ts", 1], ["/src/c.ts", 1], ["/src/Main.ts", 1], ["/README.md", 0],
    ]);
  });

  it.each([
    [0, 0, false, "same"],
    [3, 0, true, "same"],
    [3, 3, false, "same"],
    [3, 4, true, "adopt"],
    [3, 4, false, "refetch"],
    [0, 1, false, "refetch"],
    [5, 1, false, "refetch"],
  ])("generation seen %i, now %i, events heard %s: %s", (seen, now, heard, expected) => {
    expect(generationStep(seen, now, heard)).toBe(expected);
  });
});

describe("agent file policy marks", () => {
  it("covers a path and everything below it, hidden first", () => {
    const policy = { hiddenPaths: ["secrets/"], editBlockedPaths: ["/src", "/"] };
    expect(policyMark("/secrets/key.txt", policy)).toBe("hidden");
    expect(policyMark("/secretsfile", policy)).toBeNull();
    expect(policyMark("/src/a.ts", policy)).toBe("editBlocked");
    // The whole workspace is never covered.
    expect(policyMark("/README.md", policy)).toBeNull();
  });

  it("cycles a path through hidden, closed to edits and open", () => {
    let policy = { hiddenPaths: [] as string[], editBlockedPaths: [] as string[] };
    const seen: (string | null)[] = [];
    for (let i = 0; i < 3; i++) {
      policy = cyclePolicy(policy, "docs/a.md");
      seen.push(policyMark("/docs/a.md", policy));
    }
    expect(seen).toEqual(["hidden", "editBlocked", null]);
    expect(policy).toEqual({ hiddenPaths: [], editBlockedPaths: [] });
  });
});
