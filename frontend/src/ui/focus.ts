// When the element that had the keyboard goes away or is disabled (the Save
// button as the screen changes, a panel as it closes, the Stop button as a
// turn ends, turning into a greyed Send) the keyboard falls to the page's
// body, where nothing typed lands. It goes where the person types next
// instead; focus they have put somewhere is left alone, and so is the body
// when the person put the keyboard there: a press on an answer's text or on
// empty space leaves it on the body too, and that is where they mean it to be
// while they select, copy or scroll.

const FIELDS = "textarea:not(:disabled), input:not(:disabled):not([type=hidden]), select:not(:disabled)";

// What a press can land on that takes the keyboard or acts itself; a press
// anywhere else is on the page's own text.
const CONTROLS = "a[href], button, input, select, textarea, summary, label, [tabindex], [contenteditable]:not([contenteditable=false])";

// A pointer button is down on the page's text, not on a control: the person
// is clicking into it or dragging a selection. (A press on a control is not
// counted: its popup, a select's list, may take the release.)
let pressingText = false;
// The keyboard is on the body because the person's own press left it there;
// over as soon as the keyboard lands on an element again.
let restedByPerson = false;

// Text was selected since the keyboard last landed on an element. A
// selection left over from before (an answer's words selected, then Stop
// pressed) stays on the page, copyable, but no longer holds the keyboard:
// the person has moved on to a control since.
let selectedSinceFocus = false;

function selecting(): boolean {
  const selection = document.getSelection();
  return selectedSinceFocus && !!selection && !selection.isCollapsed;
}

// The keyboard is nowhere because the element that had it went away or was
// disabled. A control that has just been disabled (Send, greyed once its
// draft is gone) still holds the keyboard for a moment before the page drops
// it. Never while the person has the pointer down or has selected text since
// the keyboard was last on a control, nor once their own press left the
// keyboard on the page: moving it then would take their selection away.
export function focusLost(): boolean {
  const active = document.activeElement;
  const nowhere = active === null || active === document.body || active.matches(":disabled");
  return nowhere && !restedByPerson && !pressingText && !selecting();
}

// A screen that comes up takes the keyboard if the one before left it
// nowhere; the text the person's press left it on went with that screen.
export function screenShown(): void {
  restedByPerson = false;
  refocusScreenIfLost();
}

// The screen's own place to type: the chat's composer, else the screen's
// first field, else its first button. A composer that is still disabled (the
// page has just started and its chat is on its way, after a reload or a
// restart) is waited for: the keyboard put on the Model picker beside it
// meanwhile would stay there, and the person's first keys would miss the
// draft. It is taken once the composer is enabled.
export function refocusScreenIfLost(): void {
  if (!focusLost()) return;
  const main = document.querySelector<HTMLElement>("main.main");
  if (!main) return;
  const composer = main.querySelector<HTMLElement>("#composer");
  if (composer?.matches(":disabled")) return;
  const target =
    composer ??
    main.querySelector<HTMLElement>(FIELDS) ??
    main.querySelector<HTMLElement>("button:not(:disabled)");
  target?.focus();
}

// Where the keyboard was last: the sidebar, the open panel or the screen.
type Region = "sidebar" | "dock" | "screen";
let lastRegion: Region = "screen";
// The forms and list rows around the element the keyboard was last on,
// nearest first. Noted as the keyboard arrives: once the element has gone,
// the ancestors it had are no longer reachable from it.
let lastPlaces: Element[] = [];

// The keyboard has fallen to the body from the screen itself (the Stop
// button as its turn ended), not from the sidebar or a panel, whose own
// keeper puts it back where the person was working there.
export function focusLostFromScreen(): boolean {
  return focusLost() && lastRegion === "screen";
}

function regionOf(element: Element): Region {
  if (element.closest(".sidebar")) return "sidebar";
  if (element.closest("#dock")) return "dock";
  return "screen";
}

function placesAround(element: Element): Element[] {
  const places: Element[] = [];
  for (let node = element.parentElement; node && !node.matches(".sidebar, #dock, main"); node = node.parentElement) {
    if (node.matches("form, li")) places.push(node);
  }
  return places;
}

