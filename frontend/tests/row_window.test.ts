import { describe, expect, it } from "vitest";
import { rowsInView, rowsToDraw } from "../src/lib/row_window";

describe("rows drawn of a long list", () => {
  // Rows of 20 px, a view 100 px tall (five rows), a margin of 2 rows.
  it.each([
    ["the top of a long list", 0, 100_000, { start: 0, end: 7 }],
    ["scrolled to the middle", 50_000, 100_000, { start: 2_498, end: 2_507 }],
    ["part-way into a row: that row shows too", 50_010, 100_000, { start: 2_498, end: 2_508 }],
    ["scrolled to the very end: the last row is drawn", 100_000 * 20 - 100, 100_000, { start: 99_993, end: 100_000 }],
    ["a list shorter than the view: every row", 0, 3, { start: 0, end: 3 }],
    ["a list that starts lower in the view", -60, 100, { start: 0, end: 4 }],
    ["a list below the view: its first margin only", -500, 100, { start: 0, end: 2 }],
    ["a list scrolled past: its last margin only", 5_000, 100, { start: 98, end: 100 }],
    ["no rows", 0, 0, { start: 0, end: 0 }],
  ])("%s", (_, top, count, span) => {
    expect(rowsInView(top, 100, 20, count, 2)).toEqual(span);
  });

  it("keeps the row with the keyboard and its neighbours, in order, wherever it is", () => {
    const span = { start: 50, end: 53 };
    expect(rowsToDraw(span, 1_000, null)).toEqual([50, 51, 52]);
    expect(rowsToDraw(span, 1_000, 10)).toEqual([9, 10, 11, 50, 51, 52]);
    expect(rowsToDraw(span, 1_000, 900)).toEqual([50, 51, 52, 899, 900, 901]);
    // Beside the span or in it: no row twice.
    expect(rowsToDraw(span, 1_000, 53)).toEqual([50, 51, 52, 53, 54]);
    expect(rowsToDraw(span, 1_000, 50)).toEqual([49, 50, 51, 52]);
    // At the ends of the list.
    expect(rowsToDraw({ start: 0, end: 2 }, 1_000, 999)).toEqual([0, 1, 998, 999]);
    expect(rowsToDraw({ start: 5, end: 6 }, 10, 0)).toEqual([0, 1, 5]);
  });
});
