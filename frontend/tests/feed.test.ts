import { describe, expect, it } from "vitest";
import type { Json } from "../src/lib/bridge";
import { applyFeedItem, applyKill, applyPrepActivity, applySeal, emptyLog, failStart, heldByResume, readResumed, resumeTurn, RESUMED_CUT_TEXT, startTurn, type ChatLog, type ToolCard } from "../src/lib/feed";
import { logFromThread, placeUndoNote } from "../src/lib/history";

const THREAD = "thread-1";
const TURN = "turn_1";

function item(delta: Json, extra: Record<string, Json> = {}): Json {
  return { threadId: THREAD, chatId: THREAD, turnId: TURN, wakeIndex: 0, assistantLiveId: `assistant_${TURN}`, delta, ...extra };
}

function replay(items: Json[], log: ChatLog = startTurn(emptyLog(THREAD), TURN, "hello")): ChatLog {
  return items.reduce<ChatLog>(applyFeedItem, log);
}

function entries(log: ChatLog) {
  return log.turns[0]!.entries;
}

function cards(log: ChatLog): ToolCard[] {
  return entries(log).filter((e): e is ToolCard => e.kind === "tool");
}

describe("text deltas", () => {
  const cases: { name: string; items: Json[]; text: string }[] = [
    {
      name: "fragments append",
      items: [item({ kind: "assistant", content: "Hel", fragment: true }), item({ kind: "assistant", content: "lo", fragment: true })],
      text: "Hello",
    },
    {
      name: "a whole text replaces what was shown (a lane reset)",
      items: [item({ kind: "assistant", content: "draft", fragment: true }), item({ kind: "assistant", content: "Final", fragment: false })],
      text: "Final",
    },
    {
      name: "an empty replace clears the text",
      items: [item({ kind: "assistant", content: "gone", fragment: true }), item({ kind: "assistant", content: "", fragment: false, ingestClosed: true })],
      text: "",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const shown = entries(replay(c.items)).find((e) => e.kind === "assistant");
      expect(shown && "text" in shown ? shown.text : undefined).toBe(c.text);
    });
  }

  it("keeps reasoning apart from the answer and closes it on revealComplete", () => {
    const log = replay([
      item({ kind: "reasoning", content: "think", fragment: true }),
      item({ kind: "assistant", content: "answer", fragment: true }),
      item({ kind: "reasoning", content: "", fragment: true, ingestClosed: true, revealComplete: true }),
    ]);
    expect(entries(log).map((e) => [e.kind, "text" in e ? e.text : "", "closed" in e ? e.closed : null])).toEqual([
      ["reasoning", "think", true],
      ["assistant", "answer", false],
    ]);
  });

  it("gives each wake its own answer segment, in order", () => {
    const log = replay([
      item({ kind: "assistant", content: "first", fragment: true }),
      item({ kind: "assistant", content: "second", fragment: true }, { wakeIndex: 2, assistantLiveId: `${TURN}:wake:2:assistant` }),
    ]);
    expect(entries(log).map((e) => ("text" in e ? e.text : ""))).toEqual(["first", "second"]);
  });

  it("drops the attempt's answer on attempt_start, keeping reasoning only when asked", () => {
    const streamed = [item({ kind: "reasoning", content: "r", fragment: true }), item({ kind: "assistant", content: "a", fragment: true })];
    expect(entries(replay([...streamed, item({ kind: "attempt_start" })]))).toEqual([]);
    expect(entries(replay([...streamed, item({ kind: "attempt_start", continueReasoning: true })])).map((e) => e.kind)).toEqual(["reasoning"]);
  });

  it("keeps an earlier wake's text when the next wake starts (both share one live id)", () => {
    const wake1 = { wakeIndex: 1 };
    const log = replay([
      item({ kind: "assistant", content: "first wake", fragment: true }),
      item({ kind: "attempt_start" }, wake1),
      item({ kind: "assistant", content: "retry", fragment: true }, wake1),
      item({ kind: "attempt_start" }, wake1),
      item({ kind: "assistant", content: "second wake", fragment: true }, wake1),
    ]);
    expect(entries(log).map((e) => ("text" in e ? e.text : ""))).toEqual(["first wake", "second wake"]);
  });

  it("shows a segment as streaming until its reveal completes", () => {
    const closed = (items: Json[]) => entries(replay(items)).map((e) => ("closed" in e ? e.closed : null));
    expect(closed([item({ kind: "assistant", content: "abc", fragment: true, reveal: true, ingestClosed: true, revealComplete: false })])).toEqual([false]);
    expect(closed([item({ kind: "assistant", content: "abc", fragment: true, reveal: true, ingestClosed: true, revealComplete: true })])).toEqual([true]);
  });

  it("opens a turn it has not seen begin, and ignores items without a turn id or delta", () => {
    const log = [item({ kind: "assistant", content: "x", fragment: true }), { threadId: THREAD, delta: { kind: "assistant", content: "y" } }, { turnId: TURN }].reduce<ChatLog>(
      applyFeedItem,
      emptyLog(THREAD),
    );
    expect(log.turns).toHaveLength(1);
    expect(entries(log)).toHaveLength(1);
  });
});

