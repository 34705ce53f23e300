import { useEffect, useRef, useState } from "preact/hooks";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { isLive, keyLeavesTerminal, outputDelta } from "../../lib/terminal";
import { readScreen, resizeScreen, sendInput, sessions, shownSession, startOwnTerminal, stopSession, typeKeys } from "./store";

// How soon the screen asks for more output: at once while bytes keep
// coming, a little later once the session is quiet.
const SCREEN_BUSY_MS = 30;
const SCREEN_QUIET_MS = 150;

// The screen is black in both looks; every colour a program may print in
// reads on it at 4.5:1 or better (the defaults' red and blue did not).
const SCREEN_COLOURS = {
  background: "#000000",
  foreground: "#e5e5e5",
  red: "#ff6e6e",
  green: "#5fd75f",
  yellow: "#e5e510",
  blue: "#6f9bff",
  magenta: "#f27ff2",
  cyan: "#2ee6e6",
  white: "#e5e5e5",
  brightBlack: "#8a8a8a",
  brightRed: "#ff8f8f",
  brightGreen: "#7ff07f",
  brightYellow: "#f5f543",
  brightBlue: "#8fb3ff",
  brightMagenta: "#ff9cff",
  brightCyan: "#5ff5f5",
  brightWhite: "#ffffff",
};

// One xterm for the shown session. It gets the session's bytes as the
// program wrote them (colours, cursor moves, clears), read by offset; a
// session that ended before the screen read any of it shows its last output.
function SessionScreen({ id }: { id: string }) {
  const host = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const shown = useRef("");
  const raw = useRef(false);
  // The session is gone from the native side and the screen read none of its
  // bytes: its last output as the packets carry it stands in.
  const gone = useRef(false);
  const latest = useRef("");
  const wake = useRef<() => void>(() => undefined);
  const session = sessions.value.get(id);
  latest.current = session?.output ?? "";
  const mine = !!session?.mine;
  const typing = useRef(false);
  typing.current = !!session && session.stdinOpen && isLive(session.status);

  useEffect(() => {
    if (!host.current) return;
    // As many columns as the panel is wide (a cell of the 13 px font is
    // about 8 px), so lines wrap inside it.
    const cols = Math.max(40, Math.floor((host.current.clientWidth - 12) / 8));
    const terminal = new Terminal({ convertEol: true, cols, rows: 18, fontSize: 13, scrollback: 5000, disableStdin: false, theme: SCREEN_COLOURS });
    terminal.open(host.current);
    term.current = terminal;
    // The window's own keys pass the screen by, so focus can leave it.
    terminal.attachCustomKeyEventHandler((event) => !keyLeavesTerminal(event));
    // The person's own shell lays its lines out for this screen; the agent's
    // sessions keep the size their commands were started with.
    if (sessions.value.get(id)?.mine) void resizeScreen(id, terminal.rows, terminal.cols);
    shown.current = "";
    raw.current = false;
    gone.current = false;
    // Keys typed into the screen go to the session as they are, in order.
    // Only a live session that reads input takes them.
    const keys = terminal.onData((data) => {
      if (!typing.current) return;
      void typeKeys(id, data).then(() => wake.current());
    });
    let stopped = false;
    let offset = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // One read at a time, each from where the last one ended; a wake during
    // a read asks for another right after it.
    let reading = false;
    let again = false;
    const read = async (): Promise<void> => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (reading) {
        again = true;
        return;
      }
      reading = true;
      const slice = await readScreen(id, offset);
      reading = false;
      if (stopped) return;
      if (!slice) {
        if (!raw.current) {
          gone.current = true;
          shown.current = latest.current;
          if (latest.current) terminal.write(latest.current);
        }
        return;
      }
      if (slice.text) {
        raw.current = true;
        terminal.write(slice.text);
      }
      const grew = slice.end > offset;
      offset = slice.end;
      if (again) {
        again = false;
        void read();
      } else if (slice.live || grew) {
        timer = setTimeout(() => void read(), grew ? SCREEN_BUSY_MS : SCREEN_QUIET_MS);
      }
    };
    // Typing asks again at once, so the echo follows the key.
    wake.current = () => {
      if (!stopped) void read();
    };
    void read();
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      wake.current = () => undefined;
      keys.dispose();
      terminal.dispose();
      term.current = null;
    };
  }, [id]);

  useEffect(() => {
    const output = session?.output ?? "";
    if (!term.current || !gone.current || output === shown.current) return;
    const delta = outputDelta(shown.current, output);
    shown.current = output;
    if (delta) term.current.write(delta);
  }, [session?.output]);

  return <div class={`xterm-host${mine ? " mine" : ""}`} ref={host} data-session-id={id} />;
}

// The person's own shell waits in the background for what they type; to
// them it is running.
function statusWords(mine: boolean, status: string): string {
  return mine && status === "ready_background" ? "running" : status;
}

export function TerminalPanel() {
  const [line, setLine] = useState("");
  const list = [...sessions.value.values()];
  const current = shownSession.value && sessions.value.get(shownSession.value) ? shownSession.value : (list.find((s) => isLive(s.status))?.id ?? list[0]?.id ?? "");
  const session = current ? sessions.value.get(current) : undefined;
  return (
    <div class="terminal-panel" id="terminal-panel">
      <div class="row">
        <button type="button" id="new-terminal" onClick={() => startOwnTerminal()}>
          New terminal
        </button>
        <span class="spacer" />
      </div>
      <ul class="sessions" aria-label="Terminal sessions">
        {list.map((s) => (
          <li key={s.id}>
            <button
              type="button"
              class={s.id === current ? "item active" : "item"}
              data-session-id={s.id}
              data-status={s.status}
              onClick={() => (shownSession.value = s.id)}
              title={s.command}
            >
              <span class={`tool-dot${isLive(s.status) ? " live" : ""}`} aria-hidden="true" />
              {s.mine ? "You: " : "Agent: "}
              <code>{s.command || s.id}</code> <span class="muted">{statusWords(s.mine, s.status)}{s.exitCode !== null ? ` (exit ${s.exitCode})` : ""}</span>
            </button>
          </li>
        ))}
        {list.length === 0 && <li class="muted">No terminal sessions yet. The agent's commands show here as they run.</li>}
      </ul>
      {session && (
        <>
          <SessionScreen key={session.id} id={session.id} />
          <form
            class="row"
            onSubmit={(e) => {
              e.preventDefault();
              void sendInput(session.id, `${line}\n`);
              setLine("");
            }}
          >
            <input id="terminal-input" aria-label="Input for the session" placeholder="Input (Enter sends a line)" value={line} onInput={(e) => setLine(e.currentTarget.value)} disabled={!isLive(session.status) || !session.stdinOpen} />
            <button type="submit" disabled={!isLive(session.status) || !session.stdinOpen}>Send</button>
            <button type="button" class="danger" id="stop-session" disabled={!isLive(session.status)} onClick={() => stopSession(session.id)}>
              Stop
            </button>
          </form>
        </>
      )}
    </div>
  );
}
