import { describe, expect, it } from "vitest";
import {
  limitedFolderKey,
  showsWatchLimit,
  WATCH_LIMIT_ADVICE,
  WATCH_LIMIT_REOPEN_LABEL,
  WATCH_LIMIT_SENTENCE,
} from "../src/lib/watch_limit";
import { dismissWatchLimit, noteWatchLimit, startedWatching, watchLimitDismissed, watchLimitMark, watchLimitTold } from "../src/watch_limit_state";

const shown = (folder: string) => showsWatchLimit(folder, watchLimitTold.value, watchLimitDismissed.value);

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
    // The last step is the notice's own button, by its label.
    expect(WATCH_LIMIT_ADVICE).toContain(`press ${WATCH_LIMIT_REOPEN_LABEL}`);
  });
});

describe("the watch limit notice after the folder is opened again", () => {
  it("goes once a new watcher follows the whole folder", () => {
    noteWatchLimit({ rootPath: "/home/a/whole" });
    expect(shown("/home/a/whole")).toBe(true);
    const mark = watchLimitMark();
    startedWatching("/home/a/whole/", mark);
    expect(shown("/home/a/whole")).toBe(false);
  });

  it("stays when the new watcher says so again, also before the open's answer", () => {
    noteWatchLimit({ rootPath: "/home/a/still" });
    dismissWatchLimit("/home/a/still");
    const mark = watchLimitMark();
    noteWatchLimit({ rootPath: "/home/a/still" });
    startedWatching("/home/a/still", mark);
    expect(shown("/home/a/still")).toBe(true);
  });

  it("is shown again when the limit still cuts the reopened folder short, though put away before", () => {
    noteWatchLimit({ rootPath: "/home/a/again" });
    dismissWatchLimit("/home/a/again");
    startedWatching("/home/a/again", watchLimitMark());
    expect(shown("/home/a/again")).toBe(false);
    noteWatchLimit({ rootPath: "/home/a/again" });
    expect(shown("/home/a/again")).toBe(true);
  });

  it("leaves what another folder's watcher said", () => {
    noteWatchLimit({ rootPath: "/home/a/other-window" });
    startedWatching("/home/a/this-window", watchLimitMark());
    expect(shown("/home/a/other-window")).toBe(true);
  });
});