describe("tool cards", () => {
  const face = (id: string, extra: Record<string, Json> = {}): Json =>
    item({ kind: "paint_face", face: { id, name: "workspace_query", label: "Searching", status: "running", args: { query: "main" }, files: [], ...extra } });

  it("coalesces repaints of one call into one card that updates in place", () => {
    const log = replay([
      item({ kind: "tool_call_delta", id: "call_1", name: "workspace_query", arguments: "{\"qu" }),
      face("call_1"),
      face("call_1", { label: "Searching for main" }),
      face("call_2", { name: "files_make_edits", files: [{ path: "a.txt", stage: "planned" }] }),
    ]);
    expect(cards(log).map((c) => [c.id, c.name, c.label, c.status])).toEqual([
      ["call_1", "workspace_query", "Searching for main", "running"],
      ["call_2", "files_make_edits", "Searching", "running"],
    ]);
    expect(cards(log)[1]!.files).toEqual(["a.txt"]);
    expect(cards(log)[0]!.detail).toBe("main");
  });

  it("closes cards from tool results and never reopens a closed card", () => {
    const log = replay([
      face("call_1"),
      face("call_2"),
      item({ kind: "tool_results", events: [{ id: "call_1", status: "done", label: "Searched", observation: { summary: "3 files" } }, { id: "call_2", status: "error", label: "Apply failed" }] }),
      face("call_1"),
    ]);
    expect(cards(log).map((c) => [c.status, c.label, c.detail])).toEqual([
      ["done", "Searched", "3 files"],
      ["error", "Apply failed", "main"],
    ]);
  });

  it("marks running cards named by abandon_running_paints, leaving settled ones", () => {
    const log = replay([
      face("call_1"),
      face("call_2"),
      item({ kind: "tool_results", events: [{ id: "call_2", status: "done" }] }),
      item({ kind: "abandon_running_paints", ids: ["call_1", "call_2", "unknown"] }),
    ]);
    expect(cards(log).map((c) => c.status)).toEqual(["abandoned", "done"]);
  });

  it("shows a wake's words above its cards even when the paced reveal starts after the card", () => {
    const log = replay([
      face("call_1"),
      item({ kind: "reasoning", content: "hm", fragment: true, reveal: true }),
      item({ kind: "assistant", content: "Let me look.", fragment: true, reveal: true }),
      item({ kind: "tool_results", events: [{ id: "call_1", status: "done" }] }),
      item({ kind: "paint_face", face: { id: "call_2", name: "workspace_read_files", status: "running" } }, { wakeIndex: 1 }),
      item({ kind: "assistant", content: "Found it.", fragment: true, reveal: true }, { wakeIndex: 1 }),
    ]);
    expect(entries(log).map((e) => e.key)).toEqual([
      "reasoning:0",
      `assistant:assistant_${TURN}:0`,
      "tool:call_1",
      `assistant:assistant_${TURN}:1`,
      "tool:call_2",
    ]);
  });

  it("drops a tool_call_delta without a usable id", () => {
    expect(cards(replay([item({ kind: "tool_call_delta", id: "  ", name: "x" })]))).toEqual([]);
  });
});

