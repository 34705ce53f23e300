import { describe, expect, it } from "vitest";
import type { Json } from "../src/lib/bridge";
import { cardResult, type CardFacts } from "../src/lib/cards";
import { applyFeedItem, emptyLog, startTurn, type ToolCard } from "../src/lib/feed";
import { logFromThread } from "../src/lib/history";

// Trimmed from what the tools send: the live feed's result events and the
// rows the history keeps of the same calls.
const QUERY = {
  name: "workspace_query",
  wireKind: "inspect",
  result: 'Result: 1 match for "greeting".\nFILE INSPECTED: /src/greeting.txt',
  observation: { kind: "workspace.query", paths: ["/src/greeting.txt"], blocks: [{ path: "/src/greeting.txt", start: 1 }], summary: "1 match" },
};
const READ_MISS = {
  name: "workspace_read_files",
  wireKind: "inspect",
  result: "FILE INSPECTED: src/missing.txt\n\nNo such file exists.",
  observation: { blocks: [{ path: "src/a.txt" }], missPaths: ["src/missing.txt"], summary: "No such file exists." },
};
const TERMINAL_RESULT =
  "Terminal Command Receipt\nstatus: completed\ncommand: ls\ncwd: /w\nexit_code: 2\nrecent_output:\n```text\nls: cannot access 'x'\nsecond line\n```";
const TERMINAL = { name: "terminal_run", wireKind: "terminal", args: { command: " ls x " }, result: TERMINAL_RESULT, observation: { command: "ls x" } };
const FAILED_EDIT = {
  name: "files_make_edits",
  wireKind: "mutation",
  status: "error",
  result: "files.make_edits on /src/a.txt requires a non-empty exact_text_to_replace.",
  observation: { apply_failures: [{ code: "no_match", message: "files.make_edits on /src/a.txt requires a non-empty exact_text_to_replace." }] },
};
const OVERWRITE_LIVE = {
  name: "files_create_new",
  wireKind: "mutation",
  args: { path: "src/six.py", content: "print(1)" },
  observation: { completed_changes: [{ path: "src/six.py", kind: "create", old_content: "", new_content: "print(1)" }] },
};
// The history keeps the call's arguments but not the file texts.
const OVERWRITE_STORED = { ...OVERWRITE_LIVE, observation: { completed_changes: [{ path: "src/six.py", kind: "create", contentChars: 8 }] } };

function facts(partial: Partial<CardFacts> & { name: string }): CardFacts {
  return { wireKind: "", status: "done", args: {}, result: "", error: "", observation: null, ...partial };
}

const LEGEND_LINE = "  e1     120.0x40.0   @(   16.0,  80.0) Sign in";
const AUDIT_TEXT = [
  "━━━ LAYOUT AUDIT ━━━",
  "http://127.0.0.1/p  960x600  empty=96%  controls=1",
  "+" + "-".repeat(96) + "+",
  ...Array.from({ length: 32 }, (_, i) => "|" + (i === 4 ? " e1 Sign".padEnd(96) : " ".repeat(96)) + "|"),
  "+" + "-".repeat(96) + "+",
  "",
  "RECEIPTS",
  "  [structure] icon-heading-copy-grid 3 equal-width siblings (~240px) each with heading+graphic",
  "  [meta] color-scheme         scheme=light body-bg=rgb(255, 255, 255) body-fg=rgb(0, 0, 0)",
  "",
  "LEGEND",
  LEGEND_LINE,
  "━━━ END LAYOUT AUDIT ━━━",
].join("\n");

// One read of four files: one read whole, one too large to load, one the
// system refused to open and one that does not exist, as the live event and
// as the history's result text alone.
const READ_MIXED = {
  name: "workspace_read_files",
  wireKind: "inspect",
  result:
    "FILE INSPECTED: parson.h\nLine count: 1\n\n---\n\nFILE PRESENT: /notes3m.txt\n3000000 bytes. The name is in the catalog.\n\n---\n\n" +
    "FILE INSPECTED: /events.pipe\n\nNot a regular file (a pipe, socket or device); it is not read.\n\n---\n\nFILE NOT READ: dump.sql\n\nPermission denied",
  observation: {
    blocks: [{ path: "parson.h" }],
    inspections: [
      { path: "parson.h", status: "file", found: true, byte_count: 0 },
      { path: "/notes3m.txt", status: "ok", found: true, byte_count: 3000000 },
      { path: "/events.pipe", status: "miss", found: false, byte_count: 0 },
    ],
    missPaths: ["/events.pipe"],
    unreadPaths: [{ path: "dump.sql", reason: "denied", error: "Permission denied" }],
  },
};

