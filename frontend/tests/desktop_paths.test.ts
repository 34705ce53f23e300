import { describe, expect, it } from "vitest";
import { clipboardPaths, pathOnDisk, placeOfPath, stoppableAlone } from "../src/lib/desktop_paths";
import type { ToolCard } from "../src/lib/feed";

describe("pathOnDisk", () => {
  it.each([
    ["a workspace-relative path", "/w/app", "src/a.ts", "/w/app/src/a.ts"],
    ["a leading slash meaning the root", "/w/app", "/src/a.ts", "/w/app/src/a.ts"],
    ["a path already under the root", "/w/app/", "/w/app/src/a.ts", "/w/app/src/a.ts"],
    ["the root itself", "/w/app", "/", "/w/app"],
    ["a sibling folder sharing a prefix is still inside", "/w/app", "/w/application/x", "/w/app/w/application/x"],
    ["no workspace", "", "src/a.ts", ""],
    ["no path", "/w/app", "  ", ""],
  ])("%s", (_, root, path, expected) => {
    expect(pathOnDisk(root, path)).toBe(expected);
  });
});

function card(name: string, wireKind: string, status: ToolCard["status"]): ToolCard {
  return { kind: "tool", key: "tool:c", id: "c", name, label: "", status, wireKind, args: null, files: [], detail: "", wake: 0, result: "", error: "", observation: null };
}

describe("stoppableAlone", () => {
  it.each([
    ["research_codebase", "workspace_research", "running", true],
    ["quorvex_analyze", "quorvex", "running", true],
    ["research_web", "research", "running", true],
    ["mcp_call", "mcp", "running", true],
    ["an alias known by its kind", "mcp", "running", true],
    ["research_web", "research", "done", false],
    ["mcp_call", "mcp", "stopped", false],
    ["terminal_run", "terminal", "running", false],
    ["files_make_edits", "mutation", "running", false],
  ] as const)("%s (%s, %s)", (name, wireKind, status, expected) => {
    expect(stoppableAlone(card(name, wireKind, status))).toBe(expected);
  });
});

describe("clipboardPaths", () => {
  it.each([
    ["the command's answer", { paths: ["/w/a.txt", "/w/b c.txt"] }, ["/w/a.txt", "/w/b c.txt"]],
    ["an answer with an image beside the paths", { paths: ["/w/a.txt"], image: { mimeType: "image/png", dataBase64: "" } }, ["/w/a.txt"]],
    ["no paths", { paths: [] }, []],
    ["entries that are not paths", { paths: ["", 3, null, "/w/x"] }, ["/w/x"]],
    ["a bare list is not the command's shape", ["/w/a.txt"], []],
    ["nothing", null, []],
  ] as const)("%s", (_, reply, expected) => {
    expect(clipboardPaths(reply as never)).toEqual(expected);
  });
});

describe("placeOfPath", () => {
  const root = "/w/app";
  const attached = ["/tmp/x1/notes/", "/srv/shared"];
  it.each([
    ["a workspace file named from its root", "/src/a.ts", "src/a.ts", "/w/app/src/a.ts"],
    ["a workspace file as a card shows it", "src/a.ts", "src/a.ts", "/w/app/src/a.ts"],
    ["a workspace file by its absolute path", "/w/app/src/a.ts", "src/a.ts", "/w/app/src/a.ts"],
    ["an attached folder's file", "/tmp/x1/notes/readme.txt", "notes (attached)/readme.txt", "/tmp/x1/notes/readme.txt"],
    ["the same with the slash a card strips", "tmp/x1/notes/readme.txt", "notes (attached)/readme.txt", "/tmp/x1/notes/readme.txt"],
    ["an attached folder itself", "/srv/shared", "shared (attached)", "/srv/shared"],
    ["a folder that only shares a prefix", "/srv/shared-not/a", "srv/shared-not/a", "/w/app/srv/shared-not/a"],
    ["nothing", "  ", "", ""],
  ])("%s", (_, path, shown, onDisk) => {
    expect(placeOfPath(root, attached, path)).toEqual({ shown, onDisk });
  });
});

describe("files that would read alike", () => {
  it("tells the workspace's notes/readme.txt from an attached folder named notes", () => {
    const root = "/w/app";
    const attached = ["/tmp/x1/notes"];
    const own = placeOfPath(root, attached, "notes/readme.txt");
    const other = placeOfPath(root, attached, "/tmp/x1/notes/readme.txt");
    expect(own).toEqual({ shown: "notes/readme.txt", onDisk: "/w/app/notes/readme.txt" });
    expect(other.onDisk).toBe("/tmp/x1/notes/readme.txt");
    expect(other.shown).not.toBe(own.shown);
  });

  it.each([
    ["two attached folders of one name", ["/a/notes", "/b/notes"], "/b/notes/r.txt", "b/notes (attached)/r.txt"],
    ["one folder of that name nested deeper", ["/a/notes", "/x/a/notes"], "/x/a/notes/r.txt", "x/a/notes (attached)/r.txt"],
    ["the shorter of those two", ["/a/notes", "/x/a/notes"], "/a/notes/r.txt", "a/notes (attached)/r.txt"],
    ["a name no other folder has", ["/a/notes", "/b/docs"], "/b/docs/r.txt", "docs (attached)/r.txt"],
  ])("names %s apart", (_, attached, path, shown) => {
    expect(placeOfPath("/w/app", attached, path)).toEqual({ shown, onDisk: path });
  });
});
