import { describe, expect, it } from "vitest";
import type { Json } from "../src/lib/bridge";
import { applyChange, cyclePolicy, depthLimitOf, foldersToRelist, generationStep, ignoreNotReadSentence, notReadOf, notReadSentence, policyMark, readChange, readLevel, visibleRows, withLevel, withNotRead, withoutReadAgain, withRelistedLevel, type TreeNode } from "../src/lib/tree";

// A tree as the panel holds it once the root and "/src" are listed.
const ROOT_LEVEL: Json = {
  children: [
    { name: ".WorkspaceBrain", kind: "directory", path: "/.WorkspaceBrain", children: [] },
    { name: "src", kind: "directory", path: "/src", children: [
      { name: "b.ts", kind: "file", path: "/src/b.ts", size: 3, children: null },
      { name: "Main.ts", kind: "file", path: "/src/Main.ts", size: 9, children: null },
    ] },
    { name: "README.md", kind: "file", path: "/README.md", size: 1, children: null },
  ],
  nextOffset: null,
  total: 3,
};

function paths(nodes: TreeNode[]): string[] {
  return nodes.flatMap((n) => [n.path, ...paths(n.children ?? [])]);
}

function change(action: string, path: string, extra: Record<string, string | null> = {}) {
  return readChange({ rootPath: "/w", action, path, source: "desktop", oldPath: null, newPath: null, ...extra })!;
}

