import { describe, expect, it } from "vitest";
import {
  chatBNote,
  emptyJobChatNote,
  feedToolWords,
  jobChats,
  EMPTY_FEED,
  FEED_TOOLS_KEPT,
  JOB_CHAT_PAUSED_LINE,
  JOB_CHAT_REFUSED,
  JOB_CHAT_RUNNING_LINE,
  jobChatNotice,
  jobDrivingChat,
  jobsInWorkspace,
  jobsOf,
  receiptLine,
  receiptOf,
  receiptWakes,
  endedReceipts,
  resumableReceipts,
  resumeRequest,
  startRequest,
  stopActions,
  wakeLine,
  wakeOf,
  withFeed,
  withWake,
  type Wake,
} from "../src/lib/jobs";
import { EMPTY_SETTINGS, type Settings } from "../src/lib/settings";
import type { Json } from "../src/lib/bridge";

const wake = (id: string, result: string, extra: Partial<Wake> = {}): Wake => ({
  wakeId: id,
  jobId: "j",
  actor: "tavrin",
  result,
  resultSummary: "",
  totalTokens: 0,
  ...extra,
});

describe("wakes", () => {
  it("a wake reported again keeps its place; a new one is appended", () => {
    let list = withWake([], wake("w1", "running"));
    list = withWake(list, wake("w2", "ok"));
    list = withWake(list, wake("w1", "ok", { decisionAction: "send" }));
    expect(list.map((w) => [w.wakeId, w.result])).toEqual([
      ["w1", "ok"],
      ["w2", "ok"],
    ]);
    expect(wakeLine(list[0]!)).toBe("Orchestrator: done, send");
  });

  it("reads only wake events, and words a failure and a running wake", () => {
    expect(wakeOf({ jobId: "j" })).toBeUndefined();
    expect(wakeOf("text")).toBeUndefined();
    const failed = wakeOf({ wakeId: "w", jobId: "j", actor: "world_recon", result: "failed", error: "timed out", usage: { totalTokens: 12 } });
    expect(failed?.totalTokens).toBe(12);
    expect(wakeLine(failed!)).toBe("Looking over the project: failed: timed out");
    expect(wakeLine(wake("w", "running"))).toBe("Orchestrator: thinking…");
  });

  it("says what each step of a job came to, and why one failed", () => {
    const long = "x".repeat(300);
    const cases: [Partial<Wake> & { result: string }, string][] = [
      [{ actor: "lite_intent", result: "ok", resultSummary: "Ship the pricing page.\nMore lines." }, "Working out the aim: done — Ship the pricing page."],
      [{ actor: "lite_proxy", result: "ok", resultSummary: "" }, "Orchestrator: done"],
      // A structured answer's field names are not the person's words.
      [{ actor: "tavrin", result: "ok", resultSummary: '{"designTropesToAvoid":[]}' }, "Orchestrator: done"],
      [{ actor: "coding", result: "failed", error: "The model answered 429.\nretry later", resultSummary: "ignored" }, "Coding agent: failed: The model answered 429."],
      [{ actor: "lite_handback", result: "cancelled" }, "Checking the hand-back: stopped"],
      [{ actor: "tavrin", result: "ok", resultSummary: long }, `Orchestrator: done — ${"x".repeat(139)}…`],
    ];
    for (const [extra, line] of cases) expect(wakeLine(wake("w", extra.result, extra))).toBe(line);
  });

  it("words the dispatch-join gate's verdict", () => {
    const gate = (structuredOutput: unknown) =>
      wakeLine(wakeOf({ wakeId: "g", jobId: "j", actor: "dispatch_join", result: "ok", structuredOutput } as never)!);
    const cases: [unknown, string][] = [
      [{ lookaheadStillValid: true, mustResolveFirst: [] }, "Dispatch-join gate: ok → next step holds"],
      [
        { lookaheadStillValid: true, mustResolveFirst: [" fix nav ", "  ", "one language"] },
        "Dispatch-join gate: ok → next step holds; fix first: fix nav; one language",
      ],
      [{ mustResolveFirst: ["x"] }, "Dispatch-join gate: ok → next step dropped; fix first: x"],
      [{ lookaheadStillValid: "yes" }, "Dispatch-join gate: ok → next step dropped"],
    ];
    for (const [output, line] of cases) expect(gate(output)).toBe(line);
    // Other actors keep their plain line.
    expect(wakeOf({ wakeId: "w", jobId: "j", actor: "tavrin", result: "ok", structuredOutput: {} })?.gate).toBeUndefined();
  });
});