describe("retry waits", () => {
  const waiting = (waitMs: number, providerAsked: boolean) =>
    replay([item({ kind: "assistant", content: "partial", fragment: true }), item({ kind: "retry_wait", waitMs, providerAsked })]);
  const notices = (log: ChatLog) => entries(log).filter((e) => e.kind === "notice").map((e) => ("text" in e ? e.text : ""));

  it.each([
    [2000, true, "The provider asked to wait: retrying in 2 s."],
    [750, false, "The model call failed: retrying in 0.8 s."],
    [60000, true, "The provider asked to wait: retrying in 60 s."],
  ])("a wait of %i ms (asked: %s) shows how long", (waitMs, asked, line) => {
    expect(notices(waiting(waitMs, asked))).toEqual([line]);
  });

  it("the row goes when the next attempt starts, and when the turn ends in the wait", () => {
    expect(notices(replay([item({ kind: "attempt_start" })], waiting(2000, true)))).toEqual([]);
    expect(notices(applySeal(waiting(2000, true), { threadId: THREAD, turnId: TURN, status: "cancelled" }))).toEqual(["Stopped by you."]);
  });
});

describe("turn endings", () => {
  const streamed = () => replay([item({ kind: "assistant", content: "partial", fragment: true }), item({ kind: "paint_face", face: { id: "c", name: "terminal_run", status: "running" } })]);

  it.each([
    ["turn_complete", "complete", "done", undefined],
    ["failed", "failed", "stopped", "Provider said: 401 Unauthorized"],
    ["cancelled", "cancelled", "stopped", "Stopped by you."],
  ])("seal %s", (status, turnStatus, cardStatus, message) => {
    const body = { threadId: THREAD, turnId: TURN, status, ...(status === "failed" ? { error: "Provider said: 401 Unauthorized" } : {}) };
    const log = applySeal(streamed(), body);
    const turn = log.turns[0]!;
    expect(turn.status).toBe(turnStatus);
    expect(cards(log)[0]!.status).toBe(cardStatus);
    expect(turn.entries.every((e) => !("closed" in e) || e.closed)).toBe(true);
    const last = turn.entries[turn.entries.length - 1]!;
    expect("text" in last && (last.kind === "error" || last.kind === "notice") ? last.text : undefined).toBe(message);
  });

  // A turn's store may fail after its seal went: a second seal then says the
  // turn failed and why, in place of how it seemed to end.
  it.each([
    ["turn_complete", undefined, ["partial"]],
    ["failed", "Provider said: 401 Unauthorized", ["partial"]],
    ["cancelled", undefined, ["partial", "Stopped by you."]],
  ])("a seal %s followed by an unsaved seal ends failed with the store's reason, once", (status, error, kept) => {
    const unsaved = `${error ? `${error}\n` : ""}Could not save turn ${TURN}: database or disk is full`;
    let log = applySeal(streamed(), { threadId: THREAD, turnId: TURN, status, ...(error ? { error } : {}) });
    log = applySeal(log, { threadId: THREAD, turnId: TURN, status: "failed", error: unsaved });
    const turn = log.turns[0]!;
    expect(turn.status).toBe("failed");
    const errors = turn.entries.filter((e) => e.kind === "error").map((e) => ("text" in e ? e.text : ""));
    expect(errors).toEqual([unsaved]);
    const words = turn.entries.filter((e) => e.kind === "assistant" || e.kind === "notice").map((e) => ("text" in e ? e.text : ""));
    expect(words).toEqual(kept);
  });

  it("a kill for this chat stops the live turn; a kill for another chat does nothing", () => {
    const log = streamed();
    expect(applyKill(log, { chatIds: ["other"], threadIds: ["other"] })).toBe(log);
    expect(applyKill(log, { chatIds: [THREAD], threadIds: [THREAD], turnId: TURN }).turns[0]!.status).toBe("cancelled");
  });

  it("a refused start keeps the message and shows the refusal", () => {
    const log = failStart(emptyLog(THREAD), TURN, "hi", "Chat turns cannot run yet.");
    expect(log.turns[0]).toMatchObject({ userText: "hi", status: "failed", entries: [{ kind: "error", text: "Chat turns cannot run yet." }] });
  });
});

