import { describe, expect, it } from "vitest";
import { boundChats, boundFolder, canAddColumn, focusedColumn, NO_RUNNING_CHATS, readGenerating, readView, takeGenerating } from "../src/lib/lanes";
import { applyEvent, applyList, applyPacket, markMine, outputDelta, type Sessions } from "../src/lib/terminal";

describe("split view columns", () => {
  it.each([
    ["a snapshot in split view, desk in a column", { desk: { deskChatId: "b" }, layout: "columns", columns: ["a", "b"], seatedSide: ["a", "b"] }, "columns", ["a", "b"], "b", true],
    ["a snapshot whose desk is not a column focuses the first", { desk: { deskChatId: "z" }, layout: "columns", columns: ["a", "b", "c"], seatedSide: [] }, "columns", ["a", "b", "c"], "a", false],
    ["the view event names the desk at the top", { deskChatId: "c", layout: "columns", columns: ["a", "c"], seatedSide: ["a"] }, "columns", ["a", "c"], "c", true],
    ["a classic window shows no columns, whatever was stored", { desk: { deskChatId: "a" }, layout: "classic", columns: ["a", "b"] }, "classic", [], "", false],
    ["nonsense reads as classic", "columns", "classic", [], "", false],
  ])("%s", (_, value, layout, columns, focused, canAdd) => {
    const view = readView(value);
    expect(view.layout).toBe(layout);
    expect(view.columns).toEqual(columns);
    expect(focusedColumn(view)).toBe(focused);
    expect(canAddColumn(view)).toBe(canAdd);
  });

  it("finds the folder a running chat belongs to", () => {
    const snapshot = { bindings: [{ chatId: "a", main: { folder: "/w/one", isWritable: true }, attached: [] }, { chatId: "b", main: { folder: "/w/two", isWritable: true }, attached: [] }] };
    expect(boundFolder(snapshot, "b")).toBe("/w/two");
    expect(boundFolder(snapshot, "c")).toBe("");
    // Only bound chats can be promoted; the view event says nothing of bindings.
    expect(boundChats(snapshot)).toEqual(["a", "b"]);
    expect(boundChats({ layout: "columns", columns: ["a"] })).toBeNull();
  });

  it("reads the running chats from a snapshot's lanes and from the event", () => {
    expect(readGenerating([{ kind: "chat", chatId: "a" }, { kind: "chat", chatId: "a" }, { chatId: "b", kind: "chat" }])).toEqual(["a", "b"]);
    expect(readGenerating({ generating: [{ chatId: "x", kind: "chat" }], chatIds: ["x", ""] })).toEqual(["x"]);
  });

  // A client's turn starts while the window waits for the snapshot it asked
  // for when the client's chat was seated: the snapshot, read before the
  // turn began, is answered after the event that announced the turn.
  it.each([
    ["a snapshot read before the shown event is dropped", { generating: [], generatingSeq: 6 }, ["a"], 7],
    ["an event older than the shown list is dropped", { chatIds: [], generating: [], generatingSeq: 3 }, ["a"], 7],
    ["a snapshot of the same change is taken", { generating: [{ kind: "chat", chatId: "a" }, { kind: "chat", chatId: "b" }], generatingSeq: 7 }, ["a", "b"], 7],
    ["the turn's end, announced later, is taken", { chatIds: [], generating: [], generatingSeq: 8 }, [], 8],
    ["a snapshot read after the event is taken", { generating: [{ kind: "chat", chatId: "c" }], generatingSeq: 9 }, ["c"], 9],
    ["a list that does not say its change is taken", { chatIds: ["d"] }, ["d"], 7],
  ])("%s", (_, value, ids, seq) => {
    const shown = takeGenerating(NO_RUNNING_CHATS, { chatIds: ["a"], generating: [{ chatId: "a", kind: "chat" }], generatingSeq: 7 });
    expect(takeGenerating(shown, value)).toEqual({ ids, seq });
  });
});

function packet(status: string, output: string, exitCode: number | null = null): string {
  return JSON.stringify({ text: "receipt", boundary: { status, command: "npm test", recentOutput: output, exitCode, sessionId: "s1", stdinPolicy: "closed" } });
}

