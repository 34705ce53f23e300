import { placeInChat } from "../desktop_actions";
import { hunkHeader, type FileDiff } from "../lib/diff";

// One file's change as a unified diff: hunk heads, then each line with its
// old and new line numbers, its sign and its text.
export function DiffView({ diff }: { diff: FileDiff }) {
  const shown = placeInChat(diff.path).shown || diff.path;
  return (
    <div class="diff" aria-label={`Changes to ${shown}`} data-path={diff.path}>
      <div class="diff-head">
        <code>{shown}</code>
        <span class="diff-counts">
          <span class="added-count">+{diff.added}</span> <span class="removed-count">−{diff.removed}</span>
        </span>
      </div>
      {diff.note && <p class="diff-note">{diff.note}</p>}
      {diff.hunks.length === 0 && <p class="diff-note">No change.</p>}
      {diff.hunks.map((hunk, h) => (
        <div class="diff-hunk" key={h}>
          <div class="diff-hunk-head">{hunkHeader(hunk)}</div>
          {hunk.lines.map((line, n) => (
            <div key={n} class={`diff-line ${line.sign === "+" ? "added" : line.sign === "-" ? "removed" : "context"}`} data-sign={line.sign}>
              <span class="diff-no" aria-hidden="true">{line.oldNo ?? ""}</span>
              <span class="diff-no" aria-hidden="true">{line.newNo ?? ""}</span>
              <span class="diff-sign" aria-hidden="true">{line.sign}</span>
              <span class="diff-text">{line.text}</span>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