describe("sealed turns from the brain", () => {
  it("rebuilds messages, answers and tool cards from a thread document", () => {
    const thread: Json = {
      id: THREAD,
      turns: [
        {
          id: "t1",
          userMessage: { type: "user", content: "fix it" },
          rawEvents: [
            { id: "e1", type: "message", role: "assistant", content: "Looking." },
            { id: "e2", type: "tool_call", toolCallId: "call_9", name: "workspace_query", args: { query: "main" } },
            { id: "e3", type: "tool_result", toolCallId: "call_9", status: "done", observation: { summary: "2 matches" } },
            { id: "e4", type: "tool_result", toolCallId: "call_8", name: "files_make_edits", status: "error", error: "User declined this file edit." },
            { id: "e5", type: "message", role: "assistant", content: "Done." },
          ],
        },
        { id: "t2", userMessage: "again", rawEvents: [{ id: "x", type: "message", role: "assistant", content: "", error: "boom" }] },
      ],
    };
    const log = logFromThread(THREAD, thread);
    expect(log.turns.map((t) => [t.turnId, t.userText, t.status])).toEqual([
      ["t1", "fix it", "complete"],
      ["t2", "again", "failed"],
    ]);
    const first = log.turns[0]!.entries;
    expect(first.map((e) => e.kind)).toEqual(["assistant", "tool", "tool", "assistant"]);
    expect(first.filter((e): e is ToolCard => e.kind === "tool").map((c) => [c.id, c.name, c.status, c.detail])).toEqual([
      ["call_9", "workspace_query", "done", "2 matches"],
      ["call_8", "files_make_edits", "error", "User declined this file edit."],
    ]);
    expect(log.turns[1]!.entries).toEqual([{ kind: "error", key: "error:0", text: "boom" }]);
    expect(logFromThread(THREAD, null).turns).toEqual([]);
  });

  it("reads a terminal card's command back as the live feed showed it", () => {
    const observation = { kind: "terminal_run", command: "npm test", terminalStatus: "completed", sessionId: "desktoppty_1" };
    const args = { command: "npm test" };
    const live = cards(replay([item({ kind: "tool_results", events: [{ id: "call_t", name: "terminal_run", status: "done", args, observation }] })]));
    const stored = logFromThread(THREAD, {
      turns: [
        {
          id: TURN,
          rawEvents: [
            { id: "e1", type: "tool_call", toolCallId: "call_t", name: "terminal_run", args },
            { id: "e2", type: "tool_result", toolCallId: "call_t", status: "done", observation },
          ],
        },
      ],
    });
    const restored = stored.turns[0]!.entries.filter((e): e is ToolCard => e.kind === "tool");
    expect(live.map((c) => c.detail)).toEqual(["$ npm test"]);
    expect(restored.map((c) => c.detail)).toEqual(["$ npm test"]);
  });

  it("shows each stored turn with the status it ended with, and a running one as running", () => {
    // The reader lifts the turn's metadata ("status", "stopped", "error") to the top.
    const answer = { id: "a", type: "message", role: "assistant", content: "Partly." };
    const cases: { stored: Record<string, Json>; status: string; tail: Json }[] = [
      { stored: { status: "cancelled", stopped: true }, status: "cancelled", tail: { kind: "notice", key: "seal:stopped", text: "Stopped by you." } },
      { stored: { status: "failed", error: "HTTP 500: overloaded" }, status: "failed", tail: { kind: "error", key: "seal:error", text: "HTTP 500: overloaded" } },
      // The native side reads a turn whose program has gone as failed, so a
      // turn stored as running still runs: here or in another window.
      { stored: { status: "running" }, status: "running", tail: { kind: "assistant", key: "assistant:0", text: "Partly.", closed: true } },
      { stored: { status: "running", runsElsewhere: true }, status: "running", tail: { kind: "assistant", key: "assistant:0", text: "Partly.", closed: true } },
      { stored: { status: "turn_complete" }, status: "complete", tail: { kind: "assistant", key: "assistant:0", text: "Partly.", closed: true } },
    ];
    for (const c of cases) {
      const log = logFromThread(THREAD, { turns: [{ id: "t", userMessage: "go", rawEvents: [answer], ...c.stored }] });
      const turn = log.turns[0]!;
      expect([turn.status, turn.entries[turn.entries.length - 1]], JSON.stringify(c.stored)).toEqual([c.status, c.tail]);
    }
    // Where it runs, and whether its program can be told still running.
    const places: { stored: Record<string, Json>; elsewhere?: boolean; ownerUnknown?: boolean }[] = [
      { stored: { status: "running" } },
      { stored: { status: "running", runsElsewhere: true }, elsewhere: true },
      { stored: { status: "running", runsElsewhere: true, ownerUnknown: true }, elsewhere: true, ownerUnknown: true },
      { stored: { status: "running", ownerUnknown: true } },
      { stored: { status: "failed", runsElsewhere: true, ownerUnknown: true } },
    ];
    for (const c of places) {
      const turn = logFromThread(THREAD, { turns: [{ id: "t", userMessage: "go", rawEvents: [answer], ...c.stored }] }).turns[0]!;
      expect([turn.elsewhere, turn.ownerUnknown], JSON.stringify(c.stored)).toEqual([c.elsewhere, c.ownerUnknown]);
    }
    // An error already stored among the events is not shown twice.
    const twice = logFromThread(THREAD, {
      turns: [{ id: "t", rawEvents: [{ id: "x", type: "message", role: "assistant", content: "", error: "boom" }], status: "failed", error: "boom" }],
    });
    expect(twice.turns[0]!.entries).toEqual([{ kind: "error", key: "error:0", text: "boom" }]);
  });
});

