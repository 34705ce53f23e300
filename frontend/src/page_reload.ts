// Whether this page was loaded again because the one before it stopped (its
// web process crashed or was killed): the desktop says so in the address it
// loads, and the page tells the person once.

import { signal } from "@preact/signals";

export const PAGE_STOPPED_PARAMETER = "pageStopped";

export const PAGE_RELOADED_SENTENCE = "This window's page stopped and was loaded again.";
export const PAGE_RELOADED_ADVICE =
  "VudovoVeviz kept working meanwhile: a running answer goes on where it was, approvals and questions waiting for you are shown again, and a message you were writing is kept in the composer.";

// The address's search part says whether the page follows a stop.
export function followsPageStop(search: string): boolean {
  return new URLSearchParams(search).get(PAGE_STOPPED_PARAMETER) === "1";
}

export const pageReloaded = signal<boolean>(false);

// Read once at start; the address loses the mark so that a later reload of
// the page by other means does not say it again.
export function notePageReload(): void {
  if (typeof location === "undefined" || !followsPageStop(location.search)) return;
  pageReloaded.value = true;
  history.replaceState(history.state, "", location.pathname);
}
