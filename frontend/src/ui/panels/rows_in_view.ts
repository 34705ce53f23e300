import type { RefObject } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { rowsInView, type RowSpan } from "../../lib/row_window";

// Until a drawn row is measured: about one line of the tree's text.
const ROW_HEIGHT_GUESS = 22;

// Where the list's scrolling ancestor shows it, from the list's top, and
// how tall one row is.
type View = { top: number; height: number; rowHeight: number };

function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

function sameSpan(a: RowSpan, b: RowSpan): boolean {
  return a.start === b.start && a.end === b.end;
}

// The rows of `list` (its children `li[data-row]`, all of one height) that
// its scrolling ancestor shows, with a margin; followed as the person
// scrolls, the panel is resized or the rows change. The panel is drawn again
// only when a row comes into or leaves the span, not on every scrolled pixel.
export function useRowsInView(list: RefObject<HTMLElement | null>, count: number): RowSpan & { rowHeight: number } {
  const [view, setView] = useState<View>(() => ({
    top: 0,
    height: typeof innerHeight === "number" ? innerHeight : 800,
    rowHeight: ROW_HEIGHT_GUESS,
  }));
  const scroller = useRef<HTMLElement | null>(null);
  const latest = useRef({ count, view });
  latest.current = { count, view };
  const measure = useRef(() => {});
  measure.current = () => {
    const element = list.current;
    if (!element) return;
    const frame = scroller.current;
    const top = frame ? frame.getBoundingClientRect().top + frame.clientTop : 0;
    const row = element.querySelector<HTMLElement>(":scope > li[data-row]");
    const was = latest.current.view;
    const next: View = {
      top: top - element.getBoundingClientRect().top,
      height: frame ? frame.clientHeight : innerHeight,
      rowHeight: row?.getBoundingClientRect().height || was.rowHeight,
    };
    const rows = latest.current.count;
    const moved = !sameSpan(rowsInView(next.top, next.height, next.rowHeight, rows), rowsInView(was.top, was.height, was.rowHeight, rows));
    if (moved || next.rowHeight !== was.rowHeight) setView(next);
  };

  useLayoutEffect(() => {
    scroller.current = list.current ? scrollerOf(list.current) : null;
    const follow = () => measure.current();
    const target: EventTarget = scroller.current ?? window;
    target.addEventListener("scroll", follow, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(follow);
    if (scroller.current) resized?.observe(scroller.current);
    else addEventListener("resize", follow);
    return () => {
      target.removeEventListener("scroll", follow);
      resized?.disconnect();
      removeEventListener("resize", follow);
    };
  }, []);

  // After every drawing: the rows may have changed in number or height, or
  // the list may have shrunk under a scrolled view.
  useLayoutEffect(() => measure.current());

  return { ...rowsInView(view.top, view.height, view.rowHeight, count), rowHeight: view.rowHeight };
}
