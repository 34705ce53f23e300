import { explainError } from "../lib/errors";
import { screen } from "../state";

// A failure as a sentence that says what to do; the native text is folded
// away under "Details". Settings opens where a setting mends it, and Retry
// is offered where the step can simply run again.
export function ErrorNotice({ raw, onRetry, className = "turn-error" }: { raw: string; onRetry?: () => void; className?: string }) {
  const view = explainError(raw);
  return (
    <div class={className} role="alert">
      <p class="error-sentence">{view.sentence}</p>
      {view.detail && (
        <details class="error-detail">
          <summary>Details</summary>
          <pre>{view.detail}</pre>
        </details>
      )}
      {(view.settings || onRetry) && (
        <div class="row error-actions">
          {view.settings && (
            <button type="button" class="open-settings" onClick={() => (screen.value = "settings")}>
              Open Settings
            </button>
          )}
          {onRetry && (
            <button type="button" class="retry" onClick={onRetry}>
              Retry
            </button>
          )}
        </div>
      )}
    </div>
  );
}
