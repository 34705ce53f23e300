import { emptyLog, type ToolCard } from "../../lib/feed";
import { agentEditedPaths } from "../../lib/review";
import { agentChanged, showDiff, standingChange, undoLatest } from "./store";

// Under a finished edit card: each file it changed opens its diff in the
// review panel, or has its change undone while the chat's change is still
// what the file holds.
export function EditReviewLink({ card }: { card: ToolCard }) {
  const paths = [...agentEditedPaths({ ...emptyLog(""), turns: [{ turnId: "", userText: "", status: "complete", model: "", entries: [card] }] })];
  if (paths.length === 0) return null;
  return (
    <div class="edit-review">
      {paths.map((path) => (
        <span key={path} class="row">
          <button type="button" class="edit-diff" data-path={path} onClick={() => showDiff(path)}>
            Diff of {path}
          </button>
          {agentChanged.value.has(path) && (
            <button type="button" class="edit-undo" data-path={path} onClick={() => undoLatest(path, standingChange(path))}>
              Undo
            </button>
          )}
        </span>
      ))}
    </div>
  );
}