describe("receipts", () => {
  it("summarises a finished job, and ignores other payloads", () => {
    const receipt = receiptOf({
      kind: "codingTavrinFinished",
      jobId: "j",
      status: "done",
      summary: "b is twenty.",
      rounds: 2,
      usage: { wakeCount: 2, totalTokens: 40 },
      diskPulse: { files: 1, addedLines: 1, removedLines: 1 },
    });
    // Without the job's wakes no count of coding turns is claimed.
    expect(receipt && receiptLine(receipt)).toBe("Done: b is twenty. 1 file changed, 1 line added and 1 removed.");
    expect(receiptOf({ kind: "other", jobId: "j" })).toBeUndefined();
  });

  it("tells a job that could not read its aim in plain words", () => {
    const failed = (status: string, summary: string) =>
      receiptLine(receiptOf({ kind: "codingTavrinFinished", jobId: "j", status, summary, rounds: 0, usage: { wakeCount: 1 } })!);
    const plain = "The orchestrator could not work out from the chat what the job should deliver and when to hand back.";
    expect(failed("failed", "Intent mint: missing field `outcome_intent` (finish_reason=stop)")).toBe(`Failed: ${plain} 0 files changed.`);
    expect(failed("failed", "invalid type for handback_trigger")).toContain(plain);
    expect(failed("failed", "Could not mint a handback stop from this chat.")).toContain(plain);
    expect(failed("failed", "HTTP 500: overloaded")).toContain("Failed: HTTP 500: overloaded");
    expect(failed("cancelled", "Task Ready to Begin")).toBe("Cancelled. 0 files changed.");
  });
});

