import { describe, expect, it } from "vitest";
import { fileLinesOf, lineNumbers } from "../src/lib/code_lines";

describe("code blocks that show a file's lines", () => {
  it.each([
    ["a language and a path with a line", "ts src/app.ts:40", { path: "src/app.ts", firstLine: 40 }],
    ["a path with a range", "src/app.ts:40-52", { path: "src/app.ts", firstLine: 40 }],
    ["a path with an anchor", "python tools/run.py#L7-L9", { path: "tools/run.py", firstLine: 7 }],
    ["lines first, then the path", "12:15:src/lib/cards.ts", { path: "src/lib/cards.ts", firstLine: 12 }],
    ["a bare language", "ts", null],
    ["nothing", "", null],
    ["a path without a line", "ts src/app.ts", null],
    ["a time is not a file", "text 10:30", null],
    ["line zero is no line", "a.ts:0", null],
  ])("%s", (_, info, expected) => {
    expect(fileLinesOf(info)).toEqual(expected);
  });

  it.each([
    ["three lines from 40", "a\nb\nc", 40, "40\n41\n42"],
    ["a closing newline adds no line", "a\nb\n", 1, "1\n2"],
    ["an empty file still has line 1", "", 1, "1"],
    ["blank lines are numbered", "a\n\n\nb", 9, "9\n10\n11\n12"],
  ])("%s", (_, text, first, expected) => {
    expect(lineNumbers(text, first)).toBe(expected);
  });
});