describe("a read that left files out", () => {
  const shown = {
    found: ["parson.h"],
    missing: ["events.pipe"],
    tooLarge: [{ path: "notes3m.txt", bytes: 3000000 }],
    denied: ["dump.sql"],
    unread: [],
    readLine: "Read 1 file; 1 too large; 1 denied; 1 path not found.",
  };
  it.each([
    ["live", facts(READ_MIXED)],
    ["after a restart, from the result text", facts({ ...READ_MIXED, observation: { blocks: [{ path: "parson.h" }] } })],
  ])("names each file with what the model was told (%s)", (_, card) => expect(cardResult(card)).toMatchObject(shown));

  it.each([
    ["a hidden file reads as not found", "File not found.", "not_found", { missing: ["secret.env"], readLine: "Read 0 files; 1 path not found." }],
    ["another failure says its words", "Too many open files", "failed", { unread: [{ path: "secret.env", error: "Too many open files" }], readLine: "Read 0 files; 1 not read." }],
  ])("%s", (_, error, reason, expected) => {
    const card = facts({ name: "workspace_read_files", wireKind: "inspect", status: "error", error, result: error, observation: { unreadPaths: [{ path: "secret.env", reason, error }] } });
    expect(cardResult(card)).toMatchObject(expected);
  });

  it("a plain read keeps the summary's line", () => expect(cardResult(facts(READ_MISS)).readLine).toBe(""));
});

describe("sizes in plain words", () => {
  it.each([
    [1, "1 byte"],
    [1023, "1023 bytes"],
    [2097153, "2.0 MiB"],
    [3000000, "2.9 MiB"],
    [209715200, "200 MiB"],
    [2147483648, "2.0 GiB"],
  ])("%d bytes read as %s", async (bytes, words) => {
    const { sizeForPerson } = await import("../src/lib/cards");
    expect(sizeForPerson(bytes)).toBe(words);
  });
});

