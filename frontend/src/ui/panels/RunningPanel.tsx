import { chatTitle, generating, openRunning } from "./store";

// The chats generating a turn, in this window or any other.
export function RunningPanel() {
  return (
    <div class="running-panel" id="running">
      <ul class="list">
        {generating.value.map((id) => (
          <li key={id}>
            <button type="button" class="item" data-chat-id={id} onClick={() => openRunning(id)}>
              <span class="tool-dot live" aria-hidden="true" /> {chatTitle(id)}
            </button>
          </li>
        ))}
        {generating.value.length === 0 && <li class="muted">No turn is running.</li>}
      </ul>
    </div>
  );
}
