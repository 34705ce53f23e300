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

// The answers being written on the assistant's question cards, by request,
// kept in the page's session storage as the composer's draft is: a page
// loaded again after its process stopped shows the card again with the
// options picked and the words typed. Dropped once the card is answered or
// goes.
const ASK_DRAFTS_KEY = "vudovoveviz.askDrafts";

export type KeptAskDraft = Record<string, { chosen: string[]; other: string }>;

function storage(): Storage | undefined {
  return typeof sessionStorage === "undefined" ? undefined : sessionStorage;
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

// What the storage holds, read leniently: anything not shaped as a draft is
// left out rather than shown.
export function readAskDrafts(raw: string | null | undefined): Record<string, KeptAskDraft> {
  let parsed: unknown;
  try {
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    return {};
  }
  const drafts: Record<string, KeptAskDraft> = {};
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return drafts;
  for (const [requestId, draft] of Object.entries(parsed as Record<string, unknown>)) {
    if (!draft || typeof draft !== "object" || Array.isArray(draft)) continue;
    const kept: KeptAskDraft = {};
    for (const [questionId, answer] of Object.entries(draft as Record<string, unknown>)) {
      if (!answer || typeof answer !== "object") continue;
      const { chosen, other } = answer as { chosen?: unknown; other?: unknown };
      kept[questionId] = { chosen: strings(chosen), other: typeof other === "string" ? other : "" };
    }
    drafts[requestId] = kept;
  }
  return drafts;
}

function writeAskDrafts(drafts: Record<string, KeptAskDraft>): void {
  try {
    if (Object.keys(drafts).length === 0) storage()?.removeItem(ASK_DRAFTS_KEY);
    else storage()?.setItem(ASK_DRAFTS_KEY, JSON.stringify(drafts));
  } catch {
    // Answers too large for the storage are kept on the card only.
  }
}

export function keptAskDraft(requestId: string): KeptAskDraft {
  return readAskDrafts(storage()?.getItem(ASK_DRAFTS_KEY))[requestId] ?? {};
}

export function keepAskDraft(requestId: string, draft: KeptAskDraft): void {
  const drafts = readAskDrafts(storage()?.getItem(ASK_DRAFTS_KEY));
  if (Object.keys(draft).length === 0) delete drafts[requestId];
  else drafts[requestId] = draft;
  writeAskDrafts(drafts);
}

export function forgetAskDrafts(requestIds: Iterable<string>): void {
  const drafts = readAskDrafts(storage()?.getItem(ASK_DRAFTS_KEY));
  let changed = false;
  for (const id of requestIds) {
    if (id in drafts) {
      delete drafts[id];
      changed = true;
    }
  }
  if (changed) writeAskDrafts(drafts);
}
