import { showsWatchLimit, WATCH_LIMIT_ADVICE, WATCH_LIMIT_REOPEN_LABEL, WATCH_LIMIT_SENTENCE } from "../lib/watch_limit";
import { closeWorkspace, openWorkspace, workspaceRoot } from "../state";
import { dismissWatchLimit, watchLimitDismissed, watchLimitTold } from "../watch_limit_state";

// The folder is watched afresh only by a new watcher, and the window keeps
// its watcher while it stays in the folder: so out, then in again.
async function reopen(folder: string): Promise<void> {
  await closeWorkspace();
  if (workspaceRoot.value) return;
  await openWorkspace(folder);
}

// Said once for the window's folder: that part of it is not watched, and how
// to raise the limit.
export function WatchLimitNotice({ folder }: { folder: string }) {
  if (!showsWatchLimit(folder, watchLimitTold.value, watchLimitDismissed.value)) return null;
  return (
    <div class="banner watch-limit" role="status" id="watch-limit">
      <div class="banner-text">
        <p class="error-sentence">{WATCH_LIMIT_SENTENCE}</p>
        <p>{WATCH_LIMIT_ADVICE}</p>
      </div>
      <button type="button" class="primary" id="watch-limit-reopen" onClick={() => void reopen(folder)}>
        {WATCH_LIMIT_REOPEN_LABEL}
      </button>
      <button type="button" aria-label="Dismiss" id="watch-limit-dismiss" onClick={() => dismissWatchLimit(folder)}>
        ×
      </button>
    </div>
  );
}
