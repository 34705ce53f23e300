import { emptyLog, type ToolCard } from "../../lib/feed";
import { agentEditedPaths, reviewName } from "../../lib/review";
import { chatFolders } from "../../chat_folders";
import { workspaceRoot } from "../../state";
import { agentChanged, showDiff, standingChange, undoLatest } from "./store";

// Under a finished edit card: each file it changed opens its diff in the
// review panel, or has its change undone while the chat's change is still
// what the file holds.
export function EditReviewLink({ card }: { card: ToolCard }) {
  const paths = [...agentEditedPaths({ ...emptyLog(""), turns: [{ turnId: "", userText: "", status: "complete", model: "", entries: [card] }] })];
  if (paths.length === 0) return null;
  return (
    <div class="edit-review">
      {paths.map((path) => {
        const name = reviewName(workspaceRoot.value, chatFolders.value.attached, path);
        return (
          <span key={path} class="row">
            <button type="button" class="edit-diff" data-path={path} title={name.whole} onClick={() => showDiff(path)}>
              Diff of {name.shown}
            </button>
            {agentChanged.value.has(path) && (
              <button type="button" class="edit-undo" data-path={path} onClick={() => undoLatest(path, standingChange(path))}>
                Undo
              </button>
            )}
          </span>
        );
      })}
    </div>
  );
}
