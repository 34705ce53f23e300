import { hunkHeader, hunksOf } from "../../lib/diff";
import { REVIEW_SCOPE_TEXT, reviewName } from "../../lib/review";
import { chatFolders } from "../../chat_folders";
import { workspaceRoot } from "../../state";
import { agentChanged, loadReview, reviewBusy, reviewFiles, reviewShown, showDiff, undoLatest } from "./store";

export function ReviewPanel() {
  const files = reviewFiles.value;
  const changed = agentChanged.value;
  return (
    <div class="review-panel" id="review">
      <div class="row">
        <span class="muted">{reviewBusy.value ? "Reading changes…" : `${files.length} changed file${files.length === 1 ? "" : "s"}`}</span>
        <span class="spacer" />
        <button type="button" id="reload-review" onClick={() => loadReview()}>
          Refresh
        </button>
      </div>
      <p class="muted review-scope" id="review-scope">
        {REVIEW_SCOPE_TEXT}
      </p>
      {files.length === 0 && !reviewBusy.value && <p class="muted" id="review-empty">No current workspace changes.</p>}
      <ul class="review-files">
        {files.map((file) => {
          const name = reviewName(workspaceRoot.value, chatFolders.value.attached, file.path);
          const cut = Math.max(name.shown.lastIndexOf("/"), 0);
          return (
            <li key={file.path} class="review-file" data-path={file.path}>
              <div class="row">
                <button
                  type="button"
                  class="item review-open"
                  title={name.whole}
                  aria-expanded={reviewShown.value === file.path}
                  onClick={() => (reviewShown.value === file.path ? (reviewShown.value = "") : showDiff(file.path))}
                >
                  <span class="review-folders">{name.shown.slice(0, cut)}</span>
                  <span class="review-name">{name.shown.slice(cut)}</span>
                </button>
                {!file.sizes && (
                  <>
                    <span class="stat added">+{file.added}</span>
                    <span class="stat removed">−{file.removed}</span>
                  </>
                )}
                {changed.has(file.path) && <span class="tag">agent</span>}
                <button type="button" class="review-undo" title="Undo the newest recorded change of this file" onClick={() => undoLatest(file.path)}>
                  Undo
                </button>
              </div>
              {file.sizes && (
                <div class="stat binary">
                  binary file, {file.sizes.before.toLocaleString("en")} → {file.sizes.now.toLocaleString("en")} bytes
                </div>
              )}
              {reviewShown.value === file.path && file.lines && (
                <table class="diff review-diff" aria-label={`Diff of ${name.shown}`}>
                  {hunksOf(file.lines).map((hunk, h) => (
                    <tbody key={h}>
                      <tr class="hunk-head">
                        <td colSpan={4}>{hunkHeader(hunk)}</td>
                      </tr>
                      {hunk.lines.map((line, i) => (
                        <tr key={i} class={`line ${line.sign === "+" ? "added" : line.sign === "-" ? "removed" : "same"}`}>
                          <td class="line-no old-no">{line.oldNo ?? ""}</td>
                          <td class="line-no new-no">{line.newNo ?? ""}</td>
                          <td class="sign">{line.sign}</td>
                          <td class="text">{line.text}</td>
                        </tr>
                      ))}
                    </tbody>
                  ))}
                </table>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