describe("coding turns", () => {
  const coding = (id: string, result: string, extra: Partial<Wake> = {}) => wake(id, result, { actor: "coding", ...extra });
  const finished = (status: string, rounds: number) =>
    receiptOf({ kind: "codingTavrinFinished", jobId: "j", status, summary: "", rounds, diskPulse: { files: 1 } })!;
  // The orchestrator's round counter beside the job's wakes: the line counts
  // the turns that reached the chats.
  it.each([
    ["one coding turn between two orchestrator wakes", "done", 2, [wake("t1", "ok"), coding("c1", "ok", { turnId: "u1", codingThreadId: "A" }), wake("t2", "ok")], "Done. 1 coding turn, 1 file changed."],
    ["a cancel that stopped the turn in the chat", "cancelled", 0, [wake("t1", "ok"), coding("c1", "cancelled", { turnId: "u1", codingThreadId: "A" })], "Cancelled. 1 coding turn, 1 file changed."],
    ["a cancel that cut the turn off before it answered", "cancelled", 1, [wake("t1", "ok"), coding("c1", "cancelled", { error: "cancelled", codingThreadId: "A" })], "Cancelled. 1 coding turn, 1 file changed."],
    ["a failed turn that the chat holds", "failed", 1, [coding("c1", "failed", { turnId: "u1", error: "boom" })], "Failed. 1 coding turn, 1 file changed."],
    ["a parallel round in both chats", "done", 2, [coding("a", "ok", { turnId: "ua", codingThreadId: "A" }), coding("b", "ok", { turnId: "ub", codingThreadId: "B" })], "Done. 2 coding turns, 1 file changed."],
    ["no wake at all", "failed", 0, [], "Failed. 0 coding turns, 1 file changed."],
  ])("%s", (_case, status, rounds, wakes, line) => {
    expect(receiptLine(finished(status, rounds), wakes)).toBe(line);
  });

  it("reads a coding wake's chat and turn from the ledger's wake", () => {
    const read = wakeOf({ wakeId: "c", jobId: "j", actor: "coding", result: "ok", codingThreadId: "tb", turnId: "u" })!;
    expect([read.codingThreadId, read.turnId]).toEqual(["tb", "u"]);
    expect(receiptLine(finished("done", 3), [read])).toBe("Done. 1 coding turn, 1 file changed.");
  });

  it("says why an ended job's Chat B is empty only when the job sent it nothing", () => {
    const onlyA = [wake("t1", "ok"), coding("c1", "ok", { turnId: "u1", codingThreadId: "A" })];
    const ended = (extra: Json = {}) =>
      receiptOf({ kind: "codingTavrinFinished", jobId: "j", status: "done", threadId: "A", threadIdB: "B", ...(extra as object) })!;
    expect(chatBNote(ended(), onlyA)).toBe("Chat B is empty: this job never needed its second chat.");
    expect(chatBNote(ended({ status: "cancelled" }), onlyA)).toBe("Chat B is empty: this job never needed its second chat.");
    expect(chatBNote(ended(), [...onlyA, coding("c2", "ok", { turnId: "u2", codingThreadId: "B" })])).toBeUndefined();
    // A job that may go on, no Chat B, a Designer's chat, or wakes the page
    // has not loaded: nothing is claimed.
    expect(chatBNote(ended({ status: "paused", hasSeal: true }), onlyA)).toBeUndefined();
    expect(chatBNote(undefined, onlyA)).toBeUndefined();
    expect(chatBNote(ended({ threadIdB: null }), onlyA)).toBeUndefined();
    expect(chatBNote(ended({ jobKind: "design" }), onlyA)).toBeUndefined();
    expect(chatBNote(ended(), undefined)).toBeUndefined();
  });
  // A kept job listed without its wakes (too many to list) against one
  // listed with them, and one whose list is empty indeed.
  it.each([
    ["listed without its wakes", {}, "Done. 1 file changed.", undefined],
    ["listed with an empty list", { wakes: [] }, "Done. 0 coding turns, 1 file changed.", "Chat B is empty: this job never needed its second chat."],
    ["listed with its coding wake", { wakes: [{ wakeId: "c1", jobId: "j", actor: "coding", result: "ok", codingThreadId: "A" }] }, "Done. 1 coding turn, 1 file changed.", "Chat B is empty: this job never needed its second chat."],
    ["listed with a wakes member that is no list", { wakes: "many" }, "Done. 1 file changed.", undefined],
  ])("counts a kept job's coding turns only from wakes it carries: %s", (_case, extra, line, note) => {
    const payload = { kind: "codingTavrinFinished", jobId: "j", status: "done", summary: "", rounds: 30, threadId: "A", threadIdB: "B", diskPulse: { files: 1 }, ...(extra as object) };
    const receipt = receiptOf(payload)!;
    const wakes = receiptWakes(payload);
    expect(receiptLine(receipt, wakes)).toBe(line);
    expect(chatBNote(receipt, wakes)).toBe(note);
  });
  it("is said in the chat itself when that chat is an ended job's unused Chat B", () => {
    const onlyA = [wake("t1", "ok"), coding("c1", "ok", { turnId: "u1", codingThreadId: "A" })];
    const receipts = {
      j: receiptOf({ kind: "codingTavrinFinished", jobId: "j", status: "done", threadId: "A", threadIdB: "B" })!,
    };
    expect(emptyJobChatNote("B", [], receipts, { j: onlyA })).toBe("Chat B is empty: this job never needed its second chat.");
    expect(emptyJobChatNote("A", [], receipts, { j: onlyA })).toBeUndefined();
    expect(emptyJobChatNote("other", [], receipts, { j: onlyA })).toBeUndefined();
    expect(emptyJobChatNote("B", [], receipts, {})).toBeUndefined();
  });
  it("is not given once the person has written in Chat B", () => {
    const onlyA = [wake("t1", "ok"), coding("c1", "ok", { turnId: "u1", codingThreadId: "A" })];
    const receipt = receiptOf({ kind: "codingTavrinFinished", jobId: "j", status: "done", threadId: "A", threadIdB: "B" })!;
    expect(chatBNote(receipt, onlyA, "B", 0)).toBe("Chat B is empty: this job never needed its second chat.");
    expect(chatBNote(receipt, onlyA, "B", 1)).toBeUndefined();
  });
});

describe("start request", () => {
  const openrouter: Settings = { ...EMPTY_SETTINGS, model: " m ", apiKey: "sk" };
  const custom: Settings = { ...EMPTY_SETTINGS, provider: "openai_compatible", model: "m", endpoint: " http://127.0.0.1:9/v1 " };
  it.each([
    ["no workspace", openrouter, "", "Ship it", "Open a workspace folder first: the job works in it."],
    ["no outcome", openrouter, "/p", "  ", "Say what the job should deliver."],
    ["no model", { ...openrouter, model: "" }, "/p", "Ship it", "Choose a model in Settings first."],
    ["no key", { ...openrouter, apiKey: "" }, "/p", "Ship it", "Save an API key in Settings first."],
    ["no endpoint", { ...custom, endpoint: " " }, "/p", "Ship it", "Enter the endpoint address in Settings first."],
  ])("%s is refused before the command", (_name, settings, folder, outcome, problem) => {
    expect(startRequest(settings, folder, outcome, "")).toEqual({ problem });
  });
  it("carries the workspace, the outcome and the orchestrator's model", () => {
    expect(startRequest(custom, "/p", " Ship it ", " be brief ")).toEqual({
      request: {
        projectFolder: "/p",
        outcomeIntent: "Ship it",
        apiKey: "",
        model: "m",
        provider: "openai_compatible",
        endpoint: "http://127.0.0.1:9/v1",
        notesForCodingAgentSupervisor: "be brief",
      },
    });
  });
});

