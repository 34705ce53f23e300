import { describe, expect, it } from "vitest";
import type { ChatLog } from "../src/lib/feed";
import { agentEditedPaths, agentMutation, attachedPath, attachedPlace, journalPath, parseReview, reviewName, reviewOf, readMutation, undoMutation, undoStep } from "../src/lib/review";

describe("diff review report", () => {
  it("reads the summary of every changed file", () => {
    const report = "Workspace Diffs\n- /B.ts modified +1 -0\n- /src/app.ts modified +3 -1";
    expect(parseReview(report)).toEqual([
      { path: "/B.ts", added: 1, removed: 0, lines: null },
      { path: "/src/app.ts", added: 3, removed: 1, lines: null },
    ]);
    expect(parseReview("Workspace Diffs\nNo current workspace changes.")).toEqual([]);
  });

  it("reads a file that held no text by its sizes, with no lines", () => {
    const report = "Workspace Diffs\n- /a.ts modified +1 -1\n- /logo.png binary 4024 -> 9 bytes";
    expect(parseReview(report)).toEqual([
      { path: "/a.ts", added: 1, removed: 1, lines: null },
      { path: "/logo.png", added: 0, removed: 0, lines: null, sizes: { before: 4024, now: 9 } },
    ]);
  });

  it("reads a file's diff with its unchanged, removed and added lines, headers left out", () => {
    const report = [
      "Workspace Diffs",
      "- /notes.txt modified +2 -1",
      "",
      "### /notes.txt",
      "```diff",
      "--- a/notes.txt",
      "+++ b/notes.txt",
      " a",
      "-b",
      "+c",
      "-",
      "+b",
      "+",
      "```",
    ].join("\n");
    const [file] = parseReview(report);
    expect(file?.lines).toEqual([
      { sign: " ", text: "a" },
      { sign: "-", text: "b" },
      { sign: "+", text: "c" },
      { sign: "-", text: "" },
      { sign: "+", text: "b" },
      { sign: "+", text: "" },
    ]);
  });

  it("keeps a line that looks like a fence or a header inside the diff", () => {
    const report = "Workspace Diffs\n- /x.md modified +1 -0\n\n### /x.md\n```diff\n--- a/x.md\n+++ b/x.md\n-\n+### /y.md\n```";
    expect(parseReview(report)[0]?.lines).toEqual([
      { sign: "-", text: "" },
      { sign: "+", text: "### /y.md" },
    ]);
  });
});

describe("agent edits and their undo", () => {
  const log: ChatLog = {
    threadId: "t",
    turns: [
      {
        turnId: "turn_1", userText: "edit", status: "complete", model: "",
        entries: [
          { kind: "tool", key: "tool:1", id: "1", name: "files_create_new", label: "", status: "done", wireKind: "mutation", args: { path: "src/a.ts" }, files: [], detail: "", wake: 0, result: "", error: "", observation: null },
          { kind: "tool", key: "tool:2", id: "2", name: "files_make_edits", label: "", status: "done", wireKind: "mutation", args: { edits: [{ path: "./b.ts" }] }, files: ["c.ts"], detail: "", wake: 0, result: "", error: "", observation: null },
          { kind: "tool", key: "tool:3", id: "3", name: "files_make_edits", label: "", status: "error", wireKind: "mutation", args: { path: "failed.ts" }, files: [], detail: "", wake: 0, result: "", error: "", observation: null },
          { kind: "tool", key: "tool:4", id: "4", name: "workspace_query", label: "", status: "done", wireKind: "query", args: { path: "read.ts" }, files: ["read.ts"], detail: "", wake: 0, result: "", error: "", observation: null },
        ],
      },
    ],
  };

  it("marks only the files of the chat's finished edits", () => {
    expect([...agentEditedPaths(log)].sort()).toEqual(["/b.ts", "/c.ts", "/src/a.ts"]);
  });

  it.each([
    ["a changed file gets its earlier text back", true, "old\n", "new\n", { kind: "write", content: "old\n" }],
    ["a created file goes", false, "", "new\n", { kind: "delete" }],
    ["an emptied file gets its text back", true, "old\n", "", { kind: "write", content: "old\n" }],
    ["a file that held no text gets its kept bytes back", true, "", "new\n", { kind: "restore", kept: "kept-1" }, "kept-1"],
  ])("%s", (_, existed, before, after, expected, kept = "") => {
    const recorded = agentMutation("m1", "t", "turn_1", "src/a.ts", existed, before, after, kept);
    // What the journal gives back for the recorded mutation.
    const latest = readMutation({ ...recorded, createdAt: "now", summary: {} })!;
    const file = latest.files[0]!;
    expect(file.path).toBe("/src/a.ts");
    expect(undoStep(file)).toEqual(expected);
    const undo = undoMutation("m2", latest, file);
    expect(undo).toMatchObject({
      id: "m2", toolName: "workspace_undo", threadId: "t", summary: { rolledBackMutationId: "m1" },
      files: [{ path: "/src/a.ts", operation: "undo", beforeContent: after, afterContent: before }],
    });
  });
});

