import { describe, expect, it } from "vitest";
import {
  actorLine,
  isSettled,
  liteFinishedOf,
  liteInterjectRequest,
  liteJobsOf,
  liteStartRequest,
  liteUsageLine,
  liteWakeLine,
  receiptWords,
  rememberJobs,
  takeoverActions,
  takeoverForThread,
  withInterjection,
  type Interjection,
} from "../src/lib/lite";
import { EMPTY_SETTINGS, type Settings } from "../src/lib/settings";
import type { Json } from "../src/lib/bridge";

const openrouter: Settings = { ...EMPTY_SETTINGS, apiKey: "sk-1", model: " test/model " };
const custom: Settings = { ...EMPTY_SETTINGS, provider: "openai_compatible", endpoint: " http://127.0.0.1:9/v1 ", model: "m" };

const snapshot: Json = {
  jobs: [
    { id: "full-1", kind: "full", status: "running", threadId: "t-9" },
    {
      id: "lite-1",
      kind: "lite",
      status: "running",
      threadId: "t-1",
      projectFolder: "/w",
      outcomeIntent: "a working login",
      briefing: "login page",
      receiptPath: "_TavrinHandback/20260314T091502Z_3f2a9c1e.md",
      liveActor: "coding",
      rounds: 2,
      usage: { promptTokens: 10, completionTokens: 5, totalTokens: 15, cachedTokens: 0, wakeCount: 3, cost: 0.002 },
    },
    { id: "lite-2", kind: "lite", status: "paused", threadId: "t-2", pauseReason: "tokens" },
  ],
};

describe("takeovers in the registry", () => {
  it("reads only Lite takeovers, with their standing terms, actor and usage", () => {
    const jobs = liteJobsOf(snapshot);
    expect(jobs.map((j) => j.id)).toEqual(["lite-1", "lite-2"]);
    expect(jobs[0]).toMatchObject({
      threadId: "t-1",
      briefing: "login page",
      receiptPath: "_TavrinHandback/20260314T091502Z_3f2a9c1e.md",
      liveActor: "coding",
      rounds: 2,
    });
    expect(liteUsageLine(jobs[0]!.usage)).toBe("3 wakes · 15 tokens · $0.0020");
    expect(actorLine(jobs[0]!.liveActor)).toBe("The coding agent is working");
    expect(liteJobsOf("nonsense")).toEqual([]);
  });

  it("a chat shows its live takeover, else the one that ran on it last", () => {
    const live = liteJobsOf(snapshot);
    expect(takeoverForThread("t-1", live, { "t-1": "older" })).toBe("lite-1");
    expect(takeoverForThread("t-2", live, {})).toBe("lite-2"); // paused still drives it
    expect(takeoverForThread("t-3", live, { "t-3": "done-1" })).toBe("done-1");
    expect(takeoverForThread("", live, { "": "x" })).toBe("");
  });

  it("a settled takeover keeps its last record, receipt path included", () => {
    let known = rememberJobs({}, liteJobsOf(snapshot));
    known = rememberJobs(known, []);
    expect(known["lite-1"]?.receiptPath).toBe("_TavrinHandback/20260314T091502Z_3f2a9c1e.md");
  });
});

describe("wake lines", () => {
  const wake = (actor: string, result: string, resultSummary = "", error?: string) => ({
    wakeId: "w",
    jobId: "j",
    actor,
    result,
    resultSummary,
    error,
    totalTokens: 0,
  });
  it("name who woke, and say what an ok wake said in its first line", () => {
    expect(liteWakeLine(wake("lite_proxy", "running"))).toBe("Tavrin Lite: working…");
    expect(liteWakeLine(wake("coding", "ok", "Changed b.\nMore detail"))).toBe("Coding agent: ok — Changed b.");
    expect(liteWakeLine(wake("coding", "cancelled", "", "Stopped by you."))).toBe("Coding agent: cancelled: Stopped by you.");
    expect(liteWakeLine(wake("lite_handback", "ok", '{"verdict":"hand_back"}'))).toBe("Handback check: ok");
    expect(liteWakeLine(wake("lite_interject", "failed", "", "Empty interject reply."))).toBe(
      "Reply to you: failed: Empty interject reply.",
    );
  });
});

describe("the finished event", () => {
  it("pause and resume travel on it but end nothing", () => {
    const event = (status: string) =>
      liteFinishedOf({ kind: "codingTavrinLiteFinished", jobKind: "lite", jobId: "lite-1", status, summary: "s", threadId: "t-1", rounds: 4, usage: { wakeCount: 7 }, blocker: null, pauseReason: null });
    expect(isSettled(event("paused"))).toBe(false);
    expect(isSettled(event("resumed"))).toBe(false);
    expect(isSettled(event("done"))).toBe(true);
    expect(isSettled(event("cancelled"))).toBe(true);
    expect(event("done")).toMatchObject({ rounds: 4, threadId: "t-1", blocker: "", pauseReason: "" });
    expect(event("done")?.usage.wakeCount).toBe(7);
    expect(liteFinishedOf({ kind: "codingTavrinFinished", jobId: "j" })).toBeUndefined();
  });
});

