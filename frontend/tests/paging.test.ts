import { describe, expect, it } from "vitest";
import { firstShown, shouldFollow } from "../src/lib/paging";

describe("a long chat is paged", () => {
  const cases: [number, number, number][] = [
    // total, extra pages asked for, first turn drawn
    [10, 0, 0],
    [30, 0, 0],
    [300, 0, 270],
    [300, 1, 240],
    [300, 50, 0],
    [0, 0, 0],
  ];
  for (const [total, extra, first] of cases) {
    it(`${total} turns, ${extra} more pages: from ${first}`, () => expect(firstShown(total, extra)).toBe(first));
  }
});

describe("the view follows the newest message", () => {
  const cases: { name: string; before: [string, number]; after: [string, number, boolean]; atBottom: boolean; follow: boolean }[] = [
    { name: "another chat opens", before: ["a", 5], after: ["b", 5, false], atBottom: false, follow: true },
    { name: "the chat's turns arrive", before: ["a", 0], after: ["a", 300, false], atBottom: false, follow: true },
    { name: "a message is sent while reading older turns", before: ["a", 5], after: ["a", 6, true], atBottom: false, follow: true },
    { name: "the stream grows while the reader is at the bottom", before: ["a", 6], after: ["a", 6, true], atBottom: true, follow: true },
    { name: "the stream grows while the reader reads above", before: ["a", 6], after: ["a", 6, true], atBottom: false, follow: false },
  ];
  for (const c of cases) {
    it(c.name, () =>
      expect(
        shouldFollow({ threadId: c.before[0], turns: c.before[1] }, { threadId: c.after[0], turns: c.after[1], lastRunning: c.after[2] }, c.atBottom),
      ).toBe(c.follow),
    );
  }
});
