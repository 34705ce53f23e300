import { describe, expect, it } from "vitest";
import type { Json } from "../src/lib/bridge";
import { editDiffs, type FileDiff } from "../src/lib/diff";
import {
  addRequest,
  approvalArgs,
  approvalReply,
  approvalView,
  askComplete,
  askDismissReply,
  askedElsewhere,
  askingChatName,
  askReply,
  checkAsk,
  plainReply,
  readRequest,
  setOther,
  settleRequest,
  settleTurnRequests,
  toggleOption,
  type AskQuestion,
  type PendingRequest,
  type RequestState,
} from "../src/lib/requests";
import { mergeKey, overlay, isRunnable, loadSettings, saveSettings, EMPTY_SETTINGS } from "../src/lib/settings";

function request(action: string, body: Record<string, Json>): PendingRequest {
  return readRequest({ requestId: "r1", action, body: { threadId: "t", turnId: "turn_1", ...body }, windowLabel: "main" })!;
}

const twoOptions = [
  { id: "a", label: "Alpha" },
  { id: "b", label: "Beta" },
];

describe("approval state", () => {
  it("holds a request until its gate settles, from here or elsewhere", () => {
    let state: RequestState = new Map();
    const pending = request("host_turn_file_edit_approval", { toolName: "files_make_edits", paths: ["src/a.ts"], targetCount: 1 });
    state = addRequest(state, pending);
    expect([...state.keys()]).toEqual(["r1"]);
    expect(settleRequest(state, "other")).toBe(state);
    expect(settleRequest(state, " r1 ").size).toBe(0);
  });

  it("drops the cards of a sealed turn only", () => {
    const ask = readRequest({ requestId: "r2", action: "host_turn_ask", body: { threadId: "t", turnId: "turn_2" } })!;
    const state = addRequest(addRequest(new Map(), request("host_turn_ask", {})), ask);
    expect([...settleTurnRequests(state, " t ", "turn_1").keys()]).toEqual(["r2"]);
    expect(settleTurnRequests(state, "other", "turn_1")).toBe(state);
    expect(settleTurnRequests(state, "t", "")).toBe(state);
  });

  it("reads the paths and counts at least one target", () => {
    expect(approvalView(request("host_turn_file_edit_approval", { toolName: "files_make_edits", paths: ["a", "b"], targetCount: 2 }))).toEqual({
      toolName: "files_make_edits",
      paths: ["a", "b"],
      targetCount: 2,
    });
    expect(approvalView(request("host_turn_file_edit_approval", { paths: [] })).targetCount).toBe(1);
    expect(approvalReply(true)).toEqual({ ok: true, approved: true });
    expect(approvalReply(false)).toEqual({ ok: true, approved: false });
  });

  it("ignores a request without an id", () => {
    expect(readRequest({ action: "host_turn_ask", body: {} })).toBeUndefined();
    expect(readRequest("nope")).toBeUndefined();
  });

  it("shows the edit as removed and added lines", () => {
    expect(signs(editDiffs({ path: "a.txt", edits: [{ old_text: "one\ntwo", new_text: "uno" }] }))).toEqual([["a.txt", ["-one", "-two", "+uno"]]]);
    expect(editDiffs({ path: "a.txt" })).toEqual([]);
  });

  it("shows the texts the request carries, not the sizes on the live card", () => {
    // The feed's card of a call keeps only the sizes of its texts.
    const card: Json = { path: "a.txt", contentChars: 6 };
    const rewrite = request("host_turn_file_edit_approval", { toolName: "files_create_new", args: { path: "a.txt", content: "hello\nworld" } });
    expect(signs(editDiffs(approvalArgs(rewrite, card)))).toEqual([["a.txt", ["+hello", "+world"]]]);
    const bare = request("host_turn_file_edit_approval", { toolName: "files_create_new" });
    expect(approvalArgs(bare, card)).toEqual(card);
    expect(approvalArgs(bare, undefined)).toBeNull();
  });
});