describe("paused jobs", () => {
  const paused = receiptOf({ kind: "codingTavrinFinished", jobId: "p", status: "paused", projectFolder: "/p/", hasSeal: true, pauseReason: "provider_error" })!;
  const unsealed = receiptOf({ kind: "codingTavrinFinished", jobId: "u", status: "paused", projectFolder: "/p", hasSeal: false })!;
  const done = receiptOf({ kind: "codingTavrinFinished", jobId: "d", status: "done", projectFolder: "/p", hasSeal: false })!;
  const elsewhere = receiptOf({ kind: "codingTavrinFinished", jobId: "e", status: "paused", projectFolder: "/q", hasSeal: true })!;
  it("keep their id in their workspace while their seal lets them resume", () => {
    expect(resumableReceipts({ p: paused, u: unsealed, d: done, e: elsewhere }, "/p").map((r) => r.jobId)).toEqual(["p"]);
  });
  it("resume on the settings' model under their own id", () => {
    const settings: Settings = { ...EMPTY_SETTINGS, model: "m", apiKey: "sk" };
    expect(resumeRequest(settings, "p", "/p")).toEqual({ request: { projectFolder: "/p", apiKey: "sk", model: "m", provider: "openrouter", jobId: "p" } });
    expect(resumeRequest({ ...settings, model: "" }, "p", "/p")).toEqual({ problem: "Choose a model in Settings first." });
  });
});

describe("ended jobs", () => {
  const kept = (jobId: string, status: string, endedAtMs?: number, projectFolder = "/p") =>
    receiptOf({ kind: "codingTavrinFinished", jobId, status, projectFolder, threadIdB: "thread-b", ...(endedAtMs === undefined ? {} : { endedAtMs }) })!;
  it("are listed newest first, one that just ended before the kept ones, and only the workspace's", () => {
    const receipts = {
      old: kept("old", "done", 1000),
      newer: kept("newer", "failed", 2000),
      now: kept("now", "cancelled"),
      paused: kept("paused", "paused", 3000),
      elsewhere: kept("elsewhere", "done", 4000, "/q"),
    };
    expect(endedReceipts(receipts, "/p/").map((r) => r.jobId)).toEqual(["now", "newer", "old"]);
    expect(receipts.old.threadIdB).toBe("thread-b");
  });

  it("take in a Designer's end as it arrives and as it was kept, but not a refused start", () => {
    const arrived = receiptOf({
      kind: "codingDesignerFinished", jobKind: "design", jobId: "d", status: "done",
      summary: "Designer signed off; design system delivered.", threadId: "chat", projectFolder: "/p", rounds: 1, designSystemMd: "# Design system\n",
    })!;
    const kept = receiptOf({
      kind: "codingTavrinFinished", jobKind: "design", jobId: "k", status: "blocked", summary: "Designer issued no challenge and did not sign off.",
      threadId: "chat", projectFolder: "/p", rounds: 0, endedAtMs: 5, diskPulse: { files: 0, addedLines: 0, removedLines: 0 },
    })!;
    expect([arrived.kind, kept.kind]).toEqual(["design", "design"]);
    expect(endedReceipts({ d: arrived, k: kept }, "/p").map((r) => [r.jobId, r.threadId])).toEqual([["d", "chat"], ["k", "chat"]]);
    // Its coding turns' files are not counted, so none are claimed.
    expect(receiptLine(arrived)).toBe("Done: Designer signed off; design system delivered. 1 coding round.");
    expect(receiptLine(kept)).toBe("Blocked: Designer issued no challenge and did not sign off. 0 coding rounds.");
    expect(receiptOf({ kind: "codingDesignerFinished", jobKind: "design", jobId: null, status: "failed", threadId: "chat" })).toBeUndefined();
  });
});

