// A long chat opens with its newest turns only; older ones come a page at a
// time on request, so opening a chat costs the same whatever its length.

export const TURN_PAGE = 30;

// The index of the first turn to draw: the newest `page` turns, or as many
// more as the reader has asked for (`extra` pages), never before the first.
export function firstShown(total: number, extra: number, page = TURN_PAGE): number {
  return Math.max(0, total - page * (1 + Math.max(0, extra)));
}

// Whether the view should jump to the newest message after a render: a
// different chat was opened, its turns just arrived, a new turn was added
// (the person sent a message), or the reader was already at the bottom.
export function shouldFollow(
  before: { threadId: string; turns: number },
  after: { threadId: string; turns: number; lastRunning: boolean },
  atBottom: boolean,
): boolean {
  if (before.threadId !== after.threadId) return true;
  if (before.turns === 0 && after.turns > 0) return true;
  if (after.turns > before.turns && after.lastRunning) return true;
  return atBottom;
}
