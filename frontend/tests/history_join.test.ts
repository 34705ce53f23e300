import { describe, expect, it } from "vitest";
import type { TurnView } from "../src/lib/feed";
import { joinStoredAndLive, mergeStored } from "../src/lib/history";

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

describe("mergeStored", () => {
  // The page's log, then the record read again: [turnId, status, source].
  const shown = {
    threadId: THREAD,
    turns: [turn("t1", "first", "complete", "page"), turn("t2", "second", "running", "page"), turn("t4", "refused", "failed", "page")],
  };
  const drawn = (id: string) => id === "t2";

  it.each([
    [
      // Another window wrote t3 after t1 while this page's t2 runs: t3 shows,
      // t2 keeps what the feed drew although the record lags behind it.
      "a turn another window wrote comes in; the one drawn here stays as drawn",
      [turn("t1", "first", "complete", "stored"), turn("t3", "other", "complete", "stored"), turn("t2", "second", "running", "stored")],
      [["t1", "complete", "stored"], ["t3", "complete", "stored"], ["t2", "running", "page"], ["t4", "failed", "page"]],
    ],
    [
      // The seal is on its way to the page.
      "a turn drawn here that still runs in the page stays as drawn though the record has its end",
      [turn("t1", "first", "complete", "stored"), turn("t2", "second", "cancelled", "stored")],
      [["t1", "complete", "stored"], ["t2", "running", "page"], ["t4", "failed", "page"]],
    ],
  ])("%s", (_, storedTurns, expected) => {
    const merged = mergeStored({ threadId: THREAD, turns: storedTurns }, shown, drawn);
    expect(merged.turns.map((t) => [t.turnId, t.status, t.model])).toEqual(expected);
  });

  it("takes the record of a drawn turn once both have ended, and of a turn not drawn here while it runs", () => {
    const page = { threadId: THREAD, turns: [turn("t1", "first", "complete", "page"), turn("t2", "second", "running", "page")] };
    const stored = { threadId: THREAD, turns: [turn("t1", "first", "complete", "stored"), turn("t2", "second", "running", "stored")] };
    const merged = mergeStored(stored, page, (id) => id === "t1");
    expect(merged.turns.map((t) => [t.turnId, t.model])).toEqual([["t1", "stored"], ["t2", "stored"]]);
  });
});