describe("read cards in plain words", () => {
  it.each([
    ["deduzuzu inspected 1 file.", "Read 1 file."],
    ["deduzuzu inspected 3 files.", "Read 3 files."],
    ["deduzuzu inspected 2 files; 1 path returned 0.", "Read 2 files; 1 path not found."],
    ["workspace.read_files: 2 paths \u2014 No such file exists.", "Read nothing from 2 paths: No such file exists."],
    ["2 matches", "2 matches"],
  ])("%s reads as %s, live and after a restart", (summary, shown) => {
    const observation = { kind: "workspace.read_files", summary };
    const live = cards(replay([item({ kind: "tool_results", events: [{ id: "call_r", name: "workspace_read_files", status: "done", observation }] })]));
    const stored = logFromThread(THREAD, {
      turns: [{ id: TURN, rawEvents: [{ id: "e1", type: "tool_result", toolCallId: "call_r", name: "workspace_read_files", status: "done", observation }] }],
    });
    const restored = stored.turns[0]!.entries.filter((e): e is ToolCard => e.kind === "tool");
    expect([...live, ...restored].map((c) => c.detail)).toEqual([shown, shown]);
    // What the model was told is kept as it was.
    expect(live[0]!.observation).toMatchObject({ summary });
  });
});

describe("undo lines kept with a chat", () => {
  it("shows each stored undo under the turn that made the edit after a restart", () => {
    const turns = ["t1", "t2"].map((id) => ({ id, userMessage: id, rawEvents: [] }));
    const undoNotes: Json[] = [
      { mutationId: "m1", turnId: "t1", text: "Undid the change to /a.txt." },
      // The edit's turn was cut from the chat: the line stays, under the last turn.
      { mutationId: "m2", turnId: "gone", text: "Undid the change to /b.txt." },
      { mutationId: "", turnId: "t1", text: "no id" },
      "junk",
    ];
    const log = logFromThread(THREAD, { id: THREAD, metadata: { undoNotes }, turns });
    expect(log.turns.map((t) => t.entries)).toEqual([
      [{ kind: "notice", key: "undo:m1", text: "Undid the change to /a.txt." }],
      [{ kind: "notice", key: "undo:m2", text: "Undid the change to /b.txt." }],
    ]);
    // A note placed live and read back again is shown once.
    expect(placeUndoNote(log, { mutationId: "m1", turnId: "t1", text: "Undid the change to /a.txt." })).toBe(log);
  });
});