function signs(diffs: FileDiff[]) {
  return diffs.map((d) => [d.path, d.hunks.flatMap((h) => h.lines.map((l) => l.sign + l.text))]);
}

describe("ask-the-user checks", () => {
  const cases: { name: string; body: Record<string, Json>; reply: Json }[] = [
    { name: "no turn id", body: { turnId: "", questions: [] }, reply: { ok: false, error: "Coding turn was cancelled.", status: "cancelled" } },
    { name: "no question", body: { questions: [] }, reply: { ok: false, error: "ask_question requires at least one question.", status: "failed" } },
    {
      name: "one option only",
      body: { questions: [{ id: "q", prompt: "Which?", options: [twoOptions[0]!] }] },
      reply: { ok: false, error: "ask_question requires an exact id, prompt, and at least two options per question.", status: "failed" },
    },
    {
      name: "blank option label",
      body: { questions: [{ id: "q", prompt: "Which?", options: [twoOptions[0]!, { id: "b", label: " " }] }] },
      reply: { ok: false, error: "ask_question q requires exact option ids and labels.", status: "failed" },
    },
    {
      name: "duplicate option ids",
      body: { questions: [{ id: "q", prompt: "Which?", options: [twoOptions[0]!, { id: "a", label: "Again" }] }] },
      reply: { ok: false, error: "ask_question q contains duplicate option ids.", status: "failed" },
    },
    {
      name: "duplicate question ids",
      body: { questions: [{ id: "q", prompt: "One?", options: twoOptions }, { id: "q", prompt: "Two?", options: twoOptions }] },
      reply: { ok: false, error: "ask_question contains duplicate question ids.", status: "failed" },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(checkAsk(request("host_turn_ask", c.body))).toEqual({ reply: c.reply });
    });
  }

  it("accepts thread_id / turn_id spellings and a question under `question`", () => {
    const pending = readRequest({ requestId: "r", action: "host_turn_ask", body: { thread_id: "t", turn_id: "x", questions: [{ id: "q", question: "Which?", options: twoOptions }] } })!;
    expect(checkAsk(pending)).toEqual({ questions: [{ id: "q", prompt: "Which?", options: twoOptions, multiple: false }] });
  });
});

describe("ask-the-user answers", () => {
  const single: AskQuestion = { id: "one", prompt: "Pick one", options: twoOptions, multiple: false };
  const multi: AskQuestion = { id: "many", prompt: "Pick some", options: twoOptions, multiple: true };

  it("a single choice replaces the previous one; a multi choice toggles", () => {
    let draft = toggleOption({}, single, "a");
    draft = toggleOption(draft, single, "b");
    draft = toggleOption(draft, multi, "a");
    draft = toggleOption(draft, multi, "b");
    draft = toggleOption(draft, multi, "a");
    expect(draft).toEqual({ one: { chosen: ["b"], other: "" }, many: { chosen: ["b"], other: "" } });
  });

  it("sends only when every question has a choice or a non-blank text", () => {
    let draft = toggleOption({}, single, "a");
    expect(askComplete([single, multi], draft)).toBe(false);
    draft = setOther(draft, "many", "   ");
    expect(askComplete([single, multi], draft)).toBe(false);
    draft = setOther(draft, "many", "  my own  ");
    expect(askComplete([single, multi], draft)).toBe(true);
    expect(askReply([single, multi], draft)).toEqual({
      ok: true,
      answers: { one: { type: "option", optionIds: ["a"] }, many: { type: "other", text: "my own" } },
    });
  });

  it("dismissing answers with no answers", () => {
    expect(askDismissReply()).toEqual({ ok: true, answers: {} });
  });
});