describe("interjections", () => {
  const user = (turnId: string, note: string, now = false) => ({ phase: "user", jobId: "lite-1", threadId: "t-1", turnId, note, speech: "", now });
  const reply = (turnId: string, speech: string) => ({ phase: "reply", jobId: "lite-1", threadId: "t-1", turnId, note: "", speech, now: false });

  it("replies arriving out of order land on their own note, in the order sent", () => {
    let list: Interjection[] = [];
    list = withInterjection(list, user("a", "use blue", true));
    list = withInterjection(list, user("b", "and no footer"));
    list = withInterjection(list, reply("b", "Dropping the footer."));
    expect(list.map((i) => [i.turnId, i.replied])).toEqual([
      ["a", false],
      ["b", true],
    ]);
    list = withInterjection(list, reply("a", "Switching to blue."));
    expect(list.map((i) => [i.note, i.speech, i.now])).toEqual([
      ["use blue", "Switching to blue.", true],
      ["and no footer", "Dropping the footer.", false],
    ]);
  });

  it("ignores events that are not an interjection's phase", () => {
    const list = withInterjection([], user("a", "x"));
    expect(withInterjection(list, { phase: "other", turnId: "a" })).toBe(list);
    expect(withInterjection(list, { phase: "reply" })).toBe(list);
  });
});

describe("requests", () => {
  it("the start carries the chat, the composer's text and the chat's model settings", () => {
    expect(liteStartRequest(openrouter, "t-1", "/w", "  make login work ")).toEqual({
      request: { threadId: "t-1", triggerQuery: "make login work", workspaceRoot: "/w", apiKey: "sk-1", model: "test/model", provider: "openrouter" },
    });
    const built = liteStartRequest(custom, "t-1", "", "", { mcpServers: [] });
    expect(built).toEqual({
      request: { threadId: "t-1", triggerQuery: "", apiKey: "", model: "m", provider: "openai_compatible", endpoint: "http://127.0.0.1:9/v1", wakeToolPrefs: { mcpServers: [] } },
    });
  });

  it("refuses before asking the program", () => {
    const cases: [Settings, string, string][] = [
      [openrouter, "", "Open a chat first: Takeover drives an existing chat."],
      [{ ...openrouter, model: " " }, "t", "Choose a model in Settings first."],
      [{ ...openrouter, apiKey: "" }, "t", "Save an API key in Settings first."],
      [{ ...custom, endpoint: "" }, "t", "Enter the endpoint address in Settings first."],
    ];
    for (const [settings, thread, problem] of cases) {
      expect(liteStartRequest(settings, thread, "/w", "x")).toEqual({ problem });
    }
  });

  it("an interjection carries its now choice; a blank one is refused", () => {
    expect(liteInterjectRequest(openrouter, "lite-1", " stop, use blue ", true)).toEqual({
      request: { jobId: "lite-1", text: "stop, use blue", now: true, apiKey: "sk-1", model: "test/model", provider: "openrouter" },
    });
    expect(liteInterjectRequest(openrouter, "lite-1", "  ", false)).toEqual({ problem: "Write what Tavrin Lite should hear." });
  });
});

describe("the handback receipt in the takeover box", () => {
  const path = "_TavrinHandback/j.md";
  it.each([
    ["running: still to be written", "running", false, undefined, { pathLine: `The handback receipt will be written to ${path}.`, note: "" }],
    ["handed back and read", "done", true, { text: "# Receipt", error: "" }, { pathLine: `Handback receipt: ${path}`, note: "" }],
    // A job that failed or was stopped never wrote one: no path, no read error.
    ["failed before the handback", "failed", true, { text: "", error: "No such file or directory" }, { pathLine: "", note: "The job ended before it handed back, so it wrote no receipt." }],
    ["stopped before the handback", "cancelled", true, undefined, { pathLine: "", note: "The job ended before it handed back, so it wrote no receipt." }],
    ["handed back but unreadable", "done", true, { text: "", error: "Permission denied" }, { pathLine: `Handback receipt: ${path}`, note: "The receipt could not be read: Permission denied" }],
  ] as const)("%s", (_name, status, settled, receipt, words) => {
    expect(receiptWords(path, status, settled, receipt)).toEqual(words);
  });
});

describe("takeover box buttons", () => {
  it("pause while running, resume while paused, stop either way, nothing once settled", () => {
    const cases: [boolean, string, { pause: boolean; resume: boolean; stop: boolean }][] = [
      [true, "running", { pause: true, resume: false, stop: true }],
      [true, "paused", { pause: false, resume: true, stop: true }],
      [true, "starting", { pause: false, resume: false, stop: false }],
      [false, "done", { pause: false, resume: false, stop: false }],
      [false, "running", { pause: false, resume: false, stop: false }],
    ];
    for (const [live, status, expected] of cases) expect(takeoverActions(live, status), `${live} ${status}`).toEqual(expected);
  });
});