describe("pause and cancel", () => {
  const job = (status: string) => jobsOf({ jobs: [{ id: "j", status, projectFolder: "/p", kind: "full" }] })[0];
  it("a job paused in place by the user is resumable from its paused receipt", () => {
    const receipt = receiptOf({ kind: "codingTavrinPaused", jobId: "j", status: "paused", projectFolder: "/p", hasSeal: true, pauseReason: "user" });
    expect(receipt?.status).toBe("paused");
    expect(resumableReceipts({ j: receipt! }, "/p").map((r) => r.jobId)).toEqual(["j"]);
  });
  it("offer pause while the job runs, cancel while it runs or is paused, resume while it is sealed", () => {
    const paused = receiptOf({ kind: "codingTavrinPaused", jobId: "j", status: "paused", projectFolder: "/p", hasSeal: true })!;
    const unsealed = receiptOf({ kind: "codingTavrinFinished", jobId: "j", status: "paused", projectFolder: "/p", hasSeal: false })!;
    const cases: [string, ReturnType<typeof job> | undefined, typeof paused | undefined, boolean, boolean, boolean][] = [
      ["running", job("running"), undefined, true, true, false],
      ["paused in the registry, receipt lost to a reload", job("paused"), undefined, false, true, true],
      ["paused in place with its receipt", job("paused"), paused, false, true, true],
      ["running with a stale paused receipt", job("running"), paused, false, false, true],
      ["paused by the program, only its sealed receipt left", undefined, paused, false, true, true],
      ["paused without a seal", undefined, unsealed, false, false, false],
      ["gone", undefined, undefined, false, false, false],
    ];
    for (const [name, j, r, pause, cancel, resume] of cases) {
      expect(stopActions(j, r), name).toEqual({ pause, cancel, resume });
    }
  });
  it("a job an earlier run left unfinished is resumed or cancelled, never paused", () => {
    expect(stopActions(job("interrupted"), undefined)).toEqual({ pause: false, cancel: true, resume: true });
    // Resumed, it is the running job of this run and its receipt decides.
    const cancelled = receiptOf({ kind: "codingTavrinFinished", jobId: "j", status: "cancelled", projectFolder: "/p", hasSeal: false })!;
    expect(stopActions(job("interrupted"), cancelled)).toEqual({ pause: false, cancel: false, resume: false });
  });
});

describe("a chat a job drives", () => {
  const jobs = jobsOf({
    jobs: [
      { id: "full", status: "running", projectFolder: "/p", kind: "full", threadId: "ta", threadIdB: "tb" },
      { id: "parked", status: "paused", projectFolder: "/p", kind: "full", threadId: "tp" },
      { id: "old", status: "interrupted", projectFolder: "/p", kind: "full", threadId: "ti" },
      { id: "lite", status: "running", projectFolder: "/p", kind: "lite", threadId: "tl" },
      { id: "design", status: "running", projectFolder: "/p", kind: "design", threadId: "td" },
    ],
  });
  it("knows the job by either of its coding chats, and leaves takeovers and dead jobs out", () => {
    const cases: [string, string | undefined][] = [
      ["ta", "full"],
      ["tb", "full"],
      ["tp", "parked"],
      ["ti", undefined],
      ["tl", undefined],
      ["td", undefined],
      ["elsewhere", undefined],
      ["", undefined],
    ];
    for (const [thread, id] of cases) expect(jobDrivingChat(jobs, thread)?.id, thread).toBe(id);
  });
  it("says so in the chat, refusing typed messages only while the job runs", () => {
    expect(jobChatNotice(jobDrivingChat(jobs, "ta"))).toEqual({ line: JOB_CHAT_RUNNING_LINE, refuse: JOB_CHAT_REFUSED });
    expect(jobChatNotice(jobDrivingChat(jobs, "tp"))).toEqual({ line: JOB_CHAT_PAUSED_LINE });
    expect(jobChatNotice(undefined)).toBeUndefined();
  });
});

describe("jobs", () => {
  it("lists the workspace's jobs, Designers among them, and leaves Lite takeovers out", () => {
    const jobs = jobsOf({
      runningCount: 1,
      jobs: [
        { id: "a", status: "running", projectFolder: "/p/", kind: "full", threadId: "ta", threadIdB: "tb" },
        { id: "b", status: "running", projectFolder: "/p", kind: "lite" },
        { id: "d", status: "running", projectFolder: "/p", kind: "design" },
        { id: "c", status: "paused", projectFolder: "/other", kind: "full" },
        "junk",
      ],
    });
    expect(jobsInWorkspace(jobs, "/p").map((j) => [j.id, j.threadId, j.threadIdB])).toEqual([
      ["a", "ta", "tb"],
      ["d", undefined, undefined],
    ]);
    // A Designer is stopped, never paused.
    expect(stopActions(jobs.find((j) => j.id === "d"), undefined)).toEqual({ pause: false, cancel: true, resume: false });
    expect(jobsOf(null)).toEqual([]);
  });
});