describe("the review's hunks", () => {
  it("shows a one-line change in a long file as one hunk with the file's own numbers", async () => {
    const { hunksOf, hunkHeader } = await import("../src/lib/diff");
    const body = ["```diff", "--- a/long.c", "+++ b/long.c"];
    for (let n = 1; n <= 276; n++) body.push(n === 41 ? "-line 41" : ` line ${n}`);
    body.splice(3 + 41, 0, "+line forty-one");
    body.push(" ", "```");
    const [file] = parseReview(["Workspace Diffs", "- /long.c modified +1 -1", "", "### /long.c", ...body].join("\n"));
    const hunks = hunksOf(file!.lines!);
    expect(hunks.map(hunkHeader)).toEqual(["@@ -38,7 +38,7 @@"]);
    expect(hunks[0]!.lines.map((l) => [l.sign, l.oldNo ?? null, l.newNo ?? null, l.text])).toEqual([
      [" ", 38, 38, "line 38"],
      [" ", 39, 39, "line 39"],
      [" ", 40, 40, "line 40"],
      ["-", 41, null, "line 41"],
      ["+", null, 41, "line forty-one"],
      [" ", 42, 42, "line 42"],
      [" ", 43, 43, "line 43"],
      [" ", 44, 44, "line 44"],
    ]);
  });
});