describe("automatic check rows", () => {
  const running = startTurn(emptyLog(THREAD), TURN, "hello");
  const activity = (kind: string, phase: string): Json => ({ kind, phase, threadId: THREAD });
  const rows = (log: ChatLog) => entries(log).flatMap((e) => (e.kind === "notice" && e.key.startsWith("check:") ? [e.text] : []));

  it("shows each check's progress in the running turn, build first", () => {
    const steps: [string, string, string[]][] = [
      ["build_check", "running", ["Build check running…"]],
      ["build_check", "error", ["Build check failed."]],
      ["render_check", "running", ["Build check failed.", "Render check running…"]],
      ["render_check", "done", ["Build check failed.", "Render check passed."]],
      ["lint_check", "running", ["Build check failed.", "Render check passed."]],
      ["render_check", "paused", ["Build check failed.", "Render check passed."]],
    ];
    let log = running;
    for (const [kind, phase, expected] of steps) {
      log = applyPrepActivity(log, activity(kind, phase));
      expect(rows(log)).toEqual(expected);
    }
  });

  it("adds nothing when the chat has no running turn", () => {
    const sealed = applySeal(running, { turnId: TURN, status: "turn_complete" });
    expect(applyPrepActivity(sealed, activity("build_check", "running"))).toBe(sealed);
  });

  it("settles the rows from the seal's records with the first line of what failed", () => {
    let log = applyPrepActivity(running, activity("build_check", "running"));
    log = applyPrepActivity(log, activity("render_check", "running"));
    const long = "x".repeat(300);
    log = applySeal(log, {
      turnId: TURN,
      status: "turn_complete",
      turnReceipt: {
        verificationReceipts: [
          { kind: "automatic_build_check", status: "passed", detail: "" },
          {
            kind: "automatic_render_check",
            status: "failed",
            summary: "Automatic render check failed.",
            detail: "[runtime.exceptionThrown] Error: cart total is undefined\n    at main.js:3:7 (http://127.0.0.1:4173/main.js:2)",
          },
        ],
      },
    });
    expect(rows(log)).toEqual(["Build check passed.", "Render check failed: [runtime.exceptionThrown] Error: cart total is undefined"]);

    // A record the window never saw running still gets its row; a long
    // detail is cut, an empty one falls back to the summary.
    const other = applySeal(running, {
      turnId: TURN,
      status: "turn_complete",
      turnReceipt: {
        verificationReceipts: [
          { kind: "automatic_build_check", status: "failed", detail: long },
          { kind: "automatic_render_check", status: "failed", detail: "", summary: "Automatic render check failed." },
          { kind: "something_else", status: "failed" },
        ],
      },
    });
    expect(rows(other)).toEqual([`Build check failed: ${"x".repeat(240)}…`, "Render check failed: Automatic render check failed."]);
  });
});

