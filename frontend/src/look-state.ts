// The window's look, live: light or dark as the desktop prefers (or as the
// person chose in Settings), and the zoom that the View menu changes.

import { effect, signal } from "@preact/signals";
import { invoke, listen } from "./lib/bridge";
import { effectiveLook, fontSizeFor, LOOK_STORAGE_KEY, readLook, readZoom, stepZoom, ZOOM_STORAGE_KEY, type LookChoice } from "./lib/look";

const storage = typeof localStorage === "undefined" ? undefined : localStorage;
const media = typeof matchMedia === "undefined" ? undefined : matchMedia("(prefers-color-scheme: dark)");

export const lookChoice = signal<LookChoice>(readLook(storage?.getItem(LOOK_STORAGE_KEY)));
export const desktopPrefersDark = signal<boolean>(media?.matches ?? false);
export const zoom = signal<number>(readZoom(storage?.getItem(ZOOM_STORAGE_KEY)));

export function chooseLook(choice: LookChoice): void {
  lookChoice.value = choice;
  storage?.setItem(LOOK_STORAGE_KEY, choice);
}

function zoomBy(direction: -1 | 0 | 1): void {
  zoom.value = stepZoom(zoom.value, direction);
  storage?.setItem(ZOOM_STORAGE_KEY, String(zoom.value));
}

export function startLook(): void {
  // The desktop's preference can change while the window is open.
  media?.addEventListener("change", (event) => (desktopPrefersDark.value = event.matches));
  listen("virelo://chat-text-zoom-in", () => zoomBy(1));
  listen("virelo://chat-text-zoom-out", () => zoomBy(-1));
  listen("virelo://chat-text-zoom-reset", () => zoomBy(0));
  effect(() => {
    const root = document.documentElement;
    root.dataset.look = effectiveLook(lookChoice.value, desktopPrefersDark.value);
    root.style.fontSize = fontSizeFor(zoom.value);
    // The window around the page (its menu bar) takes the page's ground, so
    // the menu reads as the page does in either look.
    const ground = getComputedStyle(root).getPropertyValue("--bg").trim();
    if (ground) void invoke("virelo_set_window_background", { hex: ground }).catch(() => undefined);
  });
}
