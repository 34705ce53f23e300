import { describe, expect, it } from "vitest";
import { limitedFolderKey, showsWatchLimit, WATCH_LIMIT_ADVICE, WATCH_LIMIT_SENTENCE } from "../src/lib/watch_limit";

describe("the watch limit notice", () => {
  const cases: [string, unknown, string, boolean][] = [
    ["the window's own folder", { rootPath: "/home/a/project" }, "/home/a/project", true],
    ["the same folder with a trailing slash", { rootPath: "/home/a/project/" }, "/home/a/project", true],
    ["another window's folder", { rootPath: "/home/a/other" }, "/home/a/project", false],
    ["a folder whose name only starts the same", { rootPath: "/home/a/project-old" }, "/home/a/project", false],
    ["a window with no folder", { rootPath: "/home/a/project" }, "", false],
    ["no root named", {}, "/home/a/project", false],
    ["not a record", "limit", "/home/a/project", false],
  ];
  it.each(cases)("shows for %s", (_what, payload, windowRoot, shown) => {
    const key = limitedFolderKey(payload as never);
    const told = new Set(key ? [key] : []);
    expect(showsWatchLimit(windowRoot, told, new Set())).toBe(shown);
  });

  it("stays away once put away", () => {
    const told = new Set(["/home/a/project"]);
    expect(showsWatchLimit("/home/a/project/", told, new Set(["/home/a/project"]))).toBe(false);
  });

  it("says what is wrong and how to raise the limit", () => {
    expect(WATCH_LIMIT_SENTENCE).toContain("not watched");
    expect(WATCH_LIMIT_ADVICE).toContain("sudo sysctl fs.inotify.max_user_watches=524288");
    expect(WATCH_LIMIT_ADVICE).toContain("/etc/sysctl.conf");
  });
});
