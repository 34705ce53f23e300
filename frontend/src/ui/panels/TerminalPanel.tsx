import { useEffect, useRef, useState } from "preact/hooks";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { isLive, outputDelta } from "../../lib/terminal";
import { sendInput, sessions, shownSession, startOwnTerminal, stopSession } from "./store";

// One xterm for the shown session; its output is written as it grows.
function SessionScreen({ id }: { id: string }) {
  const host = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const shown = useRef("");
  const session = sessions.value.get(id);
  const mine = !!session?.mine;
  const typing = useRef(false);
  typing.current = !!session && session.stdinOpen && isLive(session.status);

  useEffect(() => {
    if (!host.current) return;
    // As many columns as the panel is wide (a cell of the 13 px font is
    // about 8 px), so lines wrap inside it.
    const cols = Math.max(40, Math.floor((host.current.clientWidth - 12) / 8));
    const terminal = new Terminal({ convertEol: true, cols, rows: 18, fontSize: 13, scrollback: 5000, disableStdin: false });
    terminal.open(host.current);
    term.current = terminal;
    shown.current = "";
    // Keys typed into the screen go to the session as they are.
    // Only a live session that reads input takes them.
    const keys = terminal.onData((data) => {
      if (typing.current) void sendInput(id, data);
    });
    return () => {
      keys.dispose();
      terminal.dispose();
      term.current = null;
    };
  }, [id]);

  useEffect(() => {
    const output = session?.output ?? "";
    if (!term.current || output === shown.current) return;
    const delta = outputDelta(shown.current, output);
    shown.current = output;
    if (delta) term.current.write(delta);
  }, [session?.output]);

  return <div class={`xterm-host${mine ? " mine" : ""}`} ref={host} data-session-id={id} />;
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
              <code>{s.command || s.id}</code> <span class="muted">{s.status}{s.exitCode !== null ? ` (exit ${s.exitCode})` : ""}</span>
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