describe("file tree from change events", () => {
  const before = readLevel(ROOT_LEVEL).children;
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
    // A "\\" is part of a printed name, never a separator: look-alike names
    // stay two rows, and each event reaches its own.
    let alike = applyChange([], change("add", "/a\\\\xff.c"));
    alike = applyChange(alike, change("add", "/a\\xff.c"));
    expect(alike.map((n) => n.path)).toEqual(["/a\\\\xff.c", "/a\\xff.c"].sort());
    expect(applyChange(alike, change("unlink", "/a\\xff.c")).map((n) => n.path)).toEqual(["/a\\\\xff.c"]);
    const marked = cyclePolicy({ hiddenPaths: [], editBlockedPaths: [] }, "/src\\\\app.ts");
    expect(marked.hiddenPaths).toEqual(["/src\\\\app.ts"]);
    expect(policyMark("/src/app.ts", marked)).toBeNull();
    expect(readChange({ action: "explode", path: "/a" })).toBeNull();
  });

  it("shows only the rows under open folders, keeping them when the tree changes", () => {
    const open = new Set(["/src"]);
    expect(visibleRows(before, new Set()).map((r) => r.node?.path)).toEqual(["/.WorkspaceBrain", "/src", "/README.md"]);
    const after = applyChange(before, change("add", "/src/c.ts"));
    expect(visibleRows(after, open).map((r) => [r.node?.path, r.depth])).toEqual([
      ["/.WorkspaceBrain", 0], ["/src", 0], ["/src/b.ts", 1], ["/src/c.ts", 1], ["/src/Main.ts", 1], ["/README.md", 0],
    ]);
  });

  const unlisted: TreeNode = { name: "lazy", kind: "directory", path: "/lazy", size: null, children: null };
  const file = (path: string): TreeNode => ({ name: path.slice(path.lastIndexOf("/") + 1), kind: "file", path, size: 1, children: null });

  it.each<[string, TreeNode[], string, TreeNode[], boolean, string[]]>([
    ["a folder's first page lists it", [unlisted], "/lazy", [file("/lazy/a")], false, ["/lazy", "/lazy/a"]],
    ["a later page comes after the first, without what an event already put there",
      [{ ...unlisted, children: [file("/lazy/a"), file("/lazy/b")] }], "/lazy", [file("/lazy/b"), file("/lazy/c")], true,
      ["/lazy", "/lazy/a", "/lazy/b", "/lazy/c"]],
    ["a first page listed again replaces the old entries", [{ ...unlisted, children: [file("/lazy/gone")] }], "/lazy", [file("/lazy/a")], false, ["/lazy", "/lazy/a"]],
    ["a nested folder is found below its listed parent", before, "/.WorkspaceBrain", [file("/.WorkspaceBrain/m.md")], false,
      ["/.WorkspaceBrain", "/.WorkspaceBrain/m.md", "/src", "/src/b.ts", "/src/Main.ts", "/README.md"]],
    ["the root's page", before, "/", [file("/x")], false, ["/x"]],
    ["a folder not in the tree changes nothing", before, "/nope", [file("/nope/a")], false, paths(before)],
  ])("%s", (_, nodes, folder, page, append, expected) => {
    expect(paths(withLevel(nodes, folder, page, append))).toEqual(expected);
  });

  it("lists a folder again in place, keeping what was listed inside the folders it still holds", () => {
    const src: TreeNode = { ...unlisted, name: "src", path: "/src" };
    // The root listed again: "/.WorkspaceBrain" and "/README.md" went, "/x.md" came, "/src" keeps its entries.
    expect(paths(withRelistedLevel(before, "/", [src, file("/x.md")]))).toEqual(["/src", "/src/b.ts", "/src/Main.ts", "/x.md"]);
    // A folder that became a file, and a new folder, come as listed.
    expect(paths(withRelistedLevel(before, "/", [file("/src"), unlisted]))).toEqual(["/src", "/lazy"]);
    // A listed folder below the root.
    expect(paths(withRelistedLevel(before, "/src", [file("/src/c.ts")]))).toEqual(["/.WorkspaceBrain", "/src", "/src/c.ts", "/README.md"]);
  });

  it.each<[string, Partial<TreeNode>, (path: string) => boolean, string[]]>([
    ["a folder that can no longer be read lets its entries go", { notRead: "Permission denied" }, () => true, ["/src"]],
    ["a folder past the depth limit shows nothing", { depthLimit: 60 }, () => true, ["/src"]],
    ["a folder the listing does not keep lets its entries go", {}, (path) => path !== "/src", ["/src"]],
    ["a folder the listing keeps keeps them", {}, (path) => path === "/src", ["/src", "/src/b.ts", "/src/Main.ts"]],
  ])("%s", (_, mark, keeps, expected) => {
    const src: TreeNode = { ...unlisted, name: "src", path: "/src", ...mark };
    expect(paths(withRelistedLevel(before, "/", [src], keeps))).toEqual(expected);
  });

  // The watcher says "change" for a path moved in from outside the workspace
  // or out of it: the tree is in doubt, and its folder is listed again when
  // the tree holds that folder whole. A folder shown in pages is listed again
  // after any change among its own entries, which shifts where its next page
  // starts.
  it.each<[string, ReturnType<typeof change>, string[], string[]]>([
    ["a file moved out of a listed folder", change("change", "/src/b.ts"), [], ["/src"]],
    ["a file moved in at the root", change("change", "/came.txt"), [], ["/"]],
    ["a folder not listed yet lists it when opened", change("change", "/lazy/a.ts"), [], []],
    ["a folder the tree does not hold", change("change", "/nope/a.ts"), [], []],
    ["an added file is no doubt", change("add", "/src/c.ts"), [], []],
    ["a rename is no doubt", change("rename", "/src/c.ts", { oldPath: "/src/b.ts", newPath: "/src/c.ts" }), [], []],
    ["the agent's own write is no doubt", change("change", "/src/b.ts", { source: "bot" }), [], []],
    ["a file moved out of a folder shown in pages", change("change", "/src/b.ts"), ["/src"], ["/src"]],
    ["a file removed from a folder shown in pages", change("unlink", "/src/b.ts"), ["/src"], ["/src"]],
    ["a file added to a folder shown in pages", change("add", "/src/c.ts"), ["/src"], ["/src"]],
    ["a folder removed from the root shown in pages", change("unlinkDir", "/lazy"), ["/"], ["/"]],
    ["a file moved from one folder shown in pages to another", change("rename", "/b.ts", { oldPath: "/src/b.ts", newPath: "/b.ts" }), ["/", "/src"], ["/", "/src"]],
    ["the agent's write of a file's content shifts nothing", change("change", "/src/b.ts", { source: "bot" }), ["/src"], []],
    ["a change deeper down leaves the folder's pages alone", change("unlink", "/src/deep/x.ts"), ["/src"], []],
  ])("%s", (_, event, paged, expected) => {
    expect(foldersToRelist([unlisted, ...before], event, new Set(paged)).sort()).toEqual(expected);
  });

  it("leaves the changes inside a folder not yet listed to its listing", () => {
    const nodes = [unlisted, ...before];
    for (const event of [change("add", "/lazy/new.ts"), change("addDir", "/lazy/deep"), change("add", "/lazy/deep/x.ts")]) {
      const after = applyChange(nodes, event);
      expect(after).toBe(nodes);
      expect(after[0]!.children).toBeNull();
    }
    // Removing the unlisted folder itself still removes it.
    expect(paths(applyChange(nodes, change("unlinkDir", "/lazy")))).toEqual(paths(before));
  });

  it("ends a folder that goes on with a row for its next page", () => {
    const open = new Set(["/src"]);
    const more = new Map([["/src", 2], ["/", 3]]);
    expect(visibleRows(before, open, more).map((r) => (r.node ? r.node.path : `more ${r.more}`) + ` ${r.depth}`)).toEqual([
      "/.WorkspaceBrain 0", "/src 0", "/src/b.ts 1", "/src/Main.ts 1", "more /src 1", "/README.md 0", "more / 0",
    ]);
    // A closed folder's row stays hidden with its entries.
    expect(visibleRows(before, new Set(), more).map((r) => r.more ?? r.node?.path)).toEqual(["/.WorkspaceBrain", "/src", "/README.md", "/"]);
  });

  it("reads a folder's page and where the next one starts", () => {
    expect(readLevel({ children: [{ name: "d", kind: "directory", path: "/d", children: null }], nextOffset: 500, total: 900 })).toEqual({
      children: [{ name: "d", kind: "directory", path: "/d", size: null, children: null }],
      nextOffset: 500,
    });
    expect(readLevel("not a page")).toEqual({ children: [], nextOffset: null });
  });

  it("tells a folder past the depth limit from an empty one", () => {
    const level = readLevel({
      children: [
        { name: "d", kind: "directory", path: "/d", fileCount: null, children: null, depthLimit: 256 },
        { name: "e", kind: "directory", path: "/e", fileCount: null, children: null },
        { name: "f", kind: "file", path: "/f", size: 1, children: null, depthLimit: 256 },
      ],
      nextOffset: null,
      total: 3,
    });
    expect(level.children.map((n) => n.depthLimit)).toEqual([256, undefined, undefined]);
    expect(depthLimitOf(level.children)).toBe(256);
    expect(depthLimitOf(level.children.slice(1))).toBeNull();
  });

  it("tells a folder that could not be read, and the ignore files that could not be, from the rest", () => {
    const level = readLevel({
      children: [
        { name: "pgdata", kind: "directory", path: "/pgdata", fileCount: null, children: null, notRead: "Permission denied" },
        { name: "src", kind: "directory", path: "/src", fileCount: null, children: null },
        { name: "f", kind: "file", path: "/f", size: 1, children: null, notRead: "Permission denied" },
      ],
      nextOffset: null,
      total: 3,
      ignoreNotRead: [{ path: "/.gitignore", reason: "Permission denied" }, { reason: "no path" }],
    });
    expect(level.children.map((n) => n.notRead)).toEqual(["Permission denied", undefined, undefined]);
    const folders = notReadOf(level.children);
    expect(folders).toEqual([{ path: "/pgdata", reason: "Permission denied" }]);
    expect(level.ignoreNotRead).toEqual([{ path: "/.gitignore", reason: "Permission denied" }]);
    // Met again by a later listing, each is named once.
    expect(withNotRead(folders, [{ path: "/pgdata", reason: "Permission denied" }])).toBe(folders);
    const two = withNotRead(folders, [{ path: "/a/b", reason: "Input/output error" }]);
    // Listed again: a folder read now leaves, one not listed (or below a
    // folder not listed) leaves only once its folder was listed to its end,
    // one below a folder still there stays, and folders elsewhere stay.
    const readable: TreeNode = { name: "pgdata", kind: "directory", path: "/pgdata", size: null, children: null };
    const locked: TreeNode = { ...readable, notRead: "Permission denied" };
    const a: TreeNode = { ...readable, name: "a", path: "/a" };
    expect(withoutReadAgain(two, "/", [a, readable], true)).toEqual([{ path: "/a/b", reason: "Input/output error" }]);
    expect(withoutReadAgain(two, "/", [], false)).toBe(two);
    expect(withoutReadAgain(two, "/", [locked], true)).toEqual([{ path: "/pgdata", reason: "Permission denied" }]);
    expect(withoutReadAgain(two, "/", [a, locked], true)).toBe(two);
    expect(withoutReadAgain(two, "/a", [], true)).toEqual([{ path: "/pgdata", reason: "Permission denied" }]);
    expect(notReadSentence(folders)).toBe(
      "The folder /pgdata (Permission denied) could not be read: its files are not shown, watched, indexed or uploaded.",
    );
    expect(notReadSentence(two)).toBe(
      "The folders /pgdata (Permission denied), /a/b (Input/output error) could not be read: their files are not shown, watched, indexed or uploaded.",
    );
    expect(ignoreNotReadSentence(level.ignoreNotRead!)).toBe(
      "The ignore file /.gitignore (Permission denied) could not be read: its rules are not applied.",
    );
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
