import { PAGE_RELOADED_ADVICE, PAGE_RELOADED_SENTENCE, pageReloaded } from "../page_reload";

// Said once, after the page came back from a stop of its web process.
export function PageReloadNotice() {
  if (!pageReloaded.value) return null;
  return (
    <div class="banner page-reloaded" role="status" id="page-reloaded">
      <div class="banner-text">
        <p class="error-sentence">{PAGE_RELOADED_SENTENCE}</p>
        <p>{PAGE_RELOADED_ADVICE}</p>
      </div>
      <button type="button" aria-label="Dismiss" id="page-reloaded-dismiss" onClick={() => (pageReloaded.value = false)}>
        ×
      </button>
    </div>
  );
}
