// When the element that had the keyboard goes away or is disabled (the Save
// button as the screen changes, a panel as it closes, the Stop button as a
// turn ends, turning into a greyed Send) the keyboard falls to the page's
// body, where nothing typed lands. It goes where the person types next
// instead; focus they have put somewhere is left alone.

const FIELDS = "textarea:not(:disabled), input:not(:disabled):not([type=hidden]), select:not(:disabled)";

// A control that has just been disabled (Send, greyed once its draft is
// gone) still holds the keyboard for a moment before the page drops it.
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active.matches(":disabled");
}

// The screen's own place to type: the chat's composer, else the screen's
// first field, else its first button.
export function refocusScreenIfLost(): void {
  if (!focusLost()) return;
  const main = document.querySelector<HTMLElement>("main.main");
  if (!main) return;
  const target =
    main.querySelector<HTMLElement>("#composer:not(:disabled)") ??
    main.querySelector<HTMLElement>(FIELDS) ??
    main.querySelector<HTMLElement>("button:not(:disabled)");
  target?.focus();
}
