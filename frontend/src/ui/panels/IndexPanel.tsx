import { notReadSentence } from "../../lib/tree";
import { buildIndex, indexNotRead, indexProgress, indexState } from "./store";

export function IndexPanel() {
  const progress = indexProgress.value;
  const state = indexState.value;
  const notRead = indexNotRead.value;
  const unnamed = notRead.total - notRead.folders.length;
  const words =
    state === "building"
      ? progress
        ? `Indexed ${progress.current} of ${progress.total} files`
        : "Finding files…"
      : state === "done"
        ? `The code index is up to date (${progress?.total ?? 0} files).`
        : state === "failed"
          ? "The index build failed."
          : "The code index lets the agent find code quickly.";
  return (
    <div class="index-panel" id="index-panel" data-state={state}>
      <p>{words}</p>
      {state === "done" && notRead.folders.length > 0 && (
        <p class="muted index-not-read" id="index-not-read" role="status">
          {notReadSentence(notRead.folders)}
          {unnamed > 0 ? ` ${unnamed} more could not be read either.` : ""}
        </p>
      )}
      <progress
        id="index-progress"
        max={progress?.total || 1}
        value={progress ? (progress.total === 0 ? 1 : progress.current) : state === "done" ? 1 : 0}
        aria-label="Index progress"
      />
      <button type="button" class="primary" id="build-index" disabled={state === "building"} onClick={() => buildIndex()}>
        {state === "done" ? "Build again" : "Build the code index"}
      </button>
    </div>
  );
}
