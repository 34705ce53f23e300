// Which rows of a long list of equal rows are drawn: those in view and a
// margin above and below, so a folder of a hundred thousand entries costs
// the window what a screenful does, and a wheel step or a key press lands on
// rows already there.

export type RowSpan = { start: number; end: number };

// Rows drawn beyond each edge of the view.
export const ROW_MARGIN = 20;

// `viewTop` is where the view begins, measured from the list's top (negative
// while the list starts lower down in the view); `viewHeight` how much shows.
export function rowsInView(viewTop: number, viewHeight: number, rowHeight: number, count: number, margin = ROW_MARGIN): RowSpan {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const clamp = (row: number) => Math.min(count, Math.max(0, row));
  const first = clamp(Math.floor(viewTop / rowHeight));
  const last = clamp(Math.ceil((viewTop + viewHeight) / rowHeight));
  const start = Math.max(0, first - margin);
  const end = Math.min(count, last + margin);
  return { start, end };
}

// The rows to draw, in order: the span, and the row that has the keyboard
// with one row either side wherever it is, so it keeps the keyboard while
// the list scrolls away from it and an arrow key still reaches its
// neighbour.
export function rowsToDraw(span: RowSpan, count: number, kept: number | null): number[] {
  const rows: number[] = [];
  const around = kept === null || kept < 0 || kept >= count ? [] : [kept - 1, kept, kept + 1].filter((i) => i >= 0 && i < count);
  for (const i of around) if (i < span.start) rows.push(i);
  for (let i = span.start; i < span.end; i++) rows.push(i);
  for (const i of around) if (i >= span.end) rows.push(i);
  return rows;
}