describe("terminal sessions", () => {
  it("follows one agent session from the list to its completion", () => {
    let s: Sessions = new Map();
    s = applyList(s, [{ sessionId: "s1", status: "running", command: "npm test" }]);
    expect(s.get("s1")).toMatchObject({ status: "running", command: "npm test", output: "", mine: false, stdinOpen: false });
    s = applyPacket(s, "s1", packet("running", "line 1\n"));
    s = applyEvent(s, { sessionId: "s1", receipt: "r", boundary: JSON.parse(packet("blocked_for_input", "line 1\nname? ")).boundary, packet: "" });
    expect(s.get("s1")).toMatchObject({ status: "blocked_for_input", output: "line 1\nname? " });
    s = applyEvent(s, { sessionId: "s1", receipt: "r", boundary: JSON.parse(packet("completed", "line 1\nname? bob\ndone\n", 0)).boundary, packet: "" });
    expect(s.get("s1")).toMatchObject({ status: "completed", exitCode: 0, output: "line 1\nname? bob\ndone\n" });
    // A finished session is no longer listed, and stays as it ended.
    s = applyList(s, []);
    expect(s.get("s1")?.status).toBe("completed");
  });

  it("ends a live session that leaves the list and keeps the person's own", () => {
    let s: Sessions = markMine(new Map(), "me", "bash -i");
    s = applyList(s, [{ sessionId: "me", status: "blocked_for_input", command: "bash -i" }, { sessionId: "agent", status: "running", command: "sleep 9" }]);
    expect(s.get("me")).toMatchObject({ mine: true, status: "blocked_for_input", stdinOpen: true });
    s = applyPacket(s, "me", JSON.stringify({ text: "", boundary: { status: "blocked_for_input", stdinPolicy: "open", recentOutput: "$ " } }));
    expect(s.get("me")).toMatchObject({ stdinOpen: true, output: "$ " });
    s = applyList(s, [{ sessionId: "me", status: "running", command: "bash -i" }]);
    expect(s.get("agent")?.status).toBe("ended");
    expect(s.get("me")?.status).toBe("running");
  });

  it("ignores a packet that is not JSON", () => {
    const s = markMine(new Map(), "me", "bash");
    expect(applyPacket(s, "me", "not json")).toBe(s);
  });

  it.each([
    ["output that grew", "ab", "abcd", "cd"],
    ["nothing new", "abc", "abc", ""],
    ["a tail whose front was cut", "0123456789", "56789XY", "XY"],
    ["output unrelated to what was shown", "hello", "world", "world"],
    ["the first output", "", "hi\n", "hi\n"],
  ])("%s", (_, shown, output, delta) => {
    expect(outputDelta(shown, output)).toBe(delta);
  });
});

describe("keys typed into a terminal", () => {
  it("reach the session in the order typed, one write at a time, however slow each write is", async () => {
    const { inputQueue } = await import("../src/lib/terminal");
    const written: string[] = [];
    let inFlight = 0;
    let most = 0;
    // Each write takes a different time, as pool commands do.
    const delays = [30, 1, 15, 0, 5];
    let n = 0;
    const send = inputQueue(async (text) => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, delays[n++ % delays.length]));
      written.push(text);
      inFlight--;
    });
    const typed = "echo abcXY\b\bd\r".split("");
    await Promise.all(typed.map((key) => send(key)));
    expect(written.join("")).toBe(typed.join(""));
    expect(most).toBe(1);
    // Keys typed while the first write was on its way went out together.
    expect(written.length).toBeLessThan(typed.length);
  });
});

describe("a chat's folders", () => {
  it("reads the main folder and the attached ones with their rights, skipping broken entries", async () => {
    const { readChatFolders } = await import("../src/lib/lanes");
    expect(
      readChatFolders({
        chatId: "c",
        main: { folder: "/w", isWritable: true },
        attached: [{ folder: "/ro", isWritable: false }, { folder: "/rw", isWritable: true }, { folder: "" }, 5],
      }),
    ).toEqual({ main: { folder: "/w", writable: true }, attached: [{ folder: "/ro", writable: false }, { folder: "/rw", writable: true }] });
    expect(readChatFolders(null)).toEqual({ main: null, attached: [] });
  });
});

describe("keys in the terminal screen", () => {
  it("the window's own keys leave it; Tab, Ctrl+C and the rest go to the shell", async () => {
    const { keyLeavesTerminal } = await import("../src/lib/terminal");
    const key = (k: string, mods: { alt?: boolean; ctrl?: boolean } = {}) => ({ key: k, altKey: !!mods.alt, ctrlKey: !!mods.ctrl, shiftKey: false });
    const cases: [ReturnType<typeof key>, boolean][] = [
      [key("2", { alt: true }), true],
      [key("0", { alt: true }), true],
      [key(",", { ctrl: true }), true],
      [key("/", { ctrl: true }), true],
      [key("`", { ctrl: true }), true],
      [key("Tab"), false],
      [key("c", { ctrl: true }), false],
      [key("b", { alt: true }), false],
      [key("a"), false],
    ];
    for (const [event, leaves] of cases) expect(keyLeavesTerminal(event), JSON.stringify(event)).toBe(leaves);
  });
});