describe("the index build a turn waits for", () => {
  const running = startTurn(emptyLog(THREAD), TURN, "hello");
  const build = (phase: string, current: Json, total: Json): Json => ({ kind: "index_build", phase, current, total, threadId: THREAD, turnId: TURN });
  const lines = (log: ChatLog) => entries(log).flatMap((e) => (e.kind === "notice" ? [e.text] : []));

  it("is one line of the running turn that follows the build", () => {
    const steps: [Json, string[]][] = [
      [build("running", 0, 0), ["Building the code index: finding files…"]],
      [build("running", 0, 4000), ["Building the code index: 0 of 4000 files…"]],
      [build("running", 1250, 4000), ["Building the code index: 1250 of 4000 files…"]],
      [build("running", "many", -3), ["Building the code index: finding files…"]],
      [build("paused", 5, 10), ["Building the code index: finding files…"]],
      [build("done", 4000, 4000), ["The code index is ready (4000 files)."]],
    ];
    let log = running;
    for (const [body, expected] of steps) {
      log = applyPrepActivity(log, body);
      expect(lines(log)).toEqual(expected);
    }
    expect(lines(applyPrepActivity(running, build("done", 1, 1)))).toEqual(["The code index is ready (1 file)."]);
    expect(lines(applyPrepActivity(log, build("error", 3, 10)))).toEqual(["The code index could not be built; the answer goes on without it."]);
  });

  it("adds nothing once the turn has ended", () => {
    const sealed = applySeal(running, { turnId: TURN, status: "cancelled" });
    expect(applyPrepActivity(sealed, build("running", 1, 2))).toBe(sealed);
  });
});

describe("a turn drawn again on a page loaded while it runs", () => {
  const stream: Json[] = [
    item({ kind: "assistant", content: "Reading", fragment: true }),
    item({ kind: "paint_face", face: { id: "call-1", name: "read_files", status: "running" } }),
    item({ kind: "assistant", content: " the file", fragment: true }),
  ];
  // The chat's record of the running turn, as the page loaded it: ended,
  // with what the record held so far.
  const stored: ChatLog = {
    threadId: THREAD,
    turns: [{ turnId: TURN, userText: "hello", status: "complete", model: "", entries: [{ kind: "assistant", key: "assistant:0", text: "Read", closed: true }] }],
  };

  it("is drawn from its feed so far, running, in place of the record", () => {
    const resumed = resumeTurn(stored, { threadId: THREAD, turnId: TURN, cut: false, items: stream });
    expect(resumed).toEqual(replay(stream));
    expect(resumed.turns[0]!.status).toBe("running");
    expect(resumed.turns[0]!.userText).toBe("hello");
  });

  it("says so when its earlier part was not kept", () => {
    const resumed = resumeTurn(stored, { threadId: THREAD, turnId: TURN, cut: true, items: stream.slice(2) });
    expect(entries(resumed).map((e) => (e.kind === "notice" ? e.text : e.kind === "assistant" ? e.text : e.kind))).toEqual([RESUMED_CUT_TEXT, " the file"]);
  });

  it("takes only the live items after what the read held", () => {
    const through = new Map([[TURN, 7]]);
    const cases: [Json, boolean][] = [
      [{ turnId: TURN, feedSeq: 6 }, true],
      [{ turnId: TURN, feedSeq: 7 }, true],
      [{ turnId: TURN, feedSeq: 8 }, false],
      [{ turnId: TURN }, false],
      [{ turnId: "turn_other", feedSeq: 3 }, false],
    ];
    for (const [live, held] of cases) expect(heldByResume(live as Record<string, Json>, through)).toBe(held);
  });

  it("reads the desktop's answer loosely", () => {
    expect(readResumed(null)).toEqual({ feedSeq: 0, turns: [], requests: [] });
    expect(
      readResumed({
        feedSeq: 12,
        turns: [{ threadId: THREAD, turnId: TURN, cut: true, items: stream }, { turnId: "no thread" }, 5],
        requests: [{ requestId: "r-1" }],
      }),
    ).toEqual({ feedSeq: 12, turns: [{ threadId: THREAD, turnId: TURN, cut: true, items: stream }], requests: [{ requestId: "r-1" }] });
  });
});