describe("feed", () => {
  it("joins streamed text, takes a replacement, and keeps the latest tools", () => {
    let feed = withFeed(EMPTY_FEED, { phase: "assistant", contentFragment: "Look" });
    feed = withFeed(feed, { phase: "assistant", contentFragment: "ing" });
    expect(feed.text).toBe("Looking");
    feed = withFeed(feed, { phase: "assistant", contentFragment: "Done.", contentReplace: true });
    expect(feed.text).toBe("Done.");
    for (let i = 0; i < FEED_TOOLS_KEPT + 2; i++) feed = withFeed(feed, { phase: "tool_start", toolName: `t${i}` });
    expect(feed.tools.length).toBe(FEED_TOOLS_KEPT);
    expect(feed.tools.at(-1)).toBe(`t${FEED_TOOLS_KEPT + 1}`);
    expect(withFeed(feed, 42)).toBe(feed);
  });

  it("shows a call announced while it streams and again as it runs once", () => {
    const start = (toolCallId: string, toolName: string) => ({ phase: "tool_start", toolCallId, toolName });
    let feed = withFeed(EMPTY_FEED, start("call_h", "files_to_pass_coding_agent_this_turn"));
    feed = withFeed(feed, start("call_h", "files_to_pass_coding_agent_this_turn"));
    feed = withFeed(feed, start("call_i", "inspect_file"));
    // Starts without an id cannot be told apart, and each is shown.
    feed = withFeed(feed, { phase: "tool_start", toolName: "search_repo" });
    feed = withFeed(feed, { phase: "tool_start", toolName: "search_repo" });
    expect(feed.tools.map(feedToolWords)).toEqual(["Passing files to the coding agent", "Inspecting", "Searching", "Searching"]);
  });

  it.each([
    ["files_to_pass_coding_agent_this_turn", "Passing files to the coding agent"],
    ["inspect_file", "Inspecting"],
    ["search_repo", "Searching"],
    ["research_codebase", "Workspace research"],
    ["research.codebase", "Workspace research"],
    ["mark_outcome_as_fully_delivered", "Closing the job as delivered"],
    ["blocked", "Declaring the job blocked"],
    // A tool no words were written for still reads as words.
    ["some_new_tool", "some new tool"],
  ])("names the orchestrator's tool %s in words", (name, words) => {
    expect(feedToolWords(name)).toBe(words);
  });
});

describe("job chats", () => {
  const ended = (jobId: string, endedAtMs: number, extra: Json = {}) =>
    receiptOf({ kind: "codingTavrinFinished", jobId, status: "done", projectFolder: "/p", outcomeIntent: `aim ${jobId}`, endedAtMs, threadId: `${jobId}-a`, threadIdB: `${jobId}-b`, ...(extra as object) })!;
  it("lists each job's chats once, live jobs first, then ended ones newest first", () => {
    const live = jobsOf({ jobs: [
      { id: "r", status: "running", kind: "full", projectFolder: "/p/", outcomeIntent: "aim r", threadId: "r-a", threadIdB: "r-b" },
      { id: "l", status: "running", kind: "lite", projectFolder: "/p", threadId: "l-a" },
      { id: "x", status: "running", kind: "full", projectFolder: "/elsewhere", threadId: "x-a" },
    ] });
    const receipts = {
      old: ended("old", 1),
      new: ended("new", 2),
      d: ended("d", 3, { jobKind: "design", threadIdB: null }),
      r: ended("r", 4, { status: "paused", hasSeal: true }),
      gone: ended("gone", 5, { projectFolder: "/other" }),
    };
    expect(jobChats(live, receipts, "/p").map((c) => `${c.slot}:${c.threadId}:${c.intent}`)).toEqual([
      "A:r-a:aim r", "B:r-b:aim r", "A:new-a:aim new", "B:new-b:aim new", "A:old-a:aim old", "B:old-b:aim old",
    ]);
    expect(jobChats([], {}, "/p")).toEqual([]);
  });
});