describe("files of attached folders", () => {
  const attached = [
    { folder: "/home/u/lib", writable: true },
    { folder: "/home/u/lib/vendor/", writable: false },
    { folder: "/data\\shared", writable: true },
  ];
  it.each([
    ["an attached folder's file", "/home/u/lib/src/a.c", { folder: "/home/u/lib", key: "/src/a.c", writable: true }],
    ["a card's path without its leading slash", "home/u/lib/a.c", { folder: "/home/u/lib", key: "/a.c", writable: true }],
    ["the deepest folder, read-only", "/home/u/lib/vendor/x.h", { folder: "/home/u/lib/vendor/", key: "/x.h", writable: false }],
    ["a folder written with backslashes", "/data/shared/n.txt", { folder: "/data\\shared", key: "/n.txt", writable: true }],
    ["a longer name is another folder", "/home/u/library/a.c", null],
    ["the workspace's own file", "/src/main.ts", null],
    ["under the workspace, which lies deeper", "/home/u/lib/ws/src/b.c", null],
    ["the folder itself", "/home/u/lib", null],
  ])("%s", (_what, path, place) => {
    expect(attachedPlace("/home/u/lib/ws", attached, path)).toEqual(place);
  });

  it.each([
    ["a workspace file by its key", "/src/main.ts", { shown: "/src/main.ts", whole: "/home/u/lib/ws/src/main.ts" }],
    ["an attached folder's file as its card names it", "/home/u/lib/src/a.c", { shown: "lib (attached)/src/a.c", whole: "/home/u/lib/src/a.c" }],
    ["a file of an attached folder inside another", "/home/u/lib/vendor/x.h", { shown: "lib (attached)/vendor/x.h", whole: "/home/u/lib/vendor/x.h" }],
  ])("the review names %s", (_what, path, named) => {
    expect(reviewName("/home/u/lib/ws", attached, path)).toEqual(named);
  });

  it("names an attached file by its absolute path, whatever slashes its folder has", () => {
    expect(attachedPath("/home/u/lib/", "/src/a.c")).toBe("/home/u/lib/src/a.c");
    expect(attachedPath("/data\\shared", "/n.txt")).toBe("/data/shared/n.txt");
  });

  it("reviews a file against its text before the first change", () => {
    expect(reviewOf("/x/n.txt", "one\ntwo\n", "one\nTWO\nthree\n", true)).toEqual({
      path: "/x/n.txt",
      added: 2,
      removed: 1,
      lines: [
        { sign: " ", text: "one" },
        { sign: "-", text: "two" },
        { sign: "+", text: "TWO" },
        { sign: "+", text: "three" },
      ],
    });
    expect(reviewOf("/x/n.txt", "one\n", "one\ntwo\n", false)).toEqual({ path: "/x/n.txt", added: 1, removed: 0, lines: null });
    // Back to its text (line ends aside): not a change to review.
    expect(reviewOf("/x/n.txt", "one\r\ntwo\r\n", "one\ntwo\n", true)).toBeNull();
  });
});

describe("files whose names are not UTF-8 or hold a backslash", () => {
  // The program prints c\xfe.c (bytes c, 0xfe, .c) and a\xff.c (a literal
  // backslash) as the tree does; neither backslash is a folder.
  const odd = ["/c\\xfe.c", "/a\\xff.c"];

  it("are named by a card, the review and its diff as the program printed them", () => {
    const log: ChatLog = {
      threadId: "t",
      turns: [{ turnId: "turn_1", userText: "", status: "complete", model: "", entries: [
        { kind: "tool", key: "tool:1", id: "1", name: "files_make_edits", label: "", status: "done", wireKind: "mutation", args: { path: "c\\xfe.c" }, files: [odd[0]!], detail: "", wake: 0, result: "", error: "", observation: null },
        { kind: "tool", key: "tool:2", id: "2", name: "files_make_edits", label: "", status: "done", wireKind: "mutation", args: { path: "a\\xff.c" }, files: [odd[1]!], detail: "", wake: 0, result: "", error: "", observation: null },
      ] }],
    } as unknown as ChatLog;
    expect([...agentEditedPaths(log)].sort()).toEqual([odd[1], odd[0]]);
    const report = `Workspace Diffs\n- ${odd[1]} modified +1 -1\n- ${odd[0]} modified +1 -1\n\n### ${odd[0]}\n\`\`\`diff\n--- a${odd[0]}\n+++ b${odd[0]}\n-int a;\n+int b;\n\`\`\``;
    const files = parseReview(report);
    expect(files.map((f) => f.path)).toEqual([odd[1], odd[0]]);
    expect(files[1]?.lines).toEqual([{ sign: "-", text: "int a;" }, { sign: "+", text: "int b;" }]);
  });

  it("are found in the journal, which reads a backslash as a slash", () => {
    const recorded = readMutation({ ...agentMutation("m1", "t", "turn_1", odd[0]!, true, "int a;\n", "int b;\n"), createdAt: "now" })!;
    expect(recorded.files[0]?.path).toBe(odd[0]);
    expect(journalPath(odd[0]!)).toBe("/c/xfe.c");
    expect(journalPath("/c/xfe.c")).toBe(journalPath(odd[0]!));
  });
});