// The place to go on in the region the keyboard left. First the nearest
// form or row that is still shown (a form whose Save went grey: its first
// field; a chat's row whose rename ended: the chat), then the region's own
// place: the chat in use in the sidebar (or the first chat), the panel's
// first field, else the screen's own place.
function refocusRegion(region: Region): void {
  if (!focusLost()) return;
  if (region !== "screen") {
    for (const place of lastPlaces) {
      if (!place.isConnected) continue;
      const within = place.querySelector<HTMLElement>(FIELDS) ?? place.querySelector<HTMLElement>("button:not(:disabled)");
      if (within) {
        within.focus();
        return;
      }
    }
  }
  const within =
    region === "sidebar"
      ? document.querySelector<HTMLElement>(".sidebar [data-thread-id].active") ??
        document.querySelector<HTMLElement>(".sidebar [data-thread-id]") ??
        document.querySelector<HTMLElement>(".sidebar button:not(:disabled)")
      : region === "dock"
        ? document.querySelector<HTMLElement>(`#dock .dock-body :is(${FIELDS})`) ?? document.querySelector<HTMLElement>("#dock button:not(:disabled)")
        : null;
  if (within) within.focus();
  else refocusScreenIfLost();
}

// A control that goes away with the keyboard on it (Save as a rename ends,
// Delete once confirmed, a snippet's Save or Delete) leaves the keyboard on
// the page's body, where nothing typed lands. Watch for that and put it back
// in the region the person was working in.
export function keepFocusInPlace(): () => void {
  const noteRegion = (event: FocusEvent) => {
    if (!(event.target instanceof Element)) return;
    restedByPerson = false;
    selectedSinceFocus = false;
    lastRegion = regionOf(event.target);
    lastPlaces = placesAround(event.target);
  };
  const notePress = (event: PointerEvent) => {
    pressingText = !(event.target instanceof Element && event.target.closest(CONTROLS));
    // Pressing the page's text while the keyboard is nowhere keeps it there.
    const active = document.activeElement;
    if (pressingText && (active === null || active === document.body)) restedByPerson = true;
  };
  // The press on the text takes the keyboard from the element that had it.
  const noteBlur = (event: FocusEvent) => {
    if (pressingText && event.relatedTarget === null) restedByPerson = true;
  };
  const noteRelease = () => {
    pressingText = false;
  };
  // A release outside the window is not always heard; a move with no button
  // down says the press is over.
  const noteMove = (event: PointerEvent) => {
    if (pressingText && event.buttons === 0) pressingText = false;
  };
  // Heard only when the selection changes: a press on a control that leaves
  // an earlier selection standing fires none, so that selection stays old.
  const noteSelection = () => {
    const selection = document.getSelection();
    if (selection && !selection.isCollapsed) selectedSinceFocus = true;
  };
  let pending = 0;
  const observer = new MutationObserver(() => {
    if (pending || !focusLost()) return;
    pending = requestAnimationFrame(() => {
      pending = 0;
      refocusRegion(lastRegion);
    });
  });
  const listeners: [string, EventListener][] = [
    ["focusin", noteRegion as EventListener],
    ["focusout", noteBlur as EventListener],
    ["pointerdown", notePress as EventListener],
    ["pointerup", noteRelease],
    ["pointercancel", noteRelease],
    ["pointermove", noteMove as EventListener],
    ["selectionchange", noteSelection],
  ];
  for (const [type, listener] of listeners) document.addEventListener(type, listener, true);
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });
  return () => {
    for (const [type, listener] of listeners) document.removeEventListener(type, listener, true);
    observer.disconnect();
    if (pending) cancelAnimationFrame(pending);
    pressingText = restedByPerson = selectedSinceFocus = false;
  };
}

// The one key that takes the keyboard to the message field from anywhere
// (Ctrl+L, shown in the View menu), opening the chat screen first.
export function focusComposer(showChat: () => void): void {
  showChat();
  requestAnimationFrame(() => document.querySelector<HTMLElement>("#composer:not(:disabled)")?.focus());
}