describe("other requests", () => {
  it.each([
    ["ensure_thread", { ok: true, threadId: "t" }],
    ["begin_prep", { ok: true }],
    ["teleport", { ok: false, error: "Unsupported host turn request `teleport`." }],
  ])("%s", (action, reply) => {
    expect(plainReply(request(action, {}), "desk")).toEqual(reply);
  });
});

describe("settings", () => {
  it("keeps the stored key unless a new one is typed or it is forgotten", () => {
    const stored = { ...EMPTY_SETTINGS, apiKey: "sk-old" };
    expect(mergeKey(stored, "", false)).toBe("sk-old");
    expect(mergeKey(stored, "  sk-new ", false)).toBe("sk-new");
    expect(mergeKey(stored, "sk-new", true)).toBe("");
  });

  it("builds the overlay the turn records carry", () => {
    expect(overlay({ ...EMPTY_SETTINGS, provider: "openai_compatible", endpoint: " http://127.0.0.1:9/v1 ", apiKey: "", model: "m" })).toEqual({
      provider: "openai_compatible",
      model: "m",
      apiKey: "",
      endpoint: "http://127.0.0.1:9/v1",
    });
    expect(overlay({ ...EMPTY_SETTINGS, provider: "openrouter", endpoint: "http://ignored", apiKey: "k", model: "m" })).toEqual({ provider: "openrouter", model: "m", apiKey: "k" });
    expect(overlay({ ...EMPTY_SETTINGS, apiKey: "k" })).toBeUndefined();
    expect(isRunnable({ ...EMPTY_SETTINGS, provider: "openrouter", apiKey: "", model: "m" })).toBe(false);
    expect(isRunnable({ ...EMPTY_SETTINGS, provider: "openai_compatible", endpoint: "http://x", model: "m" })).toBe(true);
  });

  it("survives a round trip through storage and a corrupt entry", () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    const value = { provider: "openai_compatible" as const, endpoint: "http://e", apiKey: "k", model: "m", tools: { whiteboard: true, snippets: false, browser: true } };
    saveSettings(storage, value);
    expect(loadSettings(storage)).toEqual(value);
    // Settings saved before the tool switches existed offer every tool.
    store.set("vudovoveviz.settings", JSON.stringify({ provider: "openrouter", apiKey: "k", model: "m" }));
    expect(loadSettings(storage).tools).toEqual({ whiteboard: true, snippets: true, browser: true });
    store.set("vudovoveviz.settings", "{not json");
    expect(loadSettings(storage)).toEqual(EMPTY_SETTINGS);
  });
});

describe("the chat a card belongs to", () => {
  // Chat A's turn asks; the person is in A, in a new empty chat, or in a
  // window with no chat yet.
  it.each([
    ["in the chat that asked", { threadId: "chat-a" }, "chat-a", false],
    ["in a new empty chat", { threadId: "chat-a" }, "chat-new", true],
    ["with no chat shown", { threadId: "chat-a" }, "", true],
    ["asked by its other spelling", { thread_id: "chat-a" }, "chat-a", false],
    ["a request that names no chat", { threadId: "" }, "chat-new", false],
  ])("%s", (_, body, shown, elsewhere) => {
    const asked = readRequest({ requestId: "r1", action: "host_turn_ask", body: { turnId: "turn_1", ...body } })!;
    expect(askedElsewhere(asked, shown)).toBe(elsewhere);
  });

  it.each([
    ["its title", "Which file first", "Read the parser", "Which file first"],
    ["its first message, when it has no title yet", "  ", "Read the  parser\nand fix it", "Read the parser and fix it"],
    ["its first message, over the title every new chat has", "New Chat", "Read the parser", "Read the parser"],
    ["the placeholder, when it has no message either", "Side chat", "", "Side chat"],
    ["a long first message, cut", "", "word ".repeat(30), `${"word ".repeat(11)}word…`],
    ["neither", "", "", "Untitled chat"],
  ])("names it by %s", (_, title, first, name) => {
    expect(askingChatName(title, first)).toBe(name);
  });
});
