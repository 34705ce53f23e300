import { describe, expect, it } from "vitest";
import type { TurnView } from "../src/lib/feed";
import { joinStoredAndLive } from "../src/lib/history";

const THREAD = "thread-1";

function turn(turnId: string, userText: string, status: TurnView["status"], note = ""): TurnView {
  return { turnId, userText, status, model: note, entries: [] };
}

describe("joinStoredAndLive", () => {
  const stored = { threadId: THREAD, turns: [turn("t1", "first", "complete", "stored"), turn("t2", "second", "complete", "stored")] };

  it.each([
    // what the window drew live, then what it shows: [turnId, prompt, source]
    ["a turn drawn from its start stays as drawn", [turn("t2", "second", "complete", "live")], [["t1", "first", "stored"], ["t2", "second", "live"]]],
    ["a settled turn met partway is the stored one", [turn("t2", "", "complete", "live")], [["t1", "first", "stored"], ["t2", "second", "stored"]]],
    ["a running turn met partway takes the stored prompt", [turn("t2", "", "running", "live")], [["t1", "first", "stored"], ["t2", "second", "live"]]],
    ["a turn not stored yet follows the stored ones", [turn("t3", "", "running", "live")], [["t1", "first", "stored"], ["t2", "second", "stored"], ["t3", "", "live"]]],
  ])("%s", (_, live, shown) => {
    const joined = joinStoredAndLive(stored, live);
    expect(joined.threadId).toBe(THREAD);
    expect(joined.turns.map((t) => [t.turnId, t.userText, t.model])).toEqual(shown);
  });
});