describe("a finished card's result", () => {
  const six = new Map([["src/six.py", "a\nb\nc\nd\ne\nf\n"]]);
  const cases: { name: string; card: CardFacts; before?: Map<string, string>; shown: object }[] = [
    { name: "a search lists the files it found, without the root's slash", card: facts(QUERY), shown: { found: ["src/greeting.txt"] } },
    { name: "a read lists what it read and, apart, what it could not find", card: facts(READ_MISS), shown: { found: ["src/a.txt"], missing: ["src/missing.txt"] } },
    { name: "a terminal run shows its command, exit code and output", card: facts(TERMINAL), shown: { command: "ls x", exitCode: "2", output: "ls: cannot access 'x'\nsecond line" } },
    {
      // Turns stored before said "failed" with our SIGTERM's code; they and a stop now both read as a stop.
      name: "a stopped terminal run shows what it printed and no exit code of its stop",
      card: facts({ ...TERMINAL, status: "stopped", error: "Stopped by user.", result: TERMINAL_RESULT.replace("status: completed", "status: failed").replace("exit_code: 2", "exit_code: 143") }),
      shown: { command: "ls x", exitCode: "", output: "ls: cannot access 'x'\nsecond line", stoppedBy: "stopped by you" },
    },
    {
      name: "a command the program's closing stopped says so",
      card: facts({ ...TERMINAL, status: "stopped", error: "Stopped because the program was closed." }),
      shown: { stoppedBy: "stopped as the program closed" },
    },
    { name: "a finished command names no stop", card: facts(TERMINAL), shown: { stoppedBy: "" } },
    {
      name: "a stopped MCP call says who stopped it and gives no failure",
      card: facts({ name: "mcp_call", wireKind: "mcp", status: "stopped", error: "Stopped by user.", result: "Stopped by user." }),
      shown: { why: "", stoppedBy: "stopped by you" },
    },
    {
      name: "a command stopped from the terminal panel while the turn waited reads as stopped too",
      card: facts({ ...TERMINAL, status: "done", result: TERMINAL_RESULT.replace("status: completed", "status: stopped\nreason: stopped").replace("exit_code: 2", "exit_code: 143") }),
      shown: { exitCode: "", output: "ls: cannot access 'x'\nsecond line" },
    },
    {
      name: "after a restart the misses are read from the result text",
      card: facts({ ...READ_MISS, observation: { blocks: [{ path: "src/a.txt" }] }, result: "FILE INSPECTED: src/a.txt\nLine count: 1\nFILE INSPECTED: src/missing.txt\n\nNo such file exists." }),
      shown: { found: ["src/a.txt"], missing: ["src/missing.txt"] },
    },
    { name: "a failed edit says why, once", card: facts(FAILED_EDIT), shown: { why: "files.make_edits on /src/a.txt requires a non-empty exact_text_to_replace." } },
    { name: "an answered question shows the answer", card: facts({ name: "user_ask_question", wireKind: "ask", result: "Casual" }), shown: { output: "Casual" } },
    {
      name: "a snippet search shows what it found",
      card: facts({ name: "user_snippets_search", wireKind: "snippet", result: "Snippet search: \"git\" — 1 snippets", observation: { mode: "search" } }),
      shown: { output: "Snippet search: \"git\" — 1 snippet", found: [] },
    },
    {
      name: "a workspace research shows its question, the files it read and its brief",
      card: facts({
        name: "research_codebase",
        wireKind: "workspace_research",
        result: "It lives in `src/app.ts`.\n\n## Evidence\n- `src/app.ts` — entry\n",
        observation: { kind: "research.codebase", query: "Where  is\nthe entry?\n\nWho calls it?", queries: ["entry"], jobs: [{ question: "entry" }], paths: ["/src/app.ts"] },
      }),
      shown: { questions: ["Where is the entry?", "Who calls it?"], found: ["src/app.ts"], brief: "It lives in `src/app.ts`.\n\n## Evidence\n- `src/app.ts` — entry" },
    },
    {
      name: "a workspace research that got no brief shows its evidence as code, not as a brief",
      card: facts({
        name: "research_codebase",
        wireKind: "workspace_research",
        result: "# BEST MATCHES\n\n/src/app.c (Lines: 9000)\n\n## /src/app.c\n#include <stdio.h>\n",
        observation: { kind: "research.codebase", query: "Where?", source: "workspace_evidence", paths: ["/src/app.c"] },
      }),
      shown: { questions: ["Where?"], found: ["src/app.c"], brief: "", output: "# BEST MATCHES\n\n/src/app.c (Lines: 9000)\n\n## /src/app.c\n#include <stdio.h>" },
    },
    {
      name: "a running workspace research shows its questions and no brief yet",
      card: facts({ name: "research_codebase", wireKind: "workspace_research", status: "running", result: "", observation: { jobs: [{ question: "Where is it?", status: "running" }] } }),
      shown: { questions: ["Where is it?"], brief: "", found: [] },
    },
    {
      name: "a stopped workspace research shows no failure and no brief",
      card: facts({ name: "research_codebase", wireKind: "workspace_research", status: "error", error: "cancelled", result: "cancelled", args: { question: "Where?" } }),
      shown: { why: "", questions: ["Where?"], brief: "", stoppedBy: "stopped" },
    },
    {
      name: "a web research shows its lookups, the pages it read and its brief",
      card: facts({
        name: "research_web",
        wireKind: "research",
        result: "# Web Research: 2 lookups\n\nUse tokio.\n",
        observation: {
          kind: "research.web",
          query: "rust async",
          queries: ["rust async", "tokio  vs\nsmol"],
          jobs: [{ question: "rust async" }, { question: "tokio vs smol" }],
          pages: [
            { url: "https://tokio.rs/", title: " Tokio ", ok: true },
            { url: "https://smol.example/", title: "", ok: false, error: "Not read: smol.example is not a public address." },
            { url: " ", title: "no address", ok: true },
          ],
        },
      }),
      shown: {
        questions: ["rust async", "tokio vs smol"],
        pages: [
          { title: "Tokio", url: "https://tokio.rs/", ok: true, error: "" },
          { title: "", url: "https://smol.example/", ok: false, error: "Not read: smol.example is not a public address." },
        ],
        brief: "# Web Research: 2 lookups\n\nUse tokio.",
      },
    },
    {
      name: "a stopped web research names its lookups from the arguments and shows no brief",
      card: facts({ name: "research_web", wireKind: "research", status: "error", error: "cancelled", result: "cancelled", args: { query: "a", queries: ["A", " b "] } }),
      shown: { why: "", questions: ["a", "b"], pages: [], brief: "" },
    },
    { name: "an error without a message falls back to the result text", card: facts({ name: "x", status: "error", result: "It broke." }), shown: { why: "It broke." } },
    {
      name: "a call refused before it ran says so in the window's words",
      card: facts({ name: "files_create_new", wireKind: "mutation", status: "error", error: "action `files_create_new` requires non-empty path + content; refuse hollow create expand" }),
      shown: { why: "Not run: the assistant asked to create a file without giving both its path and its content." },
    },
    {
      name: "an opened page shows the action, its title and address, and its screenshot",
      card: facts({
        name: "browser_inspect_page",
        wireKind: "browser",
        args: { url: "shop.example" },
        observation: { kind: "browser_inspect_page", action: "inspect_page", ok: true, url: "https://shop.example/", title: "Shop",
          screenshotPath: "/d/agent-browser/captures/c-1.png", screenshotWorkspacePath: null, screenshotExpiresAtMs: 1700000000000 },
      }),
      shown: { browser: { action: "inspect_page", title: "Shop", url: "https://shop.example/", screenshot: "/d/agent-browser/captures/c-1.png", expiresAtMs: 1700000000000 } },
    },
    {
      name: "a failed browser call still names its action and the address asked for",
      card: facts({ name: "browser_nav", wireKind: "browser", status: "error", error: "This chat's browser tab is no longer open.", args: { action: "go_back", url: " a.example " } }),
      shown: { why: "This chat's browser tab is no longer open.", browser: { action: "go_back", title: "", url: "a.example", screenshot: "", audit: null } },
    },
    {
      name: "a layout audit shows its findings in order, its map and its legend",
      card: facts({
        name: "browser_view",
        wireKind: "browser",
        args: { action: "layout_audit" },
        result: AUDIT_TEXT,
        observation: { kind: "browser_view", action: "layout_audit", ok: true, url: "http://127.0.0.1/p", title: "P",
          layoutAudit: { summary: "960x600", controls: 1, emptyPercent: "96", map: " e1 Sign", legend: [LEGEND_LINE],
            receipts: [{ kind: "break", id: "contrast-fail", text: "2.8:1 for \"Faint\" (floor 4.5:1)" }, { kind: "meta", id: "color-scheme", text: "scheme=light" }] } },
      }),
      shown: { browser: { action: "layout_audit", url: "http://127.0.0.1/p", audit: { summary: "960x600", controls: 1, emptyPercent: "96", map: " e1 Sign", legend: [LEGEND_LINE],
        findings: [{ kind: "break", id: "contrast-fail", text: "2.8:1 for \"Faint\" (floor 4.5:1)" }, { kind: "meta", id: "color-scheme", text: "scheme=light" }] } } },
    },
    {
      name: "after a restart a layout audit reads its findings back from the text the model read",
      card: facts({ name: "browser_view", wireKind: "browser", args: { action: "layout_audit" }, result: AUDIT_TEXT, observation: null }),
      shown: { browser: { action: "layout_audit", audit: { summary: "960x600", controls: 1, emptyPercent: "96", legend: [LEGEND_LINE],
        findings: [{ kind: "structure", id: "icon-heading-copy-grid", text: "3 equal-width siblings (~240px) each with heading+graphic" },
          { kind: "meta", id: "color-scheme", text: "scheme=light body-bg=rgb(255, 255, 255) body-fg=rgb(0, 0, 0)" }] } } },
    },
    {
      name: "a failed layout audit has no findings",
      card: facts({ name: "browser_view", wireKind: "browser", status: "error", error: "This chat has no live browser tab.", result: "", args: { action: "layout_audit" } }),
      shown: { why: "This chat has no live browser tab.", browser: { action: "layout_audit", audit: null } },
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(cardResult(c.card, c.before)).toMatchObject(c.shown));
  }

  it("an overwrite's diff shows the lines the approval saw being removed", () => {
    const [diff] = cardResult(facts(OVERWRITE_LIVE), six).diffs;
    expect([diff!.path, diff!.removed, diff!.added]).toEqual(["src/six.py", 6, 1]);
  });

  it("an edit card shows the file's diff on disk with the file's own numbers, live and stored alike", () => {
    // One line at 311 of a long file: the approval's whole file and the span
    // the call replaced are both at hand, and neither is what is shown.
    const disk = "@@ -308,7 +308,7 @@\n a\n b\n c\n-old line\n+new line\n d\n e\n f";
    const change = { path: "src/long.c", kind: "edit", old_content: "old line", new_content: "new line", disk_diff: disk };
    const edit = { name: "files_make_edits", wireKind: "mutation", args: { path: "src/long.c" }, observation: { completed_changes: [change] } };
    const stored = { ...edit, observation: { completed_changes: [{ path: "src/long.c", kind: "edit", disk_diff: disk }] } };
    const whole = new Map([["src/long.c", "x\n".repeat(400)]]);
    for (const [card, before] of [[facts(edit), whole], [facts(stored), undefined]] as const) {
      const diffs = cardResult(card, before).diffs;
      expect(diffs.map((d) => [d.path, d.added, d.removed])).toEqual([["src/long.c", 1, 1]]);
      expect(diffs[0]!.hunks.map((h) => h.lines.map((l) => `${l.oldNo ?? ""}|${l.newNo ?? ""}|${l.sign}${l.text}`))).toEqual([
        ["308|308| a", "309|309| b", "310|310| c", "311||-old line", "|311|+new line", "312|312| d", "313|313| e", "314|314| f"],
      ]);
    }
  });

  it("after a restart an edit card still shows what the call wrote", () => {
    const [diff] = cardResult(facts(OVERWRITE_STORED)).diffs;
    expect(diff!.hunks[0]!.lines.map((l) => l.sign + l.text)).toEqual(["+print(1)"]);
  });
});

