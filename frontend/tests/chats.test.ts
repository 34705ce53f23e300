import { describe, expect, it } from "vitest";
import { deleteWarning, firstTurns, lastActivity, readThreadList, turnsThrough } from "../src/lib/chats";

const NOW = Date.parse("2026-03-10T12:00:00Z");

describe("lastActivity", () => {
  it.each([
    ["2026-03-10T11:59:30Z", "just now"],
    ["2026-03-10T11:15:00Z", "45 min ago"],
    ["2026-03-10T02:00:00Z", "10 h ago"],
    ["2026-03-09T06:00:00Z", "yesterday"],
    ["2026-03-06T12:00:00Z", "4 days ago"],
    ["2026-01-02T08:00:00Z", "2026-01-02"],
    // A clock a little ahead of this one is not "in the future".
    ["2026-03-10T12:00:05Z", "just now"],
    ["", ""],
    ["not a time", ""],
  ])("%s reads %s", (updatedAt, shown) => {
    expect(lastActivity(updatedAt, NOW)).toBe(shown);
  });
});

describe("readThreadList", () => {
  it("orders by activity, marks the archived and keeps what the row can show", () => {
    const list = readThreadList({
      threads: [
        { id: "old", title: "Old", status: "archived", updatedAt: "2026-03-01T00:00:00Z", turnCount: 3 },
        { id: "new", title: "", status: "active", updatedAt: "2026-03-09T00:00:00Z" },
        { title: "no id" },
        "junk",
      ],
    });
    expect(list).toEqual([
      { id: "new", title: "New Chat", updatedAt: "2026-03-09T00:00:00Z", archived: false, turns: 0 },
      { id: "old", title: "Old", updatedAt: "2026-03-01T00:00:00Z", archived: true, turns: 3 },
    ]);
  });
});

describe("turnsThrough and firstTurns", () => {
  const thread = { turns: [{ id: "a" }, { id: "b" }, { id: "c" }] };
  it.each([
    ["a", ["a"]],
    ["b", ["a", "b"]],
    ["c", ["a", "b", "c"]],
  ])("keeps the turns through %s", (turnId, kept) => {
    expect(turnsThrough(thread, turnId)?.map((t) => (t as { id: string }).id)).toEqual(kept);
  });
  it("finds nothing to keep for a turn the chat no longer holds", () => {
    expect(turnsThrough(thread, "gone")).toBeNull();
    expect(turnsThrough({}, "a")).toBeNull();
  });
  it("takes the same count from a fork, and refuses a fork that came back short", () => {
    const fork = { turns: [{ id: "x" }, { id: "y" }, { id: "z" }] };
    expect(firstTurns(fork, 2)).toEqual([{ id: "x" }, { id: "y" }]);
    expect(firstTurns({ turns: [{ id: "x" }] }, 2)).toBeNull();
  });
});

describe("deleteWarning", () => {
  it("names the chat and how much goes with it", () => {
    const chat = { id: "t", title: "Fix login", updatedAt: "", archived: false, turns: 4 };
    expect(deleteWarning(chat)).toBe("Delete “Fix login” with its 4 messages and their tool results? This cannot be undone.");
    expect(deleteWarning({ ...chat, turns: 1 })).toContain("its 1 message and");
  });
});
