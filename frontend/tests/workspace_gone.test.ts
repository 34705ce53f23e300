import { describe, expect, it } from "vitest";
import { lostFolder } from "../src/lib/workspace_gone";

describe("a vanished folder", () => {
  const cases: [string, unknown, string, string][] = [
    ["the window's own folder", { rootPath: "/home/a/project" }, "/home/a/project", "/home/a/project"],
    ["the same folder with a trailing slash", { rootPath: "/home/a/project/" }, "/home/a/project", "/home/a/project"],
    ["another window's folder", { rootPath: "/home/a/other" }, "/home/a/project", ""],
    ["a folder whose name only starts the same", { rootPath: "/home/a/project-old" }, "/home/a/project", ""],
    ["a window with no folder", { rootPath: "/home/a/project" }, "", ""],
    ["no root named", {}, "/home/a/project", ""],
    ["not a record", "gone", "/home/a/project", ""],
  ];
  it.each(cases)("%s", (_what, payload, windowRoot, expected) => {
    expect(lostFolder(payload as never, windowRoot)).toBe(expected);
  });
});
