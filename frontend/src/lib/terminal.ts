// The terminal panel's sessions, folded from what the native side says about
// them: the session list, the boundary and completion events, and the
// packets that reads, input and stops answer with. Pure, so a test can
// replay the events of a session.

import { isObject, text, type Json } from "./bridge";

export type SessionStatus = string;
export type TerminalSession = {
  id: string;
  command: string;
  status: SessionStatus;
  output: string;
  exitCode: number | null;
  // Whether the session reads input: a command on a pipe does not.
  stdinOpen: boolean;
  mine: boolean;
};
export type Sessions = ReadonlyMap<string, TerminalSession>;

export const LIVE_STATUSES = ["running", "ready_background", "blocked_for_input"];
export const NOT_FOUND_TEXT = "Terminal session was not found.";

export function isLive(status: string): boolean {
  return LIVE_STATUSES.includes(status);
}

type Update = Partial<Omit<TerminalSession, "id">>;

function upsert(sessions: Sessions, id: string, update: Update): Sessions {
  if (!id) return sessions;
  const before = sessions.get(id) ?? { id, command: "", status: "running", output: "", exitCode: null, stdinOpen: false, mine: false };
  const next = new Map(sessions);
  next.set(id, { ...before, ...Object.fromEntries(Object.entries(update).filter(([, v]) => v !== undefined)) });
  return next;
}

// A terminal packet: {text, boundary}, the boundary holding the status, the
// command, the exit code and the recent output.
function boundaryUpdate(boundary: Json | undefined): Update {
  if (!isObject(boundary)) return {};
  return {
    status: text(boundary.status) || undefined,
    command: text(boundary.command) || undefined,
    output: typeof boundary.recentOutput === "string" ? boundary.recentOutput : undefined,
    exitCode: typeof boundary.exitCode === "number" ? boundary.exitCode : undefined,
    stdinOpen: typeof boundary.stdinPolicy === "string" ? boundary.stdinPolicy === "open" : undefined,
  };
}

// The boundary and completion events carry the session id and the boundary.
export function applyEvent(sessions: Sessions, payload: Json): Sessions {
  if (!isObject(payload)) return sessions;
  return upsert(sessions, text(payload.sessionId), boundaryUpdate(payload.boundary));
}

// Reads, input and stops reply with the packet as a JSON text.
export function applyPacket(sessions: Sessions, id: string, packet: Json): Sessions {
  let parsed: Json = packet;
  if (typeof packet === "string") {
    try {
      parsed = JSON.parse(packet) as Json;
    } catch {
      return sessions;
    }
  }
  return upsert(sessions, id, boundaryUpdate(isObject(parsed) ? parsed.boundary : undefined));
}

// The live list: unknown sessions join; a session the panel thought live
// that the list no longer holds has ended (its last packet was read, or it
// was stopped elsewhere). Only sessions known when the list was asked for
// (`asked`, all when not given) can be missing from it.
export function applyList(sessions: Sessions, faces: Json, asked?: ReadonlySet<string>): Sessions {
  let next = sessions;
  const listed = new Set<string>();
  for (const face of Array.isArray(faces) ? faces : []) {
    if (!isObject(face)) continue;
    const id = text(face.sessionId);
    if (!id) continue;
    listed.add(id);
    next = upsert(next, id, { status: text(face.status) || undefined, command: text(face.command) || undefined });
  }
  for (const session of next.values()) {
    if (isLive(session.status) && !listed.has(session.id) && (!asked || asked.has(session.id))) {
      next = upsert(next, session.id, { status: "ended" });
    }
  }
  return next;
}

export function markMine(sessions: Sessions, id: string, command: string): Sessions {
  return upsert(sessions, id, { mine: true, command, status: "running", stdinOpen: true });
}

export function markGone(sessions: Sessions, id: string, status = "ended"): Sessions {
  const session = sessions.get(id);
  return session && isLive(session.status) ? upsert(sessions, id, { status }) : sessions;
}

// What to write to the terminal after `shown` when the session's retained
// output is now `output`. The native side keeps only a tail, so once it cuts
// the front, `output` begins somewhere inside `shown`: at the first place
// from which the rest of `shown` is where `output` starts.
const HEAD = 16;

export function outputDelta(shown: string, output: string): string {
  if (output.startsWith(shown)) return output.slice(shown.length);
  // Overlaps at least as long as the head: found where the head occurs.
  const head = output.slice(0, HEAD);
  for (let at = shown.indexOf(head); at >= 0; at = shown.indexOf(head, at + 1)) {
    const overlap = shown.length - at;
    if (overlap <= output.length && output.startsWith(shown.slice(at))) return output.slice(overlap);
  }
  // Shorter ones, longest first.
  for (let overlap = Math.min(HEAD - 1, shown.length, output.length); overlap > 0; overlap--) {
    if (shown.endsWith(output.slice(0, overlap))) return output.slice(overlap);
  }
  return output;
}

// Keys typed into a session reach it in the order typed: one write at a
// time, and what is typed while a write is on its way goes out together in
// the next one. Writes run on the native side's pool, where two sent at once
// could land in either order.
export function inputQueue(write: (text: string) => Promise<void>): (text: string) => Promise<void> {
  let pending = "";
  let flushing: Promise<void> | null = null;
  const flush = async () => {
    try {
      while (pending) {
        const text = pending;
        pending = "";
        await write(text);
      }
    } finally {
      flushing = null;
    }
  };
  return (text: string) => {
    pending += text;
    flushing ??= flush();
    return flushing;
  };
}

// A screen read: the session's bytes from `from` to `end`, as written.
export type ScreenSlice = { from: number; end: number; text: string; live: boolean };

export function readScreenSlice(value: Json): ScreenSlice | null {
  if (!isObject(value) || typeof value.from !== "number" || typeof value.end !== "number" || typeof value.text !== "string") return null;
  return { from: value.from, end: value.end, text: value.text, live: value.live === true };
}

// The app's own keys leave the terminal screen for the window: Alt+digit
// (the panels) and the Ctrl keys the help lists. Every other key, Tab and
// Ctrl+C included, goes to the shell, as a terminal's keys do.
export function keyLeavesTerminal(event: { key: string; altKey: boolean; ctrlKey: boolean; shiftKey: boolean }): boolean {
  if (event.altKey && !event.ctrlKey && /^[0-9]$/.test(event.key)) return true;
  if (event.ctrlKey && !event.altKey && [",", "/", "`", "\\", "o", "n", "q", "+", "=", "-", "0"].includes(event.key.toLowerCase())) {
    return true;
  }
  return false;
}