describe("cards keep their outcome", () => {
  const THREAD = "t1";
  it("from the live feed's result event", () => {
    const item = (delta: Json): Json => ({ threadId: THREAD, turnId: "turn_1", wakeIndex: 1, delta });
    let log = startTurn(emptyLog(THREAD), "turn_1", "hi");
    log = applyFeedItem(log, item({ kind: "paint_face", face: { id: "c1", name: "terminal_run", status: "running", args: TERMINAL.args } }));
    log = applyFeedItem(log, item({ kind: "tool_results", events: [{ id: "c1", ...TERMINAL, status: "done" }] }));
    const card = log.turns[0]!.entries[0] as ToolCard;
    expect(cardResult(card)).toMatchObject({ command: "ls x", output: "ls: cannot access 'x'\nsecond line" });
  });

  it("from the stored call and result rows", () => {
    const thread = {
      turns: [
        {
          id: "turn_1",
          status: "turn_complete",
          rawEvents: [
            { type: "tool_call", id: "c1", toolCallId: "c1", name: "terminal_run", args: TERMINAL.args, observation: null },
            { type: "tool_result", id: "c1:result", toolCallId: "c1", name: "terminal_run", args: {}, status: "done", wireKind: "terminal", result: TERMINAL_RESULT, observation: { command: "ls x", kind: "terminal.run" } },
          ],
        },
      ],
    };
    const card = logFromThread(THREAD, thread as Json).turns[0]!.entries[0] as ToolCard;
    expect(cardResult(card)).toMatchObject({ command: "ls x", exitCode: "2", output: "ls: cannot access 'x'\nsecond line" });
  });
});

describe("changes the review does not see", () => {
  const cases: { name: string; card: CardFacts; unrecorded: boolean }[] = [
    { name: "a finished terminal run", card: facts(TERMINAL), unrecorded: true },
    { name: "a failed terminal run", card: facts({ ...TERMINAL, status: "error", error: "exit 2" }), unrecorded: true },
    { name: "a terminal run still going", card: facts({ ...TERMINAL, status: "running" }), unrecorded: false },
    { name: "an MCP tool call", card: facts({ name: "mcp_call", wireKind: "mcp", result: "ok" }), unrecorded: true },
    { name: "an MCP call read back after a restart", card: facts({ name: "mcp_call", observation: { kind: "mcp.call" } }), unrecorded: true },
    // The assistant's own edits are in the review, undo and all.
    { name: "an edit", card: facts({ name: "files_make_edits", wireKind: "mutation" }), unrecorded: false },
    { name: "a search", card: facts(QUERY), unrecorded: false },
  ];
  it.each(cases)("$name", (c) => {
    expect(cardResult(c.card).unrecorded).toBe(c.unrecorded ? "Files changed by this are not listed in Review and cannot be undone there." : "");
  });
});
